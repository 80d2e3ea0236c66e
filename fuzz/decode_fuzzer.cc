// Proves the decoding against the rules of the log on any input: a second decoder, written
// straight from the scan's three states with no shortcuts, must give the same image as every
// decoding path this processor runs, also when the input reaches it in pieces cut at arbitrary
// points.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "convert/log_decode.h"
#include "decode_pieces.h"

namespace {

// The scan one character at a time: outside a value, a value opened with no character yet,
// or one with its first character. A line end completes a value that has no character yet as
// 0; any other second character completes it; "=" as the first character opens the value
// afresh, as the second it completes the value and opens the next.
std::string reference_decode(const char* text, size_t length) {
  enum { OUTSIDE, OPEN_NO_CHARACTER, OPEN_ONE_CHARACTER } scan = OUTSIDE;
  const auto digit = [](char ch) {
    if (ch >= '0' && ch <= '9') return ch - '0';
    if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
    return 0;
  };
  std::string image;
  char first = 0;
  for (size_t i = 0; i < length; ++i) {
    const char ch = text[i];
    switch (scan) {
      case OUTSIDE:
        if (ch == '=') scan = OPEN_NO_CHARACTER;
        break;
      case OPEN_NO_CHARACTER:
        if (ch == '\n' || ch == '\r') {
          image += '\0';
          scan = OUTSIDE;
        } else if (ch != '=') {  // "=" stores itself and opens the value afresh
          first = ch;
          scan = OPEN_ONE_CHARACTER;
        }
        break;
      case OPEN_ONE_CHARACTER:
        if (ch == '=') {
          image += static_cast<char>(16 * digit(first));
          scan = OPEN_NO_CHARACTER;
        } else {
          image += static_cast<char>(16 * digit(first) + digit(ch));
          scan = OUTSIDE;
        }
        break;
    }
  }
  return image;
}

void expect_same(const std::string& image, uint64_t count, const std::string& expected) {
  if (image != expected || count != expected.size()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte chooses how the rest, the log text, is cut.
  const char* text = reinterpret_cast<const char*>(data + 1);
  const size_t length = size - 1;
  const std::string expected = reference_decode(text, length);
  for (decode_path path : DECODE_PATHS) {
    if (!can_decode_with(path)) continue;
    uint64_t count = 0;
    expect_same(decode_in_pieces(
                    path, text, length, [&] { return length; }, &count),
                count, expected);
    expect_same(decode_in_pieces(
                    path, text, length, [] { return size_t{1}; }, &count),
                count, expected);
    uint32_t seed = data[0] * 2654435761u + 1;
    const size_t longest = data[0] % 64 + 1;
    const auto random_piece = [&] {
      seed ^= seed << 13;
      seed ^= seed >> 17;
      seed ^= seed << 5;
      return seed % longest + 1;
    };
    expect_same(decode_in_pieces(path, text, length, random_piece, &count), count, expected);
  }
  return 0;
}
