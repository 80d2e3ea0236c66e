// Outcomes of the program's steps, one numbering for all of them. The numbers are fixed: 0 to 5
// are the original outcomes, 6 and 7 were added for faults the first version did not tell apart.
#ifndef HALVEK_STATUS_CODE_H_
#define HALVEK_STATUS_CODE_H_

enum status_code {
  STATUS_OK = 0,                  // the conversion ended fine
  STATUS_DIR_FOUND = 1,           // the log path has a directory part
  STATUS_NO_DIR = 2,              // the log path has none
  STATUS_INPUT_OPEN_FAILED = 3,   // the log cannot be opened, or is a folder
  STATUS_OUTPUT_OPEN_FAILED = 4,  // the image cannot be opened for writing
  STATUS_WRITE_FAILED = 5,        // a byte, the final flush or the close of the image failed
  STATUS_INPUT_READ_FAILED = 6,   // reading the log failed before its end
  STATUS_SAME_FILE = 7,           // the image path names the log itself; nothing was written
};

#endif  // HALVEK_STATUS_CODE_H_
