// Turning a KORVEN log file into the binary image of the drive's serial flash.
#ifndef HALVEK_CONVERT_LOG_CONVERT_H_
#define HALVEK_CONVERT_LOG_CONVERT_H_

#include <cstddef>
#include <cstdint>

#include "common/status_code.h"
#include "convert/files/conversion_findings.h"

// Reads the log at `log_path` and puts its bytes in place at `image_path`. The image is written
// aside, to a new file beside `image_path`, flushed to the disk and renamed over it only once
// every byte is stored: `image_path` holds the older file or the whole new image, never a part
// of one. Where this user may write the older image but not rename over it (a sticky folder),
// the new image is copied over the older one in place instead.
//
// The image's folder is looked up once, and a log in that folder is opened inside it, so that
// the log read and the folder written are the ones of one lookup.
//
// Returns STATUS_OK; STATUS_INPUT_OPEN_FAILED (also for anything but a regular file);
// STATUS_SAME_FILE (the image path reaches the log itself); STATUS_OUTPUT_OPEN_FAILED (what is
// at the image path may not be replaced, no file can be made beside it or given the older
// image's ACL, or an older image to be copied over in place has other hard links);
// STATUS_OUT_OF_MEMORY; STATUS_INPUT_READ_FAILED or STATUS_WRITE_FAILED (a write, a flush, the
// close or the rename failed, or the older image to be copied over stayed locked by another run for
// about 30 seconds). On a failure the file written aside is removed, and the image path is left as
// it was, with these exceptions. When the folder cannot be flushed after the rename (an I/O error;
// a file system that flushes no folder is no failure), the new, whole image, whose own bytes were
// flushed, is in place, its name not known to be on the disk. A copy in place that fails before its
// first write leaves the older image whole; one that fails part-way leaves the older image at its
// own length with its start overwritten by as much of the new image as was copied; one whose flush
// fails leaves the whole new image, not known to be on the disk. Only on STATUS_OK is the number
// of image bytes stored, through `byte_count_out` unless it is null. The findings are stored on
// every outcome, through `findings_out` unless it is null; on a failure they hold nothing but
// the name of a file aside that could not be removed (aside_left), if one is left.
status_code convert_log_to_image(const char* log_path, const char* image_path,
                                 uint64_t* byte_count_out,
                                 conversion_findings* findings_out = nullptr);

#endif  // HALVEK_CONVERT_LOG_CONVERT_H_
