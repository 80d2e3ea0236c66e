#include "convert/files/copy_in_place_linux.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>

#include "convert/files/file_platform.h"
#include "platform/interrupted_posix.h"
#include "platform/signal_guard.h"

namespace {

// Waits until no other run copies over the older image, and keeps it from doing so until the
// image is closed: runs at once take it in turn for the whole copy and its flush, and the last
// leaves its own image whole, as the last of several renames would. An ending signal still ends
// the run while it waits. True too where the file system keeps no such locks.
bool take_older(int older) {
  struct flock whole = {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;  // from the start, with no length: the whole file, however long
  if (retry_interrupted([&] { return fcntl(older, F_OFD_SETLKW, &whole); }) == 0) return true;
  return errno == ENOLCK || errno == EINVAL;
}

// Copies all of `from` over `to` from the start of each, and cuts `to` where the copy ends.
bool copy_bytes(platform_file* from, platform_file* to) {
  char buffer[16384];
  off_t copied = 0;
  for (;;) {
    const ptrdiff_t got = read_some(from, buffer, sizeof buffer);
    if (got < 0) return false;
    if (got == 0) return ftruncate(static_cast<int>(to->handle), copied) == 0;
    if (!write_all(to, buffer, static_cast<size_t>(got))) return false;
    copied += got;
  }
}

// copy_over_older once the older image is taken.
bool copy_and_flush(int folder, const char* aside_name, int older) {
  platform_file from = {openat(folder, aside_name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC)};
  if (from.handle < 0) return false;
  // Written from its start, where its descriptor has stood since it was opened.
  platform_file to = {older};
  struct stat aside;
  struct stat before;
  if (fstat(static_cast<int>(from.handle), &aside) != 0 || fstat(older, &before) != 0) {
    close_file(&from);
    return false;
  }
  // Room for the whole new image first, where the file system can say: a full disk then fails
  // the copy before the older image is touched.
  bool copied = fallocate(older, FALLOC_FL_KEEP_SIZE, 0, aside.st_size) == 0 ||
                (errno != ENOSPC && errno != EDQUOT);
  copied = copied && copy_bytes(&from, &to);
  close_file(&from);
  if (!copied) {
    // The room asked for beyond the older image's end, charged to its owner, is given back,
    // and so is what the copy wrote beyond it.
    if (ftruncate(older, before.st_size) != 0) {
      // Nothing more to do: the copy has failed already.
    }
    return false;
  }
  return fdatasync(older) == 0;
}

}  // namespace

bool copy_over_older(int folder, const char* aside_name, int older) {
  if (!take_older(older)) return false;
  // From the first byte copied to the flush, an ending signal waits: it would leave the older
  // image part overwritten. It takes its effect when let through, and the file aside is removed
  // then.
  sigset_t before;
  hold_ending_signals(&before);
  const bool stored = copy_and_flush(folder, aside_name, older);
  release_ending_signals(&before);
  return stored;
}
