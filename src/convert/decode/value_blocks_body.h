// The block loop and the digit function, written once and compiled into each instruction-set
// file with that file's BLOCK_CODE, the target attribute of its instruction set: the SSE2
// decoder is then made of SSE2 instructions alone and the AVX2 decoder of VEX-encoded ones
// alone, never a mix, while the rest of the program keeps the baseline of its build.
//
// Included only by value_blocks_sse2.cc and value_blocks_avx2.cc, after <emmintrin.h> or
// <immintrin.h> and a definition of BLOCK_CODE.
#ifndef HALVEK_CONVERT_DECODE_VALUE_BLOCKS_BODY_H_
#define HALVEK_CONVERT_DECODE_VALUE_BLOCKS_BODY_H_

#include <cstdint>

#include "convert/decode/decode_paths.h"

namespace {

// Bit i set for each of the 16 characters in `v` that is `wanted`.
BLOCK_CODE inline uint32_t places_in(__m128i v, __m128i wanted) {
  return static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, wanted)));
}

// The value of each character as a digit: "0"-"9" 0-9, "A"-"F" 10-15, anything else 0. Bit i of
// `*digit_places` is set where character i is a digit.
BLOCK_CODE inline __m128i digit_values(__m128i chars, uint32_t* digit_places) {
  const __m128i decimal = _mm_sub_epi8(chars, _mm_set1_epi8('0'));
  const __m128i is_decimal = _mm_cmpeq_epi8(_mm_min_epu8(decimal, _mm_set1_epi8(9)), decimal);
  const __m128i letter = _mm_sub_epi8(chars, _mm_set1_epi8('A'));
  const __m128i is_letter = _mm_cmpeq_epi8(_mm_min_epu8(letter, _mm_set1_epi8(5)), letter);
  *digit_places = static_cast<uint32_t>(_mm_movemask_epi8(_mm_or_si128(is_decimal, is_letter)));
  return _mm_or_si128(_mm_and_si128(decimal, is_decimal),
                      _mm_and_si128(_mm_add_epi8(letter, _mm_set1_epi8(10)), is_letter));
}

// Reads the block of 48 characters at `p` as three parts of 16 and stores their digit values in
// `*da`, `*db` and `*dc`, a character that is no digit counting as 0. False when the block is
// not sixteen whole values: its marks and digits must stand at BLOCK_MARK_PLACES and
// BLOCK_DIGIT_PLACES, so that there is no further mark.
BLOCK_CODE inline bool whole_block_digits(const char* p, __m128i* da, __m128i* db, __m128i* dc) {
  const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
  const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32));
  const __m128i mark = _mm_set1_epi8(VALUE_MARK);
  const uint64_t marks =
      places_in(a, mark) | uint64_t{places_in(b, mark)} << 16 | uint64_t{places_in(c, mark)} << 32;
  uint32_t digits_a = 0;
  uint32_t digits_b = 0;
  uint32_t digits_c = 0;
  *da = digit_values(a, &digits_a);
  *db = digit_values(b, &digits_b);
  *dc = digit_values(c, &digits_c);
  const uint64_t digits = digits_a | uint64_t{digits_b} << 16 | uint64_t{digits_c} << 32;
  return marks == BLOCK_MARK_PLACES && (digits & BLOCK_DIGIT_PLACES) == BLOCK_DIGIT_PLACES;
}

// For a block at `p` that is not sixteen whole values: whether the plain rules still read it as
// sixteen values "=XY", its marks at BLOCK_MARK_PLACES and nowhere else and no line end in a
// digit place to end a value early, with `*not_digits` the digit places that hold no digit. Out
// of line: the loop over whole blocks keeps its registers.
BLOCK_CODE __attribute__((noinline)) bool damaged_block_digits(const char* p,
                                                               uint64_t* not_digits) {
  const __m128i parts[3] = {_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)),
                            _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16)),
                            _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32))};
  uint64_t marks = 0;
  uint64_t digits = 0;
  uint64_t line_ends = 0;
  for (int part = 0; part < 3; ++part) {
    uint32_t digit_places = 0;
    digit_values(parts[part], &digit_places);
    digits |= uint64_t{digit_places} << 16 * part;
    marks |= uint64_t{places_in(parts[part], _mm_set1_epi8(VALUE_MARK))} << 16 * part;
    line_ends |= uint64_t{places_in(parts[part], _mm_set1_epi8('\r')) |
                          places_in(parts[part], _mm_set1_epi8('\n'))}
                 << 16 * part;
  }
  *not_digits = ~digits & BLOCK_DIGIT_PLACES;
  // With the marks in place, a line end can stand only in a digit place.
  return marks == BLOCK_MARK_PLACES && line_ends == 0;
}

