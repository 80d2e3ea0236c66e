// The calls of the Linux file layer (file_layer_linux.cc, copy_in_place_linux.cc,
// image_rights_linux.cc) into the system on files, each through a thin function of our own
// (linux_files.cc), named after its call. A test build links a fake of them in their place, to
// fail any one of them by its name and its number ("the 3rd write") with any error it can give.
#ifndef HALVEK_CONVERT_FILES_LINUX_FILES_H_
#define HALVEK_CONVERT_FILES_LINUX_FILES_H_

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>

#include "system/interrupted_posix.h"

// Each does what the system call of its name does. linux_open opens nothing new (no mode);
// linux_get_flags and linux_set_flags are fcntl's F_GETFL and F_SETFL, and linux_lock is its
// F_OFD_SETLK, which tries a lock once.
int linux_open(const char* path, int flags);
int linux_openat(int folder, const char* name, int flags, mode_t mode);
int linux_close(int fd);
int linux_dup(int fd);
int linux_fstat(int fd, struct stat* info);
int linux_fstatat(int folder, const char* name, struct stat* info, int flags);
int linux_get_flags(int fd);
int linux_set_flags(int fd, int flags);
int linux_lock(int fd, struct flock* lock);
ssize_t linux_read(int fd, void* buffer, size_t size);
ssize_t linux_write(int fd, const void* data, size_t size);
ssize_t linux_pread(int fd, void* buffer, size_t size, off_t offset);
ssize_t linux_pwrite(int fd, const void* data, size_t size, off_t offset);
int linux_fdatasync(int fd);
int linux_fsync(int fd);
int linux_ftruncate(int fd, off_t length);
int linux_fallocate(int fd, int mode, off_t offset, off_t length);
int linux_renameat(int from_folder, const char* from, int to_folder, const char* to);
int linux_unlinkat(int folder, const char* name, int flags);
int linux_fchown(int fd, uid_t owner, gid_t group);
int linux_fchmod(int fd, mode_t mode);
ssize_t linux_fgetxattr(int fd, const char* name, void* value, size_t size);
int linux_fsetxattr(int fd, const char* name, const void* value, size_t size, int flags);
int linux_fremovexattr(int fd, const char* name);
uid_t linux_geteuid();

// Writes all `size` bytes of `data` to `fd` through linux_write, again where a write takes only
// part of them or a signal interrupts it; false when any of them could not be written.
inline bool linux_write_all(int fd, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t put = retry_interrupted([&] { return linux_write(fd, p, size); });
    if (put <= 0) return false;
    p += put;
    size -= static_cast<size_t>(put);
  }
  return true;
}

// Writes all `size` bytes of `data` at `offset` of `fd` through linux_pwrite, as linux_write_all
// writes them at the file's position.
inline bool linux_pwrite_all(int fd, const void* data, size_t size, off_t offset) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t put = retry_interrupted([&] { return linux_pwrite(fd, p, size, offset); });
    if (put <= 0) return false;
    p += put;
    size -= static_cast<size_t>(put);
    offset += put;
  }
  return true;
}

#endif  // HALVEK_CONVERT_FILES_LINUX_FILES_H_
