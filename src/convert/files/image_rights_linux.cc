#include "convert/files/image_rights_linux.h"

#include <errno.h>

#include "convert/files/linux_files.h"
#include "system/ignored_posix.h"

namespace {

// Where the system keeps a file's access ACL: the mode's bits and the entries beyond them (for
// named users and groups), as the kernel reads and writes them without any ACL library.
constexpr char ACCESS_ACL[] = "system.posix_acl_access";

// Whether a call on an ACL failed only because the file system holds none.
bool no_acls_here(int error) {
  return error == ENOTSUP || error == EOPNOTSUPP;
}

// Room for an access ACL read whole: the system's limit for the value of one extended attribute
// (XATTR_SIZE_MAX), some 8,000 entries.
constexpr size_t ACL_ROOM = 65536;

// Reads the access ACL of the file at `fd` into `room` (ACL_ROOM bytes): its length, 0 where it
// has none, or -1 with errno set. Its length is asked first, so that the kernel does not make
// room for the system's limit at every run, and asked again where it grew in between.
ssize_t read_acl(int fd, char* room) {
  for (int tries = 0; tries < 4; ++tries) {
    const ssize_t length = linux_fgetxattr(fd, ACCESS_ACL, nullptr, 0);
    if (length < 0 && errno == ENODATA) return 0;
    if (length <= 0) return length;
    if (static_cast<size_t>(length) > ACL_ROOM) break;
    const ssize_t got = linux_fgetxattr(fd, ACCESS_ACL, room, static_cast<size_t>(length));
    if (got >= 0 || errno != ERANGE) return got < 0 && errno == ENODATA ? 0 : got;
  }
  errno = ERANGE;
  return -1;
}

// Gives the file at `fd` the access ACL of the older image open at `older_fd`, or none where the
// older image has none: an entry that the folder's default ACL gave the new file would open it
// to someone the older image was shut to. Read from the open file, which needs no right to
// read it, into `room`, whole. False where it did not happen on a file system that holds ACLs.
bool take_acl_of(int older_fd, int fd, char* room) {
  const ssize_t size = read_acl(older_fd, room);
  // A file system without ACLs has given the new file none either: the mode alone says it all.
  if (size < 0) return no_acls_here(errno);
  if (size > 0) {
    return linux_fsetxattr(fd, ACCESS_ACL, room, static_cast<size_t>(size), 0) == 0 ||
           no_acls_here(errno);
  }
  // None on the older image; one on the new file, if the folder gave it one, goes.
  return linux_fremovexattr(fd, ACCESS_ACL) == 0 || errno == ENODATA || no_acls_here(errno);
}

}  // namespace

bool take_rights_of(int older_fd, const struct stat& older, int fd) {
  // The room for the ACL, which few images have: in the program's zeroed data, so that a run
  // costs nothing for it until an ACL is read into it (a block of it in each run's memory cost
  // one run in a hundred its time). A run reaches it once at a time: one run at a time holds the
  // ending signals' file aside too.
  static char acl_room[ACL_ROOM];
  struct stat made;
  if (linux_fstat(fd, &made) != 0) return false;
  // Where the owner cannot be given (only root may), the group alone may be, to a group of this
  // user's; where neither can, the image keeps this user's.
  if ((made.st_uid != older.st_uid || made.st_gid != older.st_gid) &&
      linux_fchown(fd, older.st_uid, older.st_gid) != 0 && made.st_gid != older.st_gid) {
    ignore_failure(linux_fchown(fd, static_cast<uid_t>(-1), older.st_gid));
  }
  // The entries beyond the mode, and the group's own rights, which the mode's group bits do not
  // show where there is an ACL. Before the mode, which would open the file to the group for a
  // moment where the ACL shuts it out; the mode then sets the ACL's mask to the older one's.
  if (!take_acl_of(older_fd, fd, acl_room)) return false;
  // The access rights and the sticky bit; not set-user-ID or set-group-ID, which no image
  // needs and which a new content must not take over from an older file.
  // A file system without modes refuses it: the image has what the folder gives every file.
  ignore_failure(linux_fchmod(fd, older.st_mode & 01777));
  return true;
}
