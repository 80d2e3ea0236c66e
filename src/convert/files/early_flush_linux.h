// Flushes of the image begun while the run goes on (Linux file layer). The system stores what
// was written so far while the program decodes the rest, so that the flush at the end, which
// decides, finds little left: without them it waits for the disk to take the whole image.
#ifndef HALVEK_CONVERT_FILES_EARLY_FLUSH_LINUX_H_
#define HALVEK_CONVERT_FILES_EARLY_FLUSH_LINUX_H_

#include "convert/files/file_platform.h"

// Each flush is an asynchronous fdatasync (Linux AIO, which the kernel runs on a worker of its
// own, not on a thread of the program) through a second open file description of the file, so
// that an error it meets is still reported to the final flush through the first.

// Nothing begun yet.
void start_early_flushes(early_flushes* flushes);

// Asks the system to store what was written to the file `name` in `folder` so far, unless the
// flush asked for before has not ended yet; never waits. Only a hint: a flush refused or failed
// here changes nothing, as the final flush of the file decides.
void begin_early_flush(early_flushes* flushes, int folder, const char* name);

// Waits for a flush that has not ended, and lets go of what the flushes took.
void end_early_flushes(early_flushes* flushes);

#endif  // HALVEK_CONVERT_FILES_EARLY_FLUSH_LINUX_H_
