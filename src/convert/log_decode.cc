#include "convert/log_decode.h"

#include <array>
#include <cstring>

namespace {

constexpr char LF = '\n';
constexpr char CR = '\r';

constexpr std::array<uint8_t, 256> make_digit_table() {
  std::array<uint8_t, 256> table{};
  for (int ch = '0'; ch <= '9'; ++ch)
    table[static_cast<size_t>(ch)] = static_cast<uint8_t>(ch - '0');
  for (int ch = 'A'; ch <= 'F'; ++ch) {
    table[static_cast<size_t>(ch)] = static_cast<uint8_t>(ch - 'A' + 10);
  }
  return table;
}

constexpr std::array<uint8_t, 256> DIGIT_VALUES = make_digit_table();

inline unsigned char byte_of(char high, char low) {
  return static_cast<unsigned char>(16 * digit_value(high) + digit_value(low));
}

inline bool is_line_end(char ch) {
  return ch == LF || ch == CR;
}

inline void open_value(decode_state* state) {
  state->in_value = 1;
  state->digit_count = 0;
  state->digits[0] = 0;
  state->digits[1] = 0;
}

// One character through the scan, exactly as the log's rules read: a character inside an open
// value is taken as a digit first (completing the value after two characters, or after one line
// end), and only then does "=" open a new value. Returns the number of bytes stored (0 or 1).
inline size_t step(decode_state* state, char ch, unsigned char* out) {
  size_t stored = 0;
  if (state->in_value) {
    state->digits[state->digit_count] = ch;
    ++state->digit_count;
    if (state->digit_count == 2 || is_line_end(ch)) {
      state->in_value = 0;
      state->digit_count = 0;
      *out = byte_of(state->digits[0], state->digits[1]);
      stored = 1;
    }
  }
  if (ch == VALUE_MARK) open_value(state);
  return stored;
}

}  // namespace

void start_decoding(decode_state* state) {
  state->in_value = 0;
  state->digit_count = 0;
  state->digits[0] = 0;
  state->digits[1] = 0;
  state->byte_count = 0;
}

unsigned digit_value(char ch) {
  return DIGIT_VALUES[static_cast<unsigned char>(ch)];
}

size_t decode_log_text(decode_state* state, const char* text, size_t length,
                       unsigned char* image_out) {
  const char* const end = text + length;
  const char* p = text;
  unsigned char* out = image_out;
  while (p < end) {
    if (!state->in_value) {
      // Outside a value only VALUE_MARK matters: skip the rest of the line at once.
      const void* mark = std::memchr(p, VALUE_MARK, static_cast<size_t>(end - p));
      if (mark == nullptr) break;
      p = static_cast<const char*>(mark) + 1;
      open_value(state);
      continue;
    }
    // A whole value "=XY" in the buffer, with X no line end and neither X nor Y a further "=",
    // is one byte and leaves the scan outside; every other case takes the careful path.
    if (state->digit_count == 0 && end - p >= 2) {
      const char high = p[0];
      const char low = p[1];
      if (high != VALUE_MARK && low != VALUE_MARK && !is_line_end(high)) {
        *out++ = byte_of(high, low);
        state->in_value = 0;
        p += 2;
        continue;
      }
    }
    out += step(state, *p, out);
    ++p;
  }
  const size_t stored = static_cast<size_t>(out - image_out);
  state->byte_count += static_cast<uint32_t>(stored);
  return stored;
}
