// Outcomes of the program's steps, one numbering for all of them. The numbers are fixed, so that
// a number seen in a test or a report always means the same outcome; new outcomes get new ones.
#ifndef HALVEK_COMMON_STATUS_CODE_H_
#define HALVEK_COMMON_STATUS_CODE_H_

enum status_code {
  STATUS_OK = 0,                  // the conversion ended fine
  STATUS_DIR_FOUND = 1,           // the log path has a directory part
  STATUS_NO_DIR = 2,              // the log path has none
  STATUS_INPUT_OPEN_FAILED = 3,   // the log cannot be opened, or is not a regular file
  STATUS_OUTPUT_OPEN_FAILED = 4,  // the image cannot be written in its folder
  STATUS_WRITE_FAILED = 5,        // writing the image, or putting it in place, failed
  STATUS_INPUT_READ_FAILED = 6,   // reading the log failed before its end
  STATUS_SAME_FILE = 7,           // the image path names the log itself; nothing was written
  STATUS_OUT_OF_MEMORY = 8,       // no memory for the conversion's buffers; nothing was written
};

#endif  // HALVEK_COMMON_STATUS_CODE_H_
