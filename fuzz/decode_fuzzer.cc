// Proves the decoding against the rules of the log on any input: a second decoder, written
// straight from the scan's three states with no shortcuts, must give the same image and find
// the same damaged values, the first one at the same place and on the same line, as every
// decoding path this processor runs, also when the input reaches it in pieces cut at arbitrary
// points.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "convert/decode/log_decode.h"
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

// The scan one character at a time: outside a value, a value opened with no character yet,
// or one with its first character. A line end completes a value that has no character yet as
// 0; any other second character completes it; "=" as the first character opens the value
// afresh, as the second it completes the value and opens the next. A value is damaged when a
// character in its digit places is no digit, or when the log ends inside it. Its line is that of
// its mark: one more than the line ends before it, each CR and each LF that follows no CR.
decoded reference_decode(const char* text, size_t length) {
  enum { OUTSIDE, OPEN_NO_CHARACTER, OPEN_ONE_CHARACTER } scan = OUTSIDE;
  const auto is_digit = [](char ch) {
    return (ch >= '0' && ch <= '9') || (ch >= 'A' && ch <= 'F');
  };
  const auto digit = [](char ch) {
    if (ch >= '0' && ch <= '9') return ch - '0';
    if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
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
  char first = 0;
  for (size_t i = 0; i < length; ++i) {
    const char ch = text[i];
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

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte chooses how the rest, the log text, is cut.
  const char* text = reinterpret_cast<const char*>(data + 1);
  const size_t length = size - 1;
  const decoded expected = reference_decode(text, length);
  for (const decode_path& path : all_decode_paths()) {
    if (!path.runs_here()) continue;
    decode_state end;
    expect_same(decode_in_pieces(
                    path, text, length, [&] { return length; }, &end),
                end, expected);
    expect_same(decode_in_pieces(
                    path, text, length, [] { return size_t{1}; }, &end),
                end, expected);
    uint32_t seed = data[0] * 2654435761u + 1;
    const size_t longest = data[0] % 64 + 1;
    const auto random_piece = [&] {
      seed ^= seed << 13;
      seed ^= seed >> 17;
      seed ^= seed << 5;
      return seed % longest + 1;
    };
    expect_same(decode_in_pieces(path, text, length, random_piece, &end), end, expected);
  }
  return 0;
}
