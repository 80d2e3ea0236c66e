#include "fake_linux_files.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>

#include "convert/files/linux_files.h"

linux_fake_state linux_fake;

void reset_linux_fake() {
  linux_fake = linux_fake_state{};
}

namespace {

// Notes the call `name`; true when it is the one to fail, with errno set.
bool fails(const char* name) {
  linux_fake.calls.emplace_back(name);
  if (linux_fake.name != name) return false;
  const auto made = std::count(linux_fake.calls.begin(), linux_fake.calls.end(), name);
  if (made != linux_fake.number) return false;
  linux_fake.failed = true;
  errno = linux_fake.error;
  return true;
}

// Fails with `error`, as the scene refuses a call.
int refused(int error) {
  errno = error;
  return -1;
}

}  // namespace

int linux_open(const char* path, int flags) {
  if (fails("open")) return -1;
  if (linux_fake.unlisted && (flags & O_DIRECTORY) != 0 && (flags & O_PATH) == 0) {
    return refused(EACCES);
  }
  return open(path, flags);
}

int linux_openat(int folder, const char* name, int flags, mode_t mode) {
  if (fails("openat")) return -1;
  if (linux_fake.no_tmpfile && (flags & O_TMPFILE) == O_TMPFILE) return refused(EOPNOTSUPP);
  return openat(folder, name, flags, mode);
}

int linux_close(int fd) {
  if (fails("close")) {
    close(fd);  // a close that reports a failure has let go of the descriptor all the same
    return -1;
  }
  return close(fd);
}

int linux_dup(int fd) {
  return fails("dup") ? -1 : dup(fd);
}

int linux_fstat(int fd, struct stat* info) {
  return fails("fstat") ? -1 : fstat(fd, info);
}

int linux_fstatat(int folder, const char* name, struct stat* info, int flags) {
  return fails("fstatat") ? -1 : fstatat(folder, name, info, flags);
}

int linux_get_flags(int fd) {
  return fails("get_flags") ? -1 : fcntl(fd, F_GETFL);
}

int linux_set_flags(int fd, int flags) {
  return fails("set_flags") ? -1 : fcntl(fd, F_SETFL, flags);
}

int linux_lock(int fd, struct flock* lock) {
  return fails("lock") ? -1 : fcntl(fd, F_OFD_SETLK, lock);
}

ssize_t linux_read(int fd, void* buffer, size_t size) {
  return fails("read") ? -1 : read(fd, buffer, size);
}

ssize_t linux_write(int fd, const void* data, size_t size) {
  return fails("write") ? -1 : write(fd, data, size);
}

ssize_t linux_pread(int fd, void* buffer, size_t size, off_t offset) {
  return fails("pread") ? -1 : pread(fd, buffer, size, offset);
}

ssize_t linux_pwrite(int fd, const void* data, size_t size, off_t offset) {
  return fails("pwrite") ? -1 : pwrite(fd, data, size, offset);
}

int linux_fdatasync(int fd) {
  return fails("fdatasync") ? -1 : fdatasync(fd);
}

int linux_fsync(int fd) {
  return fails("fsync") ? -1 : fsync(fd);
}

int linux_ftruncate(int fd, off_t length) {
  return fails("ftruncate") ? -1 : ftruncate(fd, length);
}

int linux_fallocate(int fd, int mode, off_t offset, off_t length) {
  if (fails("fallocate")) return -1;
  if (linux_fake.no_fallocate) return refused(EOPNOTSUPP);
  return fallocate(fd, mode, offset, length);
}

int linux_renameat(int from_folder, const char* from, int to_folder, const char* to) {
  return fails("renameat") ? -1 : renameat(from_folder, from, to_folder, to);
}

int linux_unlinkat(int folder, const char* name, int flags) {
  return fails("unlinkat") ? -1 : unlinkat(folder, name, flags);
}

int linux_fchown(int fd, uid_t owner, gid_t group) {
  return fails("fchown") ? -1 : fchown(fd, owner, group);
}

int linux_fchmod(int fd, mode_t mode) {
  return fails("fchmod") ? -1 : fchmod(fd, mode);
}

ssize_t linux_fgetxattr(int fd, const char* name, void* value, size_t size) {
  return fails("fgetxattr") ? -1 : fgetxattr(fd, name, value, size);
}

int linux_fsetxattr(int fd, const char* name, const void* value, size_t size, int flags) {
  return fails("fsetxattr") ? -1 : fsetxattr(fd, name, value, size, flags);
}

int linux_fremovexattr(int fd, const char* name) {
  return fails("fremovexattr") ? -1 : fremovexattr(fd, name);
}

uid_t linux_geteuid() {
  return linux_fake.user != 0 ? linux_fake.user : geteuid();
}
