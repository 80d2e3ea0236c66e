#include "convert/files/copy_in_place_linux.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "convert/files/linux_files.h"
#include "system/ignored_posix.h"
#include "system/interrupted_posix.h"
#include "system/signal_guard.h"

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
    if (linux_lock(older, &whole) == 0) return true;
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

// The piece of the older image looked at and written at a time while room is made for the new
// image.
constexpr size_t PIECE_SIZE = 16384;

// Whether all `size` bytes of `bytes` are 0.
bool all_zeros(const char* bytes, size_t size) {
  return size == 0 || (bytes[0] == 0 && std::memcmp(bytes, bytes + 1, size - 1) == 0);
}

// Writes back every block of the first `length` bytes of `older` that reads as zeros, with its
// own zeros: a hole among them takes its room on the disk now, rather than when the copy writes
// there. Needs no SEEK_HOLE, which many FUSE file systems lack. An older image that this user may
// not read is not looked at: where the system does not say whether its blocks are on the disk,
// there is nothing to go by.
bool fill_zero_blocks(int older, off_t length, size_t block) {
  char buffer[PIECE_SIZE];
  for (off_t at = 0; at < length;) {
    const auto wanted = static_cast<size_t>(std::min<off_t>(PIECE_SIZE, length - at));
    const ssize_t got = retry_interrupted([&] { return linux_pread(older, buffer, wanted, at); });
    if (got < 0) return errno == EBADF;  // opened for writing alone
    if (got == 0) return true;
    for (size_t start = 0; start < static_cast<size_t>(got); start += block) {
      const size_t size = std::min(block, static_cast<size_t>(got) - start);
      const off_t offset = at + static_cast<off_t>(start);
      if (all_zeros(buffer + start, size) &&
          !linux_pwrite_all(older, buffer + start, size, offset)) {
        return false;
      }
    }
    at += got;
  }
  return true;
}

// Room for the new image in `aside` (`from` says what it is) over `older` (`before`), where the
// file system gives none in advance (no fallocate): the older image's zero blocks written back,
// and its growth to the new length written with the new image's own bytes there, then flushed,
// since NFS and FUSE may tell of a full disk only at the flush. Not a byte of the older image
// changes; where this fails, it is cut back to its own length.
bool write_room(int aside, int older, const struct stat& from, const struct stat& before) {
  const size_t block = before.st_blksize > 0 && static_cast<size_t>(before.st_blksize) <= PIECE_SIZE
                           ? static_cast<size_t>(before.st_blksize)
                           : PIECE_SIZE;
  bool made = fill_zero_blocks(older, std::min(before.st_size, from.st_size), block);
  char buffer[PIECE_SIZE];
  for (off_t at = before.st_size; made && at < from.st_size;) {
    const ssize_t got =
        retry_interrupted([&] { return linux_pread(aside, buffer, sizeof buffer, at); });
    made = got > 0 && linux_pwrite_all(older, buffer, static_cast<size_t>(got), at);
    at += got;
  }
  return made && linux_fdatasync(older) == 0;
}

// Room for the whole new image before the older image is touched, where the file system can
// give it: a full disk then fails the copy while the older image is whole. False only where
// there is none; a file system that cannot promise room at all (copy-on-write: btrfs, ZFS)
// finds out during the copy.
bool make_room(int aside, int older, const struct stat& from, const struct stat& before) {
  if (linux_fallocate(older, FALLOC_FL_KEEP_SIZE, 0, from.st_size) == 0) return true;
  if (errno == ENOSPC || errno == EDQUOT) return false;
  // No fallocate here (EOPNOTSUPP: ext2, FUSE, older NFS), or it failed otherwise: the room is
  // written instead.
  return write_room(aside, older, from, before);
}

// Copies all of `from`, from its start, over `to` from the start of each, and cuts `to` where
// the copy ends.
bool copy_bytes(int from, int to) {
  char buffer[PIECE_SIZE];
  off_t copied = 0;
  for (;;) {
    const ssize_t got =
        retry_interrupted([&] { return linux_pread(from, buffer, sizeof buffer, copied); });
    if (got < 0) return false;
    if (got == 0) return linux_ftruncate(to, copied) == 0;
    if (!linux_write_all(to, buffer, static_cast<size_t>(got))) return false;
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
  if (linux_fstat(aside, &from) != 0 || linux_fstat(older, &before) != 0 || before.st_nlink > 1) {
    return false;
  }
  if (!make_room(aside, older, from, before) || !copy_bytes(aside, older)) {
    // The room asked for or written beyond the older image's end, charged to its owner, is
    // given back, and so is what the copy wrote beyond it; where that fails, the copy has
    // failed already.
    ignore_failure(linux_ftruncate(older, before.st_size));
    return false;
  }
  return linux_fdatasync(older) == 0;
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
