#include "convert/decode/log_encoding.h"

#include <cstring>

namespace {

constexpr unsigned char NUL = 0x00;
constexpr unsigned char MARK_BYTE = '=';

// A byte order mark and what it says.
struct order_mark {
  unsigned char bytes[4];
  uint8_t length;
  log_encoding encoding;
};

// The longer marks first: FF FE is also how the UTF-32 little-endian mark begins.
constexpr order_mark ORDER_MARKS[] = {
    {{0xFF, 0xFE, 0x00, 0x00}, 4, log_encoding::UTF32_LE},
    {{0x00, 0x00, 0xFE, 0xFF}, 4, log_encoding::UTF32_BE},
    {{0xFF, 0xFE}, 2, log_encoding::UTF16_LE},
    {{0xFE, 0xFF}, 2, log_encoding::UTF16_BE},
};

bool begins_with(const unsigned char* start, size_t length, const order_mark& mark) {
  return length >= mark.length && std::memcmp(start, mark.bytes, mark.length) == 0;
}

// Whether the sample reads as UTF-16 without a mark, its first byte of each code unit at
// `first_low` 0 (little-endian) or 1 (big-endian). Text of such a log is mostly characters below
// U+0100 (values, addresses, a prompt in Latin letters), each a code unit with a NUL for its high
// byte; a prompt in another script has no NUL in its units, or one in the low byte (U+0400).
// One-byte text has a NUL after few of its characters, if any, and as often at even offsets as
// at odd ones. So: at least one "=" as a whole code unit; a NUL high byte in at least a quarter
// of the code units; and no more than one NUL low byte for every eight NUL high bytes. Code units
// of two NULs (U+0000, or zeros where a file was cut short) count for neither side.
bool reads_as_utf16(const unsigned char* start, size_t length, size_t first_low) {
  const size_t first_high = 1 - first_low;
  size_t units = 0;
  size_t nul_high = 0;
  size_t nul_low = 0;
  size_t marks = 0;
  for (size_t at = 0; at + 1 < length; at += 2) {
    const unsigned char low = start[at + first_low];
    const unsigned char high = start[at + first_high];
    if (low == NUL && high == NUL) continue;
    ++units;
    nul_high += high == NUL;
    nul_low += low == NUL;
    marks += high == NUL && low == MARK_BYTE;
  }
  return marks > 0 && 4 * nul_high >= units && 8 * nul_low <= nul_high;
}

// Whether the sample reads as UTF-32 without a mark, the low byte of each character first
// (`big_endian` false) or last. Every character of UTF-32 has a NUL for its highest byte, and
// all but those beyond U+FFFF, which a log hardly holds, for the next one too; neither one-byte
// text nor UTF-16 has two NULs at such places of most four bytes. So: at least one "=" as a
// whole character, and both bytes NUL in at least seven of eight characters (a byte or two
// damaged in the file aside). Characters of four NULs count for neither.
bool reads_as_utf32(const unsigned char* start, size_t length, bool big_endian) {
  size_t characters = 0;
  size_t beyond_ffff = 0;
  size_t marks = 0;
  for (size_t at = 0; at + 3 < length; at += 4) {
    const unsigned char* const unit = start + at;
    const unsigned char highest = big_endian ? unit[0] : unit[3];
    const unsigned char next = big_endian ? unit[1] : unit[2];
    const unsigned char second = big_endian ? unit[2] : unit[1];
    const unsigned char low = big_endian ? unit[3] : unit[0];
    if ((highest | next | second | low) == NUL) continue;
    ++characters;
    beyond_ffff += (highest | next) != NUL;
    marks += (highest | next | second) == NUL && low == MARK_BYTE;
  }
  return marks > 0 && 8 * beyond_ffff <= characters;
}

constexpr bool is_high_surrogate(unsigned unit) {
  return unit >= 0xD800 && unit <= 0xDBFF;
}

constexpr bool is_low_surrogate(unsigned unit) {
  return unit >= 0xDC00 && unit <= 0xDFFF;
}

// Stores the character of one UTF-16 code unit at `out`, unless it ends a surrogate pair whose
// first unit has stored it already; returns the characters stored, 0 or 1.
size_t take_utf16_unit(wide_text_state* state, unsigned unit, char* out) {
  const bool pair_ends = state->after_high_surrogate && is_low_surrogate(unit);
  state->after_high_surrogate = !pair_ends && is_high_surrogate(unit);
  if (pair_ends) return 0;
  *out = unit < 0x80 ? static_cast<char>(unit) : OTHER_CHARACTER;
  return 1;
}

// Sixteen bytes that the compiler keeps in one vector register where the processor has them
// (SSE2, NEON), and turns into plain code where it has none.
using byte_vector = unsigned char __attribute__((vector_size(16)));

// Vectors go by reference: a 32-bit x86 build without SSE would pass them by value in another
// way than one with it.
bool any_set(const byte_vector& bytes) {
  uint64_t halves[2];
  std::memcpy(halves, &bytes, sizeof halves);
  return (halves[0] | halves[1]) != 0;
}

// The bytes at even places (`FIRST` 0) or at odd places (1) of the 32 in `first` and `second`.
template <size_t FIRST>
void every_other_byte(const byte_vector& first, const byte_vector& second, byte_vector* out) {
  *out = __builtin_shufflevector(first, second, FIRST, FIRST + 2, FIRST + 4, FIRST + 6, FIRST + 8,
                                 FIRST + 10, FIRST + 12, FIRST + 14, FIRST + 16, FIRST + 18,
                                 FIRST + 20, FIRST + 22, FIRST + 24, FIRST + 26, FIRST + 28,
                                 FIRST + 30);
}

// The bits that a code unit below U+0080 has clear, in either byte order.
constexpr byte_vector BEYOND_0080[] = {
    {0x80, 0xFF, 0x80, 0xFF, 0x80, 0xFF, 0x80, 0xFF, 0x80, 0xFF, 0x80, 0xFF, 0x80, 0xFF, 0x80,
     0xFF},
    {0xFF, 0x80, 0xFF, 0x80, 0xFF, 0x80, 0xFF, 0x80, 0xFF, 0x80, 0xFF, 0x80, 0xFF, 0x80, 0xFF,
     0x80},
};

// Most of a log is characters below U+0080, whose low bytes are the text: taken four vectors at a
// time, from the start of `in` up to a vector that holds any other character. Returns the bytes
// of `in` taken, twice the characters stored at `out`, which may lie at `in` or before it.
template <size_t FIRST_LOW>
size_t take_utf16_below_0080(const unsigned char* in, size_t length, char* out) {
  constexpr size_t STEP = 4 * sizeof(byte_vector);
  size_t at = 0;
  for (; length - at >= STEP; at += STEP) {
    byte_vector units[4];
    std::memcpy(units, in + at, sizeof units);
    if (any_set((units[0] | units[1] | units[2] | units[3]) & BEYOND_0080[FIRST_LOW])) break;
    byte_vector characters[2];
    every_other_byte<FIRST_LOW>(units[0], units[1], &characters[0]);
    every_other_byte<FIRST_LOW>(units[2], units[3], &characters[1]);
    std::memcpy(out + at / 2, characters, sizeof characters);
  }
  return at;
}

// The code units of one UTF-16 block, turned into 16 characters at `out` unless a unit of it is
// the second of a surrogate pair, which takes no character of its own: then false, and nothing
// is stored. All 32 bytes are read before any character is stored, so `out` may lie inside
// `in`'s block or before it.
constexpr size_t BLOCK_UNITS = 16;
template <size_t FIRST_LOW>
bool take_utf16_block(wide_text_state* state, const unsigned char* in, char* out) {
  byte_vector first;
  byte_vector second;
  std::memcpy(&first, in, sizeof first);
  std::memcpy(&second, in + sizeof first, sizeof second);
  byte_vector low;
  byte_vector high;
  every_other_byte<FIRST_LOW>(first, second, &low);
  every_other_byte<1 - FIRST_LOW>(first, second, &high);
  // Comparisons give all ones where they hold.
  const auto second_of_pair = reinterpret_cast<byte_vector>((high & 0xFC) == 0xDC);
  if (any_set(second_of_pair)) return false;
  const auto below_0080 = reinterpret_cast<byte_vector>((high == 0) & (low < 0x80));
  const byte_vector other = byte_vector{} + static_cast<unsigned char>(OTHER_CHARACTER);
  const byte_vector characters = (low & below_0080) | (other & ~below_0080);
  std::memcpy(out, &characters, sizeof characters);
  state->after_high_surrogate = (high[BLOCK_UNITS - 1] & 0xFC) == 0xD8;
  return true;
}

template <size_t FIRST_LOW>
unsigned utf16_unit(unsigned char first, unsigned char second) {
  return FIRST_LOW == 0 ? first | unsigned{second} << 8 : unsigned{first} << 8 | second;
}

// The `units` code units at `in` one at a time into `out`, which may lie at `in` or before it;
// returns the characters stored.
template <size_t FIRST_LOW>
size_t take_utf16_units(wide_text_state* state, const unsigned char* in, size_t units, char* out) {
  size_t stored = 0;
  for (size_t i = 0; i < units; ++i) {
    stored += take_utf16_unit(state, utf16_unit<FIRST_LOW>(in[2 * i], in[2 * i + 1]), out + stored);
  }
  return stored;
}

// Every character read from `in` is stored at or before the place of its own first byte, so
// the text may be turned in place.
template <size_t FIRST_LOW>
size_t take_utf16(wide_text_state* state, const unsigned char* in, size_t length, char* out) {
  size_t at = 0;
  size_t stored = 0;
  if (state->carried == 1 && length > 0) {
    const unsigned unit = utf16_unit<FIRST_LOW>(state->carry[0], in[0]);
    state->carried = 0;
    at = 1;
    stored += take_utf16_unit(state, unit, out);
  }
  while (length - at >= 2 * BLOCK_UNITS) {
    const size_t below_0080 = take_utf16_below_0080<FIRST_LOW>(in + at, length - at, out + stored);
    if (below_0080 > 0) {
      state->after_high_surrogate = false;
      at += below_0080;
      stored += below_0080 / 2;
      if (length - at < 2 * BLOCK_UNITS) break;
    }
    stored += take_utf16_block<FIRST_LOW>(state, in + at, out + stored)
                  ? BLOCK_UNITS
                  : take_utf16_units<FIRST_LOW>(state, in + at, BLOCK_UNITS, out + stored);
    at += 2 * BLOCK_UNITS;
  }
  const size_t last_units = (length - at) / 2;
  stored += take_utf16_units<FIRST_LOW>(state, in + at, last_units, out + stored);
  at += 2 * last_units;
  if (at < length) {
    state->carry[0] = in[at];
    state->carried = 1;
  }
  return stored;
}

// UTF-32 holds no surrogate pairs: a unit a character.
template <bool BIG_ENDIAN>
size_t take_utf32(wide_text_state* state, const unsigned char* in, size_t length, char* out) {
  size_t stored = 0;
  for (size_t at = 0; at < length; ++at) {
    state->carry[state->carried++] = in[at];
    if (state->carried < 4) continue;
    const unsigned char* const unit = state->carry;
    // Below U+0080, three bytes are NUL and the fourth is the character.
    const bool below_0080 = BIG_ENDIAN ? (unit[0] | unit[1] | unit[2]) == NUL && unit[3] < 0x80
                                       : (unit[1] | unit[2] | unit[3]) == NUL && unit[0] < 0x80;
    const unsigned char own = BIG_ENDIAN ? unit[3] : unit[0];
    out[stored++] = below_0080 ? static_cast<char>(own) : OTHER_CHARACTER;
    state->carried = 0;
  }
  return stored;
}

}  // namespace

