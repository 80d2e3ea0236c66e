// Proves the decoding against the rules of the log on any input: a second decoder, written
// straight from the scan's three states with no shortcuts, must give the same image and find
// the same damaged values, the first one at the same place and on the same line, as every
// decoding path this processor runs, also when the input reaches it in pieces cut at arbitrary
// points. The log may be stored as Windows saves "Unicode" text, UTF-16 or UTF-32 in either byte
// order: the second decoder reads its characters from the code units by itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "convert/decode/log_decode.h"
#include "convert/decode/log_encoding.h"
#include "decode_pieces.h"

namespace {

// What a decoding gives: the image and the damaged values, with the place and the line of the
// first one's mark.
struct decoded {
  std::string image;
  uint64_t damaged = 0;
  uint64_t first_damaged_at = 0;
  uint64_t first_damaged_line = 0;  // counting from 1; 0 when none
};

// The characters of a log stored as `encoding`, each as its code point: a byte each for one byte
// a character; else code units of two or four bytes in the encoding's order, where in UTF-16 a
// first surrogate (D800-DBFF) with a second (DC00-DFFF) after it is one character and any other
// unit is one, a lone surrogate too. A byte order mark at the start is no character of the text;
// bytes that the end leaves short of a whole unit are one character.
std::u32string characters_of(const uint8_t* bytes, size_t length, log_encoding encoding) {
  std::u32string text;
  if (encoding == log_encoding::ONE_BYTE) {
    for (size_t i = 0; i < length; ++i) text += bytes[i];
    return text;
  }
  const bool utf16 = encoding == log_encoding::UTF16_LE || encoding == log_encoding::UTF16_BE;
  const bool big_endian = encoding == log_encoding::UTF16_BE || encoding == log_encoding::UTF32_BE;
  const size_t width = utf16 ? 2 : 4;
  std::vector<char32_t> units;
  for (size_t at = 0; at + width <= length; at += width) {
    char32_t unit = 0;
    for (size_t i = 0; i < width; ++i) {
      unit |= char32_t{bytes[at + i]} << (8 * (big_endian ? width - 1 - i : i));
    }
    units.push_back(unit);
  }
  const size_t first = !units.empty() && units[0] == 0xFEFF ? 1 : 0;
  for (size_t i = first; i < units.size(); ++i) {
    const bool pair = utf16 && units[i] >= 0xD800 && units[i] <= 0xDBFF && i + 1 < units.size() &&
                      units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF;
    if (pair) {
      text += 0x10000 + ((units[i] - 0xD800) << 10) + (units[i + 1] - 0xDC00);
      ++i;
    } else {
      text += units[i];
    }
  }
  if (length % width != 0) text += U'?';
  return text;
}

// The scan one character at a time: outside a value, a value opened with no character yet,
// or one with its first character. A line end completes a value that has no character yet as
// 0; any other second character completes it; "=" as the first character opens the value
// afresh, as the second it completes the value and opens the next. A value is damaged when a
// character in its digit places is no digit, or when the log ends inside it. Its line is that of
// its mark: one more than the line ends before it, each CR and each LF that follows no CR.
decoded reference_decode(const std::u32string& text) {
  enum { OUTSIDE, OPEN_NO_CHARACTER, OPEN_ONE_CHARACTER } scan = OUTSIDE;
  const auto is_digit = [](char32_t ch) {
    return (ch >= '0' && ch <= '9') || (ch >= 'A' && ch <= 'F');
  };
  const auto digit = [](char32_t ch) {
    if (ch >= '0' && ch <= '9') return static_cast<int>(ch - '0');
    if (ch >= 'A' && ch <= 'F') return static_cast<int>(ch - 'A' + 10);
    return 0;
  };
  decoded out;
  size_t mark_at = 0;
  uint64_t line_ends = 0;
  uint64_t mark_line = 0;
  const auto damage = [&] {
    if (out.damaged++ == 0) {
      out.first_damaged_at = mark_at;
      out.first_damaged_line = mark_line;
    }
  };
  const auto open = [&](size_t i) {
    mark_at = i;
    mark_line = line_ends + 1;
  };
  char32_t first = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char32_t ch = text[i];
    switch (scan) {
      case OUTSIDE:
        if (ch == '=') {
          scan = OPEN_NO_CHARACTER;
          open(i);
        }
        break;
      case OPEN_NO_CHARACTER:
        if (ch == '\n' || ch == '\r') {
          out.image += '\0';
          damage();
          scan = OUTSIDE;
        } else if (ch == '=') {  // "=" stores itself and opens the value afresh
          damage();
          open(i);
        } else {
          first = ch;
          scan = OPEN_ONE_CHARACTER;
        }
        break;
      case OPEN_ONE_CHARACTER:
        if (ch == '=') {
          out.image += static_cast<char>(16 * digit(first));
          damage();
          open(i);
          scan = OPEN_NO_CHARACTER;
        } else {
          out.image += static_cast<char>(16 * digit(first) + digit(ch));
          if (!is_digit(first) || !is_digit(ch)) damage();
          scan = OUTSIDE;
        }
        break;
    }
    if (ch == '\r' || (ch == '\n' && (i == 0 || text[i - 1] != '\r'))) ++line_ends;
  }
  if (scan != OUTSIDE) damage();
  return out;
}

void expect_same(const std::string& image, const decode_state& end, const decoded& expected) {
  if (image != expected.image || end.byte_count != expected.image.size() ||
      end.damaged_count != expected.damaged ||
      end.first_damaged_line != expected.first_damaged_line ||
      (expected.damaged > 0 && end.first_damaged_at != expected.first_damaged_at)) {
    std::abort();
  }
}

}  // namespace

// How the first byte of an input stores the rest: three of eight as one byte a character, one
// each of the wide encodings, and one as the converter judges it.
constexpr log_encoding STORED_AS[] = {
    log_encoding::ONE_BYTE, log_encoding::ONE_BYTE, log_encoding::ONE_BYTE, log_encoding::UTF16_LE,
    log_encoding::UTF16_BE, log_encoding::UTF32_LE, log_encoding::UTF32_BE,
};
constexpr uint8_t JUDGED = 7;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte chooses how the rest, the log, is stored and how it is cut.
  const char* text = reinterpret_cast<const char*>(data + 1);
  const size_t length = size - 1;
  const uint8_t form = data[0] >> 5;
  const log_encoding encoding =
      form == JUDGED ? judge_log_encoding(data + 1, length) : STORED_AS[form];
  const decoded expected = reference_decode(characters_of(data + 1, length, encoding));
  for (const decode_path& path : all_decode_paths()) {
    if (!path.runs_here()) continue;
    const auto decode = [&](auto next_piece) {
      decode_state end;
      const std::string image =
          encoding == log_encoding::ONE_BYTE
              ? decode_in_pieces(path, text, length, next_piece, &end)
              : decode_stored_in_pieces(path, encoding, text, length, next_piece, &end);
      expect_same(image, end, expected);
    };
    decode([&] { return length; });
    decode([] { return size_t{1}; });
    uint32_t seed = data[0] * 2654435761u + 1;
    const size_t longest = data[0] % 32 + 1;
    decode([&] {
      seed ^= seed << 13;
      seed ^= seed >> 17;
      seed ^= seed << 5;
      return seed % longest + 1;
    });
  }
  return 0;
}
