#include "convert/files/image_rights_linux.h"

#include <unistd.h>

void take_rights_of(const struct stat& older, int fd) {
  struct stat made;
  if (fstat(fd, &made) != 0) return;
  if ((made.st_uid != older.st_uid || made.st_gid != older.st_gid) &&
      fchown(fd, older.st_uid, older.st_gid) != 0 && made.st_gid != older.st_gid &&
      fchown(fd, static_cast<uid_t>(-1), older.st_gid) != 0) {
    // The group alone could not be given either: the image keeps this user's.
  }
  // The access rights and the sticky bit; not set-user-ID or set-group-ID, which no image
  // needs and which a new content must not take over from an older file.
  if (fchmod(fd, older.st_mode & 01777) != 0) {
    // A file system without modes: the image has what the folder gives every file.
  }
}
