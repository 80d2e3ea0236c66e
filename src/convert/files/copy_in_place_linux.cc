#include "convert/files/copy_in_place_linux.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>

#include "convert/files/file_platform.h"

bool copy_over_older(int folder, const char* aside_name, int older) {
  platform_file from = {openat(folder, aside_name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC)};
  if (from.handle < 0) return false;
  // Written from its start, where its descriptor has stood since it was opened.
  platform_file to = {older};
  // Room for the whole new image first, where the file system can say: a full disk then fails
  // the copy before the older image is touched.
  struct stat aside;
  if (fstat(static_cast<int>(from.handle), &aside) != 0 ||
      (fallocate(older, FALLOC_FL_KEEP_SIZE, 0, aside.st_size) != 0 &&
       (errno == ENOSPC || errno == EDQUOT))) {
    close_file(&from);
    return false;
  }
  char buffer[16384];
  off_t copied = 0;
  bool ok = true;
  for (;;) {
    const ptrdiff_t got = read_some(&from, buffer, sizeof buffer);
    if (got <= 0) {
      ok = got == 0;
      break;
    }
    if (!write_all(&to, buffer, static_cast<size_t>(got))) {
      ok = false;
      break;
    }
    copied += got;
  }
  close_file(&from);
  return ok && ftruncate(older, copied) == 0 && fdatasync(older) == 0;
}
