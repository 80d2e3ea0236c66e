#include "convert/files/linux_files.h"

#include <stdio.h>
#include <sys/xattr.h>
#include <unistd.h>

int linux_open(const char* path, int flags) {
  return open(path, flags);
}

int linux_openat(int folder, const char* name, int flags, mode_t mode) {
  return openat(folder, name, flags, mode);
}

int linux_close(int fd) {
  return close(fd);
}

int linux_dup(int fd) {
  return dup(fd);
}

int linux_fstat(int fd, struct stat* info) {
  return fstat(fd, info);
}

int linux_fstatat(int folder, const char* name, struct stat* info, int flags) {
  return fstatat(folder, name, info, flags);
}

int linux_get_flags(int fd) {
  return fcntl(fd, F_GETFL);
}

int linux_set_flags(int fd, int flags) {
  return fcntl(fd, F_SETFL, flags);
}

int linux_lock(int fd, struct flock* lock) {
  return fcntl(fd, F_OFD_SETLK, lock);
}

ssize_t linux_read(int fd, void* buffer, size_t size) {
  return read(fd, buffer, size);
}

ssize_t linux_write(int fd, const void* data, size_t size) {
  return write(fd, data, size);
}

ssize_t linux_pread(int fd, void* buffer, size_t size, off_t offset) {
  return pread(fd, buffer, size, offset);
}

ssize_t linux_pwrite(int fd, const void* data, size_t size, off_t offset) {
  return pwrite(fd, data, size, offset);
}

int linux_fdatasync(int fd) {
  return fdatasync(fd);
}

int linux_fsync(int fd) {
  return fsync(fd);
}

int linux_ftruncate(int fd, off_t length) {
  return ftruncate(fd, length);
}

int linux_fallocate(int fd, int mode, off_t offset, off_t length) {
  return fallocate(fd, mode, offset, length);
}

int linux_renameat(int from_folder, const char* from, int to_folder, const char* to) {
  return renameat(from_folder, from, to_folder, to);
}

int linux_unlinkat(int folder, const char* name, int flags) {
  return unlinkat(folder, name, flags);
}

int linux_fchown(int fd, uid_t owner, gid_t group) {
  return fchown(fd, owner, group);
}

int linux_fchmod(int fd, mode_t mode) {
  return fchmod(fd, mode);
}

ssize_t linux_fgetxattr(int fd, const char* name, void* value, size_t size) {
  return fgetxattr(fd, name, value, size);
}

int linux_fsetxattr(int fd, const char* name, const void* value, size_t size, int flags) {
  return fsetxattr(fd, name, value, size, flags);
}

int linux_fremovexattr(int fd, const char* name) {
  return fremovexattr(fd, name);
}

uid_t linux_geteuid() {
  return geteuid();
}
