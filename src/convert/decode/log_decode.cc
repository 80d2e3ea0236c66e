#include "convert/decode/log_decode.h"

#include <array>
#include <cstring>

#include "convert/decode/line_ends.h"

namespace {

constexpr char LF = LINE_FEED;
constexpr char CR = CARRIAGE_RETURN;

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

// The value of one digit character: "0"-"9" give 0-9, "A"-"F" give 10-15, anything else 0.
constexpr unsigned digit_value(char ch) {
  return DIGIT_VALUES[static_cast<unsigned char>(ch)];
}

constexpr bool is_digit(char ch) {
  return (ch >= '0' && ch <= '9') || (ch >= 'A' && ch <= 'F');
}

// In PAIR_VALUES: the two characters after "=" are not both digits.
constexpr uint16_t NOT_WHOLE = 0x100;

constexpr unsigned char byte_of(char high, char low) {
  return static_cast<unsigned char>(16 * digit_value(high) + digit_value(low));
}

constexpr bool is_line_end(char ch) {
  return ch == LF || ch == CR;
}

inline void open_value(decode_state* state, uint64_t at) {
  state->in_value = 1;
  state->digit_count = 0;
  state->digits[0] = 0;
  state->digits[1] = 0;
  state->value_at = at;
  state->value_line_ends = state->lines_ended;
}

// Counts the open value as damaged, remembering where the first one stands and on which line.
inline void note_damage(decode_state* state) {
  if (state->damaged_count == 0) {
    state->first_damaged_at = state->value_at;
    state->first_damaged_line = state->value_line_ends + 1;
  }
  ++state->damaged_count;
}

// Whether the character at `p`, of the piece of log text that begins at `text`, follows a CR;
// before the piece, `state->after_cr` says so (the character path asks it; outside a value the
// start of decode_log_text_by takes the CR before a piece once).
inline bool follows_cr(const decode_state* state, const char* text, const char* p) {
  return p == text ? state->after_cr != 0 : p[-1] == CR;
}

// Whether a line end is counted at the character at `p`, of the piece that begins at `text`.
inline uint64_t line_end_at(const decode_state* state, const char* text, const char* p) {
  return static_cast<uint64_t>(line_end_places(*p == LF, follows_cr(state, text, p)));
}

// The skip below reads the text eight characters at a time, as one word with the first
// character in its lowest byte, and marks the characters it looks for by the top bit of their byte.
constexpr size_t WORD_LENGTH = 8;
constexpr uint64_t BYTE_ONES = 0x0101010101010101;
constexpr uint64_t BYTE_LOW_BITS = 0x7F7F7F7F7F7F7F7F;
constexpr uint64_t BYTE_TOP_BITS = 0x8080808080808080;

// Whether a word loaded from memory has its first character in the lowest byte.
constexpr bool FIRST_CHARACTER_LOWEST = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;

// The eight characters at `p` as one word, the first in the lowest byte on any processor.
inline uint64_t load_word(const char* p) {
  uint64_t word = 0;
  std::memcpy(&word, p, sizeof word);
  return FIRST_CHARACTER_LOWEST ? word : __builtin_bswap64(word);
}

// Whether a byte of `word` is a mark or a control character, CR and LF among them. The cheap
// test of each byte: exact as to whether there is one, though not as to which bytes.
inline bool has_mark_or_control(uint64_t word) {
  const uint64_t not_marks = word ^ (BYTE_ONES * static_cast<unsigned char>(VALUE_MARK));
  const uint64_t marks = (not_marks - BYTE_ONES) & ~not_marks;
  const uint64_t controls = (word - BYTE_ONES * 0x20) & ~word;
  return ((marks | controls) & BYTE_TOP_BITS) != 0;
}

// The top bit of each byte of `word` that is `ch`, and no other bit. Exact: the shorter test
// (x - 0x01..) & ~x may also mark the byte above one that matches.
inline uint64_t bytes_equal_to(uint64_t word, char ch) {
  const uint64_t x = word ^ (BYTE_ONES * static_cast<unsigned char>(ch));
  return ~(((x & BYTE_LOW_BITS) + BYTE_LOW_BITS) | x | BYTE_LOW_BITS);
}

// How many bytes of `tops`, which has only top bits of bytes set, have theirs set.
inline uint64_t count_top_bits(uint64_t tops) {
  return ((tops >> 7) * BYTE_ONES) >> 56;
}

// A line of a read-out begins with its address, eight digits and ": ", before its first mark.
constexpr size_t ADDRESS_LENGTH = 10;

// Whether `at` holds such an address and the mark after it, as far as the skip must know: a word
// of characters that are neither marks nor control characters (CR and LF among them), then ": =".
inline bool address_before_mark(const char* at) {
  return std::memcmp(at + WORD_LENGTH, ": =", 3) == 0 && !has_mark_or_control(load_word(at));
}

// The text that the skip looks through a word at a time before it leaves the rest to memchr:
// several times what lies between two lines of a read-out.
constexpr size_t LONG_SKIP = 4 * WORD_LENGTH;

// The line ends counted among the characters from `from` to `to`; `cr_before` says whether the
// character before `from` is CR. Each character is judged with the one before it, and their
// judgements are summed without a branch.
inline uint64_t line_ends_between(const char* from, const char* to, bool cr_before) {
  if (from == to) return 0;
  uint64_t ended = static_cast<uint64_t>(line_end_places(*from == LF, cr_before));
  const size_t length = static_cast<size_t>(to - from);
  // In runs short enough that a byte holds each run's count.
  for (size_t i = 1; i < length;) {
    const size_t run_end = length - i > 255 ? i + 255 : length;
    uint8_t run = 0;
    for (; i < run_end; ++i) {
      run = static_cast<uint8_t>(run + line_end_places(from[i] == LF, from[i - 1] == CR));
    }
    ended += run;
  }
  return ended;
}

// From `p`, outside a value and where the text is not the gap between two lines of a read-out,
// to the next mark or to `end`, in the piece of log text that begins at `text`, counting the line
// ends on the way and at the place of the mark: by the path's `skip_text` where it has one, a word
// at a time on the plain path, and what is left by memchr. Out of line: the scan's loop keeps its
// registers for the values.
__attribute__((noinline)) const char* skip_text_counting_lines(decode_state* state,
                                                               text_skipper skip_text,
                                                               const char* text, const char* p,
                                                               const char* end) {
  uint64_t ended = 0;
  // The words and the path's vectors read the character before them, which must be in this
  // piece: the first character of a piece is taken alone.
  if (p == text) {
    ended += static_cast<uint64_t>(*p == LF);
    if (++p == end || *p == VALUE_MARK) {
      state->lines_ended += ended + static_cast<uint64_t>(p != end && p[-1] == CR);
      return p;
    }
  }
  if (skip_text != nullptr) {
    // The path's vectors find the mark and count the line ends up to it together, where a
    // stretch of them is left.
    p = skip_text(p, end, &ended);
    if (p != end && *p == VALUE_MARK) {
      state->lines_ended += ended + static_cast<uint64_t>(p[-1] == CR);
      return p;
    }
  } else {
    // A word at a time, which finds the mark and the line ends up to it together.
    uint64_t cr_before = p[-1] == CR ? 0x80 : 0;  // the top bit of byte 0
    const size_t left = static_cast<size_t>(end - p);
    const char* const words_end =
        p + (left < LONG_SKIP ? left : LONG_SKIP) / WORD_LENGTH * WORD_LENGTH;
    for (; p < words_end; p += WORD_LENGTH) {
      const uint64_t word = load_word(p);
      const uint64_t marks = bytes_equal_to(word, VALUE_MARK);
      const uint64_t crs = bytes_equal_to(word, CR);
      const uint64_t line_ends = line_end_places(bytes_equal_to(word, LF), crs << 8 | cr_before);
      if (marks != 0) {
        // The bytes before the first mark: all bits below its top bit, of those bytes the top
        // ones; and the mark's.
        const uint64_t first_mark = marks & (0 - marks);
        const uint64_t before = (first_mark - 1) & BYTE_TOP_BITS;
        state->lines_ended += ended + count_top_bits(line_ends & (before | first_mark));
        return p + count_top_bits(before);
      }
      ended += count_top_bits(line_ends);
      cr_before = crs >> 56;
    }
  }
  // Fewer characters than a stretch or a word are left, or long text on the plain path: memchr
  // finds the mark, and the line ends up to it are counted in a loop that the compiler turns
  // into vector instructions.
  const void* mark = std::memchr(p, VALUE_MARK, static_cast<size_t>(end - p));
  const char* const skipped_to = mark == nullptr ? end : static_cast<const char*>(mark);
  const char* const counted_to = mark == nullptr ? end : skipped_to + 1;
  state->lines_ended += ended + line_ends_between(p, counted_to, p[-1] == CR);
  return skipped_to;
}

// From `p`, outside a value, to the next mark or to `end`, counting the line ends on the way:
// the gap between two lines of a read-out here, any other text by skip_text_counting_lines.
inline const char* skip_counting_lines(decode_state* state, text_skipper skip_text,
                                       const char* text, const char* p, const char* end) {
  // The gap between two lines of a read-out, a line end (CR LF or one character) and an address,
  // taken by branches that the processor predicts: the loads of the next values need not wait
  // for the words below. Its line end is counted at its LF or the character after its CR, and
  // no CR comes before it: within a piece the scan stops after a CR only when that CR completes
  // a value, which is damaged, and no line is counted after it; at the start of a piece a CR at
  // the end of the piece before has been counted.
  if (static_cast<size_t>(end - p) > 2 + ADDRESS_LENGTH) {
    if (p[0] == CR && p[1] == LF && address_before_mark(p + 2)) {
      ++state->lines_ended;
      return p + 2 + ADDRESS_LENGTH;
    }
    if (is_line_end(p[0]) && address_before_mark(p + 1)) {
      ++state->lines_ended;
      return p + 1 + ADDRESS_LENGTH;
    }
  }
  return skip_text_counting_lines(state, skip_text, text, p, end);
}

// One character, at place `at` of the log, through the scan, exactly as the log's rules read: a
// character inside an open value is taken as a digit first (completing the value after two
// characters, or after one line end), and only then does "=" open a new value. Returns the
// number of bytes stored (0 or 1).
inline size_t step(decode_state* state, char ch, uint64_t at, unsigned char* out) {
  size_t stored = 0;
  if (state->in_value) {
    state->digits[state->digit_count] = ch;
    ++state->digit_count;
    if (state->digit_count == 2 || is_line_end(ch)) {
      state->in_value = 0;
      state->digit_count = 0;
      *out = byte_of(state->digits[0], state->digits[1]);
      stored = 1;
      if (!is_digit(state->digits[0]) || !is_digit(state->digits[1])) note_damage(state);
    } else if (ch == VALUE_MARK) {
      note_damage(state);  // a mark as the first character: the value is dropped
    }
  }
  if (ch == VALUE_MARK) open_value(state, at);
  return stored;
}

// The two characters after "=" as one index into PAIR_VALUES.
constexpr unsigned pair_index(char high, char low) {
  const unsigned first = static_cast<unsigned char>(high);
  const unsigned second = static_cast<unsigned char>(low);
  return first | second << 8;
}

// For each pair of characters after "=", the byte they make when both are digits, or
// NOT_WHOLE: one look-up instead of two digit look-ups and the checks. Anything else goes to
// `step`, which also counts it as damaged. Built by the compiler, row by row, each character
// judged once for its place.
struct pair_table {
  uint16_t values[65536];
};

constexpr pair_table make_pair_table() {
  uint16_t high_parts[256] = {};  // 16 times the digit, or NOT_WHOLE
  uint16_t low_parts[256] = {};   // the digit, or NOT_WHOLE
  for (unsigned ch = 0; ch < 256; ++ch) {
    const char c = static_cast<char>(ch);
    high_parts[ch] = is_digit(c) ? static_cast<uint16_t>(16 * digit_value(c)) : NOT_WHOLE;
    low_parts[ch] = is_digit(c) ? static_cast<uint16_t>(digit_value(c)) : NOT_WHOLE;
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
  *state = decode_state{};
}

void finish_decoding(decode_state* state) {
  if (state->in_value) note_damage(state);
  state->in_value = 0;
  state->digit_count = 0;
}

const decode_path& fastest_decode_path() {
  static const decode_path* const fastest = [] {
    // The table ends with the plain path, which runs everywhere: the search stops there at the
    // latest.
    const decode_path* path = all_decode_paths().begin();
    while (!path->runs_here()) ++path;
    return path;
  }();
  return *fastest;
}

size_t decode_log_text(decode_state* state, const char* text, size_t length,
                       unsigned char* image_out) {
  return decode_log_text_by(chosen_decode_path(), state, text, length, image_out);
}

size_t decode_log_text_by(const decode_path& path, decode_state* state, const char* text,
                          size_t length, unsigned char* image_out) {
  const value_block_decoder blocks = path.blocks;
  const char* const end = text + length;
  const char* p = text;
  // The place in the log of the character at `p` is start + (p - text).
  const uint64_t start = state->position;
  // Before this place a whole value fits.
  const char* const values_end = length >= 2 ? end - 2 : text;
  unsigned char* out = image_out;
  // A line end is counted at the place of a mark after a CR by what brings the scan to the mark:
  // the skip of the text before it, the gap of a block. A CR that ended the piece before has its
  // line end at the first character of this one, counted here once, when the scan is outside a
  // value (an LF there counts as itself); inside one, the character path counts it.
  if (p < end && !state->in_value && state->damaged_count == 0) {
    state->lines_ended += static_cast<uint64_t>(state->after_cr && p[0] != LF);
  }
  while (p < end) {
    if (!state->in_value) {
      // A read-out is mostly whole values "=XY", X and Y digits: each is one byte and leaves
      // the scan outside a value. Sixteen of them at a time where the processor has the
      // instructions for it (a line of a read-out is one such block), then one at a time.
      // Neither holds a line end but in what the block decoder skips, which it counts, and the
      // block decoder counts the damaged values it takes.
      if (blocks != nullptr && p[0] == VALUE_MARK) {
        block_run run;
        blocks(p, static_cast<size_t>(end - p), out, &run);
        if (state->damaged_count == 0) {
          state->lines_ended += run.line_ends;
          if (run.damaged > 0) {
            state->first_damaged_at = start + static_cast<uint64_t>(p - text) + run.first_damaged;
            state->first_damaged_line = state->lines_ended + 1;
          }
        }
        state->damaged_count += run.damaged;
        out += run.stored;
        p += run.taken;
      }
      while (p < values_end && p[0] == VALUE_MARK) {
        const uint16_t value = PAIR_VALUES.values[pair_index(p[1], p[2])];
        if (value & NOT_WHOLE) break;
        *out++ = static_cast<unsigned char>(value);
        p += 3;
      }
      if (p == end) break;
      // Outside a value only VALUE_MARK matters: skip to the next one at once, and let the
      // loops above take the values it starts. Lines are counted as long as they may be wanted.
      if (*p != VALUE_MARK) {
        if (state->damaged_count == 0) {
          p = skip_counting_lines(state, path.skip_text, text, p, end);
        } else {
          const void* mark = std::memchr(p, VALUE_MARK, static_cast<size_t>(end - p));
          p = mark == nullptr ? end : static_cast<const char*>(mark);
        }
        continue;
      }
      // A "=" that does not start a whole value here: `step` takes what follows.
      open_value(state, start + static_cast<uint64_t>(p - text));
      ++p;
      continue;
    }
    // A value opened just before the end of the previous piece, or one that is not whole. Its
    // line is that of its mark, also when a line end completes it.
    out += step(state, *p, start + static_cast<uint64_t>(p - text), out);
    if (state->damaged_count == 0) state->lines_ended += line_end_at(state, text, p);
    ++p;
  }
  if (length > 0) state->after_cr = static_cast<uint8_t>(end[-1] == CR);
  const size_t stored = static_cast<size_t>(out - image_out);
  state->byte_count += stored;
  state->position = start + length;
  return stored;
}
