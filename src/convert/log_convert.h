// Turning a KORVEN log file into the binary image of the drive's serial flash.
#ifndef HALVEK_CONVERT_LOG_CONVERT_H_
#define HALVEK_CONVERT_LOG_CONVERT_H_

#include <cstdint>

#include "status_code.h"

// Reads the log at `log_path` and puts its bytes in place at `image_path`. The image is written
// aside, to a new file beside `image_path`, and renamed over it only once every byte is stored:
// `image_path` holds the older file or the whole new image, never a part of one.
//
// Returns STATUS_OK; STATUS_INPUT_OPEN_FAILED (also for anything but a regular file);
// STATUS_SAME_FILE (the image path reaches the log itself); STATUS_OUTPUT_OPEN_FAILED (what is
// at the image path may not be replaced, or no file can be made beside it); STATUS_OUT_OF_MEMORY;
// STATUS_INPUT_READ_FAILED or STATUS_WRITE_FAILED (a write, the close or the rename failed). On
// every failure the image path is left as it was and the file written aside is removed. Only on
// STATUS_OK is the number of image bytes stored, through `byte_count_out` unless it is null.
status_code convert_log_to_image(const char* log_path, const char* image_path,
                                 uint64_t* byte_count_out);

#endif  // HALVEK_CONVERT_LOG_CONVERT_H_
