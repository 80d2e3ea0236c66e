// Logs as Windows saves "Unicode" text, made in memory from their characters for the tests, the
// fuzzer and the benchmark: UTF-16 or UTF-32, either byte order, with or without the byte order
// mark.
#ifndef HALVEK_TESTS_SUPPORT_WIDE_LOG_H_
#define HALVEK_TESTS_SUPPORT_WIDE_LOG_H_

#include <string>

#include "convert/decode/log_encoding.h"

// Appends the code unit `unit` of `width` bytes to `bytes`, in the order of `encoding`.
inline void append_code_unit(std::string* bytes, char32_t unit, size_t width,
                             log_encoding encoding) {
  const bool big_endian = encoding == log_encoding::UTF16_BE || encoding == log_encoding::UTF32_BE;
  for (size_t i = 0; i < width; ++i) {
    const size_t shift = 8 * (big_endian ? width - 1 - i : i);
    *bytes += static_cast<char>((unit >> shift) & 0xFF);
  }
}

// `text` stored as `encoding`, a UTF-16 or UTF-32 one, with its byte order mark first where
// `with_mark`. In UTF-16 a character above U+FFFF is a surrogate pair; a code point of a
// surrogate (U+D800-U+DFFF) is stored as it is, a lone surrogate.
inline std::string encode_wide(const std::u32string& text, log_encoding encoding,
                               bool with_mark = true) {
  const bool utf16 = encoding == log_encoding::UTF16_LE || encoding == log_encoding::UTF16_BE;
  const size_t width = utf16 ? 2 : 4;
  std::string bytes;
  if (with_mark) append_code_unit(&bytes, 0xFEFF, width, encoding);
  for (const char32_t character : text) {
    if (utf16 && character > 0xFFFF) {
      const char32_t above = character - 0x10000;
      append_code_unit(&bytes, 0xD800 + (above >> 10), width, encoding);
      append_code_unit(&bytes, 0xDC00 + (above & 0x3FF), width, encoding);
    } else {
      append_code_unit(&bytes, character, width, encoding);
    }
  }
  return bytes;
}

// The characters of a one-byte log, each byte the code point of the same number (as Latin-1
// reads it): the same text, character for character, for encode_wide.
inline std::u32string widened(const std::string& one_byte) {
  std::u32string text;
  for (const char ch : one_byte) text += static_cast<char32_t>(static_cast<unsigned char>(ch));
  return text;
}

#endif  // HALVEK_TESTS_SUPPORT_WIDE_LOG_H_
