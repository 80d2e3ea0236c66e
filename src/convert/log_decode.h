// The decoding of a KORVEN log, free of any I/O: text goes in, image bytes come out, and the small
// state between two calls lets the log arrive in pieces of any size with the same result.
#ifndef HALVEK_CONVERT_LOG_DECODE_H_
#define HALVEK_CONVERT_LOG_DECODE_H_

#include <cstddef>
#include <cstdint>

// The character that opens a value: "=" and two hexadecimal digits make one image byte.
constexpr char VALUE_MARK = '=';

// Where the scan stands between two characters of the log.
struct decode_state {
  uint8_t in_value;     // a value has been opened by VALUE_MARK and is not yet complete
  uint8_t digit_count;  // characters collected for the open value: 0 or 1 between calls
  char digits[2];       // the collected characters; both 0 when a value opens
  uint64_t byte_count;  // bytes decoded so far
};

// Puts `state` where a log begins: outside a value, nothing decoded.
void start_decoding(decode_state* state);

// The value of one digit character: "0"-"9" give 0-9, "A"-"F" give 10-15, anything else 0.
unsigned digit_value(char ch);

// The ways the decoder can take whole values "=XY": one at a time in plain C++, or sixteen at a
// time with the vector instructions of SSE2 or AVX2. Every way gives the same bytes for every
// input; they differ in speed only.
enum decode_path { DECODE_PLAIN, DECODE_SSE2, DECODE_AVX2 };

// Whether this build and this processor can decode by `path`.
bool can_decode_with(decode_path path);

// The fastest path this processor can run, chosen once, when it is first asked for.
decode_path fastest_decode_path();

// Decodes `length` characters of log text that follow those already seen by `state`, storing
// the completed bytes in `image_out`, which must have room for `length` bytes (a character
// completes at most one value). Returns the number of bytes stored and adds it to
// `state->byte_count`. A value still open at the end stays in `state` for the next call; when
// the log ends there, it yields nothing. Decodes by fastest_decode_path().
size_t decode_log_text(decode_state* state, const char* text, size_t length,
                       unsigned char* image_out);

// The same by a given `path`, which can_decode_with(path) must allow; for tests and benchmarks
// of each path.
size_t decode_log_text_by(decode_path path, decode_state* state, const char* text, size_t length,
                          unsigned char* image_out);

#endif  // HALVEK_CONVERT_LOG_DECODE_H_
