#include "convert/files/early_flush_linux.h"

#include <fcntl.h>
#include <linux/aio_abi.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include "platform/interrupted_posix.h"

namespace {

// Whether the flush asked for before has ended, without waiting unless `wait`.
bool flush_ended(early_flushes* flushes, bool wait) {
  io_event event = {};
  struct timespec no_time = {};
  const long got = retry_interrupted([&] {
    return syscall(SYS_io_getevents, flushes->context, wait ? 1 : 0, 1, &event,
                   wait ? nullptr : &no_time);
  });
  // An error of the flush itself is left to the final one, which sees it too.
  return got == 1 || got < 0;
}

}  // namespace

void start_early_flushes(early_flushes* flushes) {
  *flushes = early_flushes{0, -1, false, false};
}

void begin_early_flush(early_flushes* flushes, int folder, const char* name) {
  if (flushes->refused) return;
  if (flushes->pending) {
    if (!flush_ended(flushes, false)) return;
    flushes->pending = false;
  }
  if (flushes->context == 0) {
    aio_context_t context = 0;
    // A second open file description keeps the error that a flush meets for the final flush
    // through the first one, which reports every error since it was opened.
    const int file = openat(folder, name, O_WRONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    flushes->file = file;
    if (file < 0 || syscall(SYS_io_setup, 1, &context) != 0) {
      flushes->refused = true;
      return;
    }
    flushes->context = context;
  }
  iocb request = {};
  request.aio_lio_opcode = IOCB_CMD_FDSYNC;
  request.aio_fildes = static_cast<uint32_t>(flushes->file);
  iocb* requests[] = {&request};
  // A file system without asynchronous flushes refuses (EINVAL): the final flush does it all.
  if (retry_interrupted([&] { return syscall(SYS_io_submit, flushes->context, 1, requests); }) !=
      1) {
    flushes->refused = true;
    return;
  }
  flushes->pending = true;
}

void end_early_flushes(early_flushes* flushes) {
  if (flushes->pending) flush_ended(flushes, true);
  if (flushes->context != 0) syscall(SYS_io_destroy, flushes->context);
  if (flushes->file >= 0) close(static_cast<int>(flushes->file));
  start_early_flushes(flushes);
}