// The characters between the blocks of two lines of a read-out, "\r\n" and an address
// "XXXXXXXX: ", and the marks of the 16 characters after a block that say the next line is
// there: its first mark, and none before it.
constexpr size_t READ_OUT_GAP = 12;
constexpr uint32_t READ_OUT_NEXT_MARK = uint32_t{1} << READ_OUT_GAP;
constexpr uint32_t READ_OUT_GAP_MARKS = (READ_OUT_NEXT_MARK << 1) - 1;
// A block and the 16 characters after it, which a decoder of whole read-out lines reads.
constexpr size_t READ_OUT_WINDOW = BLOCK_LENGTH + 16;
// The marks of a read-out line among the characters 0-60 of the window: those of its block and
// the next line's first one.
constexpr uint64_t READ_OUT_LINE_SPAN = (uint64_t{1} << (BLOCK_LENGTH + READ_OUT_GAP + 1)) - 1;
constexpr uint64_t READ_OUT_LINE_MARKS = BLOCK_MARK_PLACES | uint64_t{1}
                                                                 << (BLOCK_LENGTH + READ_OUT_GAP);

// The damaged values of one block: how many, and the place of the first one's mark in the block.
struct block_damage {
  uint64_t count;
  size_t first;
};

// The loop of a block decoder (value_block_decoder), over `kernel.decode_block(p, out)`, which
// stores the sixteen bytes of the block at `p`, a character that is no digit counting as 0, and
// returns whether the block is sixteen whole values; `kernel.line_end_places(p, chars, &crs,
// &lfs)`, bit i of `crs` (`lfs`) set where character i of the 16 at `p`, loaded in `chars`, is
// CR (LF); `Kernel::count_bits(bits)`, the number of bits set; and
// `kernel.decode_read_out_line(p, out, &line_ends, &damage)`, which, where READ_OUT_WINDOW
// characters are left, takes a block of sixteen values followed by the next line's first mark at
// READ_OUT_GAP, its marks in place and no line end in it, storing its bytes, adding the line ends
// in between and setting `damage` (a count of 0 for a whole block), or returns false and leaves
// the block to the rest of the loop.
template <typename Kernel>
BLOCK_CODE inline void decode_blocks(const char* text, size_t length, unsigned char* out,
                                     block_run* run) {
  // Made once: a kernel may hold its constants, kept in registers over the loop.
  const Kernel kernel{};
  const char* p = text;
  const char* const end = text + length;
  block_tally tally;
  while (static_cast<size_t>(end - p) >= BLOCK_LENGTH) {
    if (static_cast<size_t>(end - p) >= READ_OUT_WINDOW) {
      const uint64_t line_ends_before = tally.line_ends;
      block_damage damage = {0, 0};
      if (kernel.decode_read_out_line(p, out + tally.values, &tally.line_ends, &damage)) {
        // A line in small letters, say, goes on at the speed of whole ones: only the first
        // damaged block takes a branch of its own.
        if (__builtin_expect(tally.damaged == 0 && damage.count != 0, 0)) {
          tally.first_damaged = static_cast<size_t>(p - text) + damage.first;
          tally.line_ends_before_damage = line_ends_before;
        }
        tally.damaged += damage.count;
        tally.values += BLOCK_VALUES;
        p += BLOCK_LENGTH + READ_OUT_GAP;
        continue;
      }
    }
    if (!kernel.decode_block(p, out + tally.values)) {
      uint64_t not_digits = 0;
      // Text with a lone mark, the most common block that is not whole, ends the loop at once.
      const uint32_t first_marks = places_in(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)),
                                             _mm_set1_epi8(VALUE_MARK));
      if (first_marks != (BLOCK_MARK_PLACES & 0xFFFF) || !damaged_block_digits(p, &not_digits)) {
        break;
      }
      // A bit at the first digit place of each value with a digit place that holds no digit.
      const uint64_t damaged_values = (not_digits | not_digits >> 1) & BLOCK_MARK_PLACES << 1;
      if (tally.damaged == 0) {
        tally.first_damaged = static_cast<size_t>(p - text) +
                              static_cast<size_t>(__builtin_ctzll(damaged_values)) - 1;
        tally.line_ends_before_damage = tally.line_ends;
      }
      tally.damaged += Kernel::count_bits(damaged_values);
    }
    tally.values += BLOCK_VALUES;
    p += BLOCK_LENGTH;
    // Outside a value only "=" matters: on to the next one if it is near (a line of a read-out
    // ends and the next one's address comes first).
    if (end - p < 16) break;
    const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const uint32_t marks = places_in(next, _mm_set1_epi8(VALUE_MARK));
    if (marks == 0) break;
    // The line ends before the mark; the character before `p` is a digit, so an LF first is a
    // line end of its own.
    uint32_t crs = 0;
    uint32_t lfs = 0;
    kernel.line_end_places(p, next, &crs, &lfs);
    tally.line_ends += Kernel::count_bits((crs | (lfs & ~(crs << 1))) & ~marks & (marks - 1));
    // A line of a read-out: its line end and the next line's address take 12 characters. As a
    // branch the processor predicts, the next block's loads need not wait for this one's marks.
    if (__builtin_expect((marks & READ_OUT_GAP_MARKS) == READ_OUT_NEXT_MARK, 1)) {
      p += READ_OUT_GAP;
    } else {
      p += __builtin_ctz(marks);
    }
  }
  tally.give(static_cast<size_t>(p - text), run);
}

}  // namespace

#endif  // HALVEK_CONVERT_DECODE_VALUE_BLOCKS_BODY_H_
