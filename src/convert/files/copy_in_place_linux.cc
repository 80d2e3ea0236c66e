#include "convert/files/copy_in_place_linux.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool write_all_at(int fd, const char* data, size_t size, off_t offset) {
  while (size > 0) {
    const ssize_t put = pwrite(fd, data, size, offset);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    data += put;
    size -= static_cast<size_t>(put);
    offset += put;
  }
  return true;
}

}  // namespace

bool copy_over_older(int folder, const char* aside_name, int older) {
  const int from = openat(folder, aside_name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (from < 0) return false;
  const int to = older;
  // Room for the whole new image first, where the file system can say: a full disk then fails
  // the copy before the older image is touched.
  struct stat aside;
  if (fstat(from, &aside) != 0 || (fallocate(to, FALLOC_FL_KEEP_SIZE, 0, aside.st_size) != 0 &&
                                   (errno == ENOSPC || errno == EDQUOT))) {
    close(from);
    return false;
  }
  char buffer[16384];
  off_t copied = 0;
  bool ok = true;
  for (;;) {
    const ssize_t got = pread(from, buffer, sizeof buffer, copied);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      ok = got == 0;
      break;
    }
    if (!write_all_at(to, buffer, static_cast<size_t>(got), copied)) {
      ok = false;
      break;
    }
    copied += got;
  }
  close(from);
  return ok && ftruncate(to, copied) == 0 && fdatasync(to) == 0;
}
