#include "convert/log_decode.h"

#include <array>
#include <cstring>

#include "convert/value_blocks.h"

namespace {

constexpr char LF = '\n';
constexpr char CR = '\r';

constexpr std::array<uint8_t, 256> make_digit_table() {
  std::array<uint8_t, 256> table{};
  for (int ch = '0'; ch <= '9'; ++ch) {
    table[static_cast<size_t>(ch)] = static_cast<uint8_t>(ch - '0');
  }
  for (int ch = 'A'; ch <= 'F'; ++ch) {
    table[static_cast<size_t>(ch)] = static_cast<uint8_t>(ch - 'A' + 10);
  }
  return table;
}

constexpr std::array<uint8_t, 256> DIGIT_VALUES = make_digit_table();

// In PAIR_VALUES: the two characters after "=" do not make a whole value.
constexpr uint16_t NOT_WHOLE = 0x100;

constexpr unsigned char byte_of(char high, char low) {
  return static_cast<unsigned char>(16 * DIGIT_VALUES[static_cast<unsigned char>(high)] +
                                    DIGIT_VALUES[static_cast<unsigned char>(low)]);
}

constexpr bool is_line_end(char ch) {
  return ch == LF || ch == CR;
}

// Whether "=" followed by `high` and `low` is a value that `step` would decode as exactly one
// byte from these two characters, ending outside a value.
constexpr bool is_whole_value(char high, char low) {
  return high != VALUE_MARK && low != VALUE_MARK && !is_line_end(high);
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

// The two characters after "=" as one index into PAIR_VALUES.
constexpr unsigned pair_index(char high, char low) {
  const unsigned first = static_cast<unsigned char>(high);
  const unsigned second = static_cast<unsigned char>(low);
  return first | second << 8;
}

// For each pair of characters after "=", the byte they make, or NOT_WHOLE when the pair is
// not a whole value: one look-up instead of two digit look-ups and four comparisons. Built by
// the compiler, row by row, each character judged once for its place.
struct pair_table {
  uint16_t values[65536];
};

constexpr pair_table make_pair_table() {
  uint16_t high_parts[256] = {};  // 16 times the digit, or NOT_WHOLE
  uint16_t low_parts[256] = {};   // the digit, or NOT_WHOLE
  for (unsigned ch = 0; ch < 256; ++ch) {
    const char c = static_cast<char>(ch);
    high_parts[ch] = is_whole_value(c, '0') ? static_cast<uint16_t>(byte_of(c, '0')) : NOT_WHOLE;
    low_parts[ch] = is_whole_value('0', c) ? static_cast<uint16_t>(byte_of('0', c)) : NOT_WHOLE;
  }
  pair_table table = {};
  for (unsigned index = 0; index < 65536; ++index) {
    const unsigned parts = high_parts[index & 0xFF] | low_parts[index >> 8];
    table.values[index] = static_cast<uint16_t>(parts & NOT_WHOLE ? NOT_WHOLE : parts);
  }
  return table;
}

constexpr pair_table PAIR_VALUES = make_pair_table();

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

decode_path fastest_decode_path() {
  static const decode_path fastest = can_decode_with(DECODE_AVX2)   ? DECODE_AVX2
                                     : can_decode_with(DECODE_SSE2) ? DECODE_SSE2
                                                                    : DECODE_PLAIN;
  return fastest;
}

size_t decode_log_text(decode_state* state, const char* text, size_t length,
                       unsigned char* image_out) {
  return decode_log_text_by(fastest_decode_path(), state, text, length, image_out);
}

size_t decode_log_text_by(decode_path path, decode_state* state, const char* text, size_t length,
                          unsigned char* image_out) {
  const value_block_decoder blocks = value_block_decoder_of(path);
  const char* const end = text + length;
  const char* p = text;
  unsigned char* out = image_out;
  while (p < end) {
    if (!state->in_value) {
      // A read-out is mostly whole values "=XY" one after the other, X no line end and neither
      // X nor Y a further "=": each is one byte and leaves the scan outside a value. Sixteen of
      // them at a time where the processor has the instructions for it (a line of a read-out
      // is one such block), then one at a time.
      if (blocks != nullptr && p[0] == VALUE_MARK) {
        size_t taken = 0;
        out += blocks(p, static_cast<size_t>(end - p), out, &taken);
        p += taken;
      }
      while (end - p >= 3 && p[0] == VALUE_MARK) {
        const uint16_t value = PAIR_VALUES.values[pair_index(p[1], p[2])];
        if (value & NOT_WHOLE) break;
        *out++ = static_cast<unsigned char>(value);
        p += 3;
      }
      if (p == end) break;
      // Outside a value only VALUE_MARK matters: skip to the next one at once, and let the
      // loops above take the values it starts.
      if (*p != VALUE_MARK) {
        const void* mark = std::memchr(p, VALUE_MARK, static_cast<size_t>(end - p));
        if (mark == nullptr) break;
        p = static_cast<const char*>(mark);
        continue;
      }
      // A "=" that does not start a whole value here: `step` takes what follows.
      ++p;
      open_value(state);
      continue;
    }
    // A value opened just before the end of the previous piece, or one that is not whole.
    out += step(state, *p, out);
    ++p;
  }
  const size_t stored = static_cast<size_t>(out - image_out);
  state->byte_count += stored;
  return stored;
}