log_encoding judge_log_encoding(const unsigned char* start, size_t length) {
  for (const order_mark& mark : ORDER_MARKS) {
    if (begins_with(start, length, mark)) return mark.encoding;
  }
  if (length > ENCODING_SAMPLE_SIZE) length = ENCODING_SAMPLE_SIZE;
  // Most logs hold no NUL at all, which one look finds.
  if (std::memchr(start, NUL, length) == nullptr) return log_encoding::ONE_BYTE;
  // UTF-32 first: its characters below U+0100 also look like UTF-16 ones, each after U+0000.
  if (reads_as_utf32(start, length, false)) return log_encoding::UTF32_LE;
  if (reads_as_utf32(start, length, true)) return log_encoding::UTF32_BE;
  if (reads_as_utf16(start, length, 0)) return log_encoding::UTF16_LE;
  if (reads_as_utf16(start, length, 1)) return log_encoding::UTF16_BE;
  return log_encoding::ONE_BYTE;
}

void start_wide_text(wide_text_state* state, log_encoding encoding, const unsigned char* start,
                     size_t length) {
  *state = wide_text_state{};
  state->encoding = encoding;
  for (const order_mark& mark : ORDER_MARKS) {
    if (mark.encoding == encoding && begins_with(start, length, mark)) {
      state->mark_left = mark.length;
    }
  }
}

size_t take_wide_text(wide_text_state* state, char* text, size_t length) {
  if (state->encoding == log_encoding::ONE_BYTE) return length;
  auto* in = reinterpret_cast<const unsigned char*>(text);
  const size_t passed = state->mark_left < length ? state->mark_left : length;
  state->mark_left = static_cast<uint8_t>(state->mark_left - passed);
  in += passed;
  length -= passed;
  switch (state->encoding) {
    case log_encoding::UTF16_LE:
      return take_utf16<0>(state, in, length, text);
    case log_encoding::UTF16_BE:
      return take_utf16<1>(state, in, length, text);
    case log_encoding::UTF32_LE:
      return take_utf32<false>(state, in, length, text);
    case log_encoding::UTF32_BE:
      return take_utf32<true>(state, in, length, text);
    case log_encoding::ONE_BYTE:
      break;
  }
  return length;
}

size_t finish_wide_text(wide_text_state* state, char* text) {
  if (state->carried == 0) return 0;
  state->carried = 0;
  *text = OTHER_CHARACTER;
  return 1;
}
