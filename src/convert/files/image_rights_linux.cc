#include "convert/files/image_rights_linux.h"

#include <sys/xattr.h>
#include <unistd.h>

#include <cstdio>

namespace {

// Where the system keeps a file's access ACL: the mode's bits and the entries beyond them (for
// named users and groups), as the kernel reads and writes them without any ACL library.
constexpr char ACCESS_ACL[] = "system.posix_acl_access";

// Gives the file at `fd` the access ACL of the file `name` in `folder`, where it has one. Read
// through the folder's entry in /proc rather than by opening the file, which this user may
// write without being allowed to read it; a folder open for its names alone works there too.
void take_acl_of(int folder, const char* name, int fd) {
  char path[4200];
  const int length = std::snprintf(path, sizeof path, "/proc/self/fd/%d/%s", folder, name);
  if (length < 0 || static_cast<size_t>(length) >= sizeof path) return;
  char acl[8192];  // far more entries than anyone gives one file
  const ssize_t size = lgetxattr(path, ACCESS_ACL, acl, sizeof acl);
  // None (ENODATA), or a file system without ACLs (ENOTSUP): the mode alone says it all.
  if (size <= 0) return;
  if (fsetxattr(fd, ACCESS_ACL, acl, static_cast<size_t>(size), 0) != 0) {
    // A file system that holds no ACLs for the new file: it has the older image's mode.
  }
}

}  // namespace

void take_rights_of(int folder, const char* name, const struct stat& older, int fd) {
  struct stat made;
  if (fstat(fd, &made) != 0) return;
  if ((made.st_uid != older.st_uid || made.st_gid != older.st_gid) &&
      fchown(fd, older.st_uid, older.st_gid) != 0 && made.st_gid != older.st_gid &&
      fchown(fd, static_cast<uid_t>(-1), older.st_gid) != 0) {
    // The group alone could not be given either: the image keeps this user's.
  }
  // The entries beyond the mode, and the group's own rights, which the mode's group bits do not
  // show where there is an ACL. Before the mode, which would open the file to the group for a
  // moment where the ACL shuts it out; the mode then sets the ACL's mask to the older one's.
  take_acl_of(folder, name, fd);
  // The access rights and the sticky bit; not set-user-ID or set-group-ID, which no image
  // needs and which a new content must not take over from an older file.
  if (fchmod(fd, older.st_mode & 01777) != 0) {
    // A file system without modes: the image has what the folder gives every file.
  }
}
