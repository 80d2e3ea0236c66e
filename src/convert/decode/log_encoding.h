// How the characters of a log are stored, and the turning of a log that Windows saved as
// "Unicode" text (UTF-16, or UTF-32) into the one-byte characters that the decoder reads. Free
// of any I/O, as the decoder is: bytes go in, characters come out, and the small state between
// two calls lets the log arrive in pieces cut anywhere, inside a character too.
#ifndef HALVEK_CONVERT_DECODE_LOG_ENCODING_H_
#define HALVEK_CONVERT_DECODE_LOG_ENCODING_H_

#include <cstddef>
#include <cstdint>

enum class log_encoding : uint8_t {
  // A byte a character: any one-byte code page, and UTF-8 with or without its mark, whose
  // bytes outside values are text like any other. The decoder reads such a log as it is.
  ONE_BYTE,
  UTF16_LE,  // two bytes a code unit, the low one first: PowerShell's ">", Notepad's "Unicode"
  UTF16_BE,  // the high one first: Notepad's "Unicode big endian"
  UTF32_LE,  // four bytes a character: PowerShell's "-Encoding UTF32"
  UTF32_BE,
};

// Bytes at the start of a log that judge_log_encoding weighs, where the log has as many: the
// caller gathers them across short reads, so that the judgment is the same however they came.
// Enough for a long banner before the first value.
constexpr size_t ENCODING_SAMPLE_SIZE = 65536;

// The character that stands for every character but U+0000-U+007F of a UTF-16 or UTF-32 log:
// none of "=", CR, LF and the digits, as the bytes 0x80-0xFF of a one-byte log are none.
constexpr char OTHER_CHARACTER = static_cast<char>(0x80);

// Judges how the log that begins with the `length` bytes at `start` is stored: by its byte
// order mark (FF FE 00 00 and 00 00 FE FF are UTF-32, FF FE and FE FF UTF-16), else as UTF-32 or
// UTF-16 without a mark (as "cmd /u" writes UTF-16) where the first ENCODING_SAMPLE_SIZE bytes
// show it, else as one byte a character. Give it all of the log when the log is shorter.
log_encoding judge_log_encoding(const unsigned char* start, size_t length);

// Where the turning of a wide log stands between two pieces of it.
struct wide_text_state {
  log_encoding encoding;
  uint8_t mark_left;          // bytes of the byte order mark not yet passed over
  uint8_t carried;            // bytes of a code unit that the end of the last piece cut
  unsigned char carry[4];     // those bytes, and room for the rest of the unit
  bool after_high_surrogate;  // the last code unit was the first of a surrogate pair
};

// Puts `state` where a log stored as `encoding`, `start` its first bytes, begins. Its byte order
// mark, if it has one, is no character of the text.
void start_wide_text(wide_text_state* state, log_encoding encoding, const unsigned char* start,
                     size_t length);

// Turns the `length` bytes at `text`, which follow those already given to `state`, into one
// character each of the log's characters, stored from `text` on (in place), and returns how
// many: U+0000-U+007F as themselves, every other character (a surrogate pair one, a lone
// surrogate one) as OTHER_CHARACTER. A log of one byte a character is left as it is. A code unit
// that the end of `text` cuts stays in `state` for the next call.
size_t take_wide_text(wide_text_state* state, char* text, size_t length);

// Tells `state` that the log has ended. A code unit that the end cut off is one character of its
// own, OTHER_CHARACTER, stored at `text`; returns the characters stored there, 0 or 1.
size_t finish_wide_text(wide_text_state* state, char* text);

#endif  // HALVEK_CONVERT_DECODE_LOG_ENCODING_H_
