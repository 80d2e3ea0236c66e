#include "convert/files/copy_in_place_linux.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstddef>

#include "system/ignored_posix.h"
#include "system/interrupted_posix.h"
#include "system/signal_guard.h"
#include "system/write_all_posix.h"

namespace {

// The longest pause between two tries of the lock: a run that waits notices soon that the lock
// is free, and costs nothing meanwhile.
constexpr long MAX_PAUSE_NS = 100L * 1000 * 1000;

// Waits until no other run copies over the older image, and keeps it from doing so until the
// image is closed: runs at once take it in turn for the whole copy and its flush, and the last
// leaves its own image whole, as the last of several renames would. Tried again after growing
// pauses rather than waited for in the kernel, so that a lock that is never let go (its owner's
// lockf, a run that hangs) ends the wait after LOCK_WAIT_SECONDS; an ending signal ends the run
// during a pause. True too where the file system keeps no such locks.
bool take_older(int older) {
  struct flock whole = {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;  // from the start, with no length: the whole file, however long
  struct timespec start = {};
  clock_gettime(CLOCK_MONOTONIC, &start);
  long pause_ns = 1000L * 1000;
  for (;;) {
    if (fcntl(older, F_OFD_SETLK, &whole) == 0) return true;
    if (errno == ENOLCK || errno == EINVAL) return true;
    if (errno != EAGAIN && errno != EACCES && errno != EINTR) return false;
    struct timespec now = {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    if (now.tv_sec - start.tv_sec >= LOCK_WAIT_SECONDS) return false;
    const struct timespec pause = {0, pause_ns};
    nanosleep(&pause, nullptr);
    pause_ns = pause_ns * 2 > MAX_PAUSE_NS ? MAX_PAUSE_NS : pause_ns * 2;
  }
}

// Copies all of `from`, from its start, over `to` from the start of each, and cuts `to` where
// the copy ends.
bool copy_bytes(int from, int to) {
  char buffer[16384];
  off_t copied = 0;
  for (;;) {
    const ssize_t got =
        retry_interrupted([&] { return pread(from, buffer, sizeof buffer, copied); });
    if (got < 0) return false;
    if (got == 0) return ftruncate(to, copied) == 0;
    if (!write_all_to(to, buffer, static_cast<size_t>(got))) return false;
    copied += got;
  }
}

// copy_over_older once the older image is taken.
bool copy_and_flush(int aside, int older) {
  // Written from its start, where its descriptor has stood since it was opened.
  struct stat from;
  struct stat before;
  // An image that its owner has linked to another name since it was judged would take the new
  // image under that name too; one renamed over has no name left, and harms nobody.
  if (fstat(aside, &from) != 0 || fstat(older, &before) != 0 || before.st_nlink > 1) {
    return false;
  }
  // Room for the whole new image first, where the file system can say: a full disk then fails
  // the copy before the older image is touched.
  bool copied = fallocate(older, FALLOC_FL_KEEP_SIZE, 0, from.st_size) == 0 ||
                (errno != ENOSPC && errno != EDQUOT);
  copied = copied && copy_bytes(aside, older);
  if (!copied) {
    // The room asked for beyond the older image's end, charged to its owner, is given back,
    // and so is what the copy wrote beyond it; where that fails, the copy has failed already.
    ignore_failure(ftruncate(older, before.st_size));
    return false;
  }
  return fdatasync(older) == 0;
}

}  // namespace

bool copy_over_older(int aside, int older) {
  if (!take_older(older)) return false;
  // From the first byte copied to the flush, an ending signal waits: it would leave the older
  // image part overwritten. It takes its effect when let through.
  sigset_t before;
  hold_ending_signals(&before);
  const bool stored = copy_and_flush(aside, older);
  release_ending_signals(&before);
  return stored;
}
