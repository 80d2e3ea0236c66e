// The decoding of a KORVEN log, free of any I/O: text goes in, image bytes come out, and the small
// state between two calls lets the log arrive in pieces of any size with the same result.
#ifndef HALVEK_CONVERT_DECODE_LOG_DECODE_H_
#define HALVEK_CONVERT_DECODE_LOG_DECODE_H_

#include <cstddef>
#include <cstdint>

#include "convert/decode/decode_paths.h"

// Where the scan stands between two characters of the log, and what it has seen so far.
struct decode_state {
  uint8_t in_value;     // a value has been opened by VALUE_MARK and is not yet complete
  uint8_t digit_count;  // characters collected for the open value: 0 or 1 between calls
  char digits[2];       // the collected characters; both 0 when a value opens
  uint8_t after_cr;     // the last character taken was CR: a line end is counted at the next one
  uint64_t byte_count;  // bytes decoded so far
  uint64_t position;    // characters of the log taken so far
  uint64_t value_at;    // where the mark of the open value stands, counting from 0
  // Line ends (LF, CR LF, CR alone) counted before the first damaged value, each at its LF or at
  // the character after its CR (line_ends.h): they serve to tell its line, and are not counted
  // beyond it. A CR that ends the log has no character after it, and is not counted.
  uint64_t lines_ended;
  uint64_t value_line_ends;  // `lines_ended` when the mark of the open value was taken
  // Values whose digit places held anything but "0"-"9" and "A"-"F" (a small letter, a blank,
  // a line end, a further mark), or that the end of the log cut off. Their bytes are decoded
  // all the same, such a character counting as the digit 0, but the log was not read cleanly.
  uint64_t damaged_count;
  uint64_t first_damaged_at;    // where the mark of the first one stands, when there is one
  uint64_t first_damaged_line;  // the line of that mark, counting from 1; 0 when there is none
};

// Puts `state` where a log begins: outside a value, nothing decoded, nothing damaged.
void start_decoding(decode_state* state);

// Tells `state` that the log has ended: a value still open yields no byte and counts as damaged.
void finish_decoding(decode_state* state);

// The first path of the table that this processor runs, found once.
const decode_path& fastest_decode_path();

// The path that decode_log_text takes: fastest_decode_path() in the program. A test build links
// its own definition in place of decode_choice.cc, to run the whole program by each path.
const decode_path& chosen_decode_path();

// Decodes `length` characters of log text that follow those already seen by `state`, storing
// the completed bytes in `image_out`, which must have room for `length` bytes (a character
// completes at most one value). Returns the number of bytes stored and adds it to
// `state->byte_count`. A value still open at the end stays in `state` for the next call.
// Decodes by chosen_decode_path().
size_t decode_log_text(decode_state* state, const char* text, size_t length,
                       unsigned char* image_out);

// The same by a given `path`, whose runs_here() must be true; for tests and benchmarks of
// each path.
size_t decode_log_text_by(const decode_path& path, decode_state* state, const char* text,
                          size_t length, unsigned char* image_out);

#endif  // HALVEK_CONVERT_DECODE_LOG_DECODE_H_
