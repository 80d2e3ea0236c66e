// Turning a KORVEN log file into the binary image of the drive's serial flash.
#ifndef HALVEK_CONVERT_LOG_CONVERT_H_
#define HALVEK_CONVERT_LOG_CONVERT_H_

#include <cstdint>

#include "status_code.h"

// Reads the log at `log_path` and writes its bytes to `image_path`, creating the image or
// replacing what it held. Returns STATUS_OK, STATUS_INPUT_OPEN_FAILED (also for a folder),
// STATUS_SAME_FILE (the image path reaches the log itself; nothing is written),
// STATUS_OUTPUT_OPEN_FAILED, STATUS_INPUT_READ_FAILED or STATUS_WRITE_FAILED (a byte, the final
// flush or the close failed; the bytes before the failure stay in the image). Only on STATUS_OK
// is the number of image bytes stored, through `byte_count_out` unless it is null.
status_code convert_log_to_image(const char* log_path, const char* image_path,
                                 uint32_t* byte_count_out);

#endif  // HALVEK_CONVERT_LOG_CONVERT_H_
