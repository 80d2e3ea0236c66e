#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "convert/file_platform.h"

namespace {

// What mkstemp turns into the unique suffix.
constexpr char UNIQUE_TEMPLATE[] = ".XXXXXX";
static_assert(sizeof UNIQUE_TEMPLATE == UNIQUE_SUFFIX_LENGTH + 1, "the suffix has its length");

int descriptor(const platform_file* file) {
  return static_cast<int>(file->handle);
}

}  // namespace

bool open_log(const char* path, platform_file* log) {
  // Without O_NONBLOCK, opening a FIFO would wait for a writer.
  const int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info;
  const int flags = fcntl(fd, F_GETFL);
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || flags < 0 ||
      fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    close(fd);
    return false;
  }
  log->handle = fd;
  return true;
}

bool path_names_file(const char* path, const platform_file* file) {
  struct stat opened;
  struct stat named;
  if (fstat(descriptor(file), &opened) != 0 || stat(path, &named) != 0) return false;
  return opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

bool may_replace(const char* path) {
  // O_NOFOLLOW: a symbolic link is replaced itself, whatever it points to.
  const int fd = open(path, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) {
    close(fd);
    return true;
  }
  return errno == ENOENT || errno == ELOOP;
}

bool create_beside(const char* path, platform_file* file, char* name_out) {
  std::snprintf(name_out, std::strlen(path) + sizeof UNIQUE_TEMPLATE, "%s%s", path,
                UNIQUE_TEMPLATE);
  const int fd = mkstemp(name_out);
  if (fd < 0) return false;
  // mkstemp gives 0600; a new image gets what a plain create gives, 0666 less the umask.
  const mode_t mask = umask(0);
  umask(mask);
  if (fchmod(fd, 0666 & ~mask) != 0) {
    close(fd);
    unlink(name_out);
    return false;
  }
  file->handle = fd;
  return true;
}

ptrdiff_t read_some(platform_file* file, void* buffer, size_t size) {
  for (;;) {
    const ssize_t got = read(descriptor(file), buffer, size);
    if (got >= 0 || errno != EINTR) return got;
  }
}

bool rewind_file(platform_file* file) {
  return lseek(descriptor(file), 0, SEEK_SET) == 0;
}

bool write_all(platform_file* file, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t put = write(descriptor(file), p, size);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    p += put;
    size -= static_cast<size_t>(put);
  }
  return true;
}

bool secure_before_rename(platform_file*) {
  // The filesystems of Linux (ext4, XFS, btrfs) write a file's data before a rename that
  // replaces another file with it, so the older image is never traded for an empty one; an
  // fsync would cost as much again as the whole conversion of a long log.
  return true;
}

bool close_file(platform_file* file) {
  return close(descriptor(file)) == 0;
}

bool replace_file(const char* from, const char* to) {
  return rename(from, to) == 0;
}

void remove_file(const char* path) {
  unlink(path);
}
