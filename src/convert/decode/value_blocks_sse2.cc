// The SSE2 kernel of the block decoder and the text skipper, for every x86-64 processor and every
// x86 from the Pentium 4 on: the 48 characters of a block in three registers, the bytes gathered
// by interleaving.
#include <emmintrin.h>

#define BLOCK_CODE __attribute__((target("sse2")))
#include "convert/decode/value_blocks_loop.h"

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

// For each character i, 16 times its digit value plus that of character i + 1, which
// `following` holds in its first byte.
BLOCK_CODE inline __m128i pair_values(__m128i digits, __m128i following) {
  const __m128i next = _mm_or_si128(_mm_srli_si128(digits, 1), _mm_slli_si128(following, 15));
  // Digit values are below 16, so shifting 16-bit lanes moves no bits between bytes.
  return _mm_or_si128(_mm_slli_epi16(digits, 4), next);
}

// One round of interleaving the six 8-byte halves of a, b and c: a takes the bytes of halves 0
// and 3 in turn, b those of 1 and 4, c those of 2 and 5. Four rounds sort the 48 bytes by their
// place modulo 3: places 0, 3, ..., 45 to a, 1, 4, ..., 46 to b, 2, 5, ..., 47 to c. (SSE2 has
// no byte shuffle to pick them directly.)
BLOCK_CODE inline void interleave_halves(__m128i* a, __m128i* b, __m128i* c) {
  const __m128i next_a = _mm_unpacklo_epi8(*a, _mm_unpackhi_epi64(*b, *b));
  const __m128i next_b = _mm_unpacklo_epi8(_mm_unpackhi_epi64(*a, *a), *c);
  const __m128i next_c = _mm_unpacklo_epi8(*b, _mm_unpackhi_epi64(*c, *c));
  *a = next_a;
  *b = next_b;
  *c = next_c;
}

// Without the POPCNT instruction, which not every SSE2 processor has.
BLOCK_CODE inline uint64_t bits_in(uint64_t bits) {
  bits -= bits >> 1 & 0x5555555555555555;
  bits = (bits & 0x3333333333333333) + (bits >> 2 & 0x3333333333333333);
  bits = (bits + (bits >> 4)) & 0x0F0F0F0F0F0F0F0F;
  return (bits * 0x0101010101010101) >> 56;
}

struct sse2_kernel : one_bit_masks {
  using chars = __m128i;

  // Bit i of `marks` and `digits` set where character i of a block is a mark or a digit, and
  // the 16 characters after the block.
  struct block {
    uint64_t marks;
    uint64_t digits;
    chars after;
  };

  BLOCK_CODE static inline size_t count(mask m) {
    return static_cast<size_t>(bits_in(m));
  }

  BLOCK_CODE inline chars load(const char* p) const {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  }
  BLOCK_CODE inline mask marks(chars c) const {
    return places_in(c, _mm_set1_epi8(VALUE_MARK));
  }
  BLOCK_CODE inline mask line_ends(chars c) const {
    return line_ends_of(places_in(c, _mm_set1_epi8('\r')), places_in(c, _mm_set1_epi8('\n')));
  }

  BLOCK_CODE inline block decode_block(const char* p, unsigned char* out) const {
    const __m128i first = load(p);
    const __m128i second = load(p + 16);
    const __m128i third = load(p + 32);
    uint32_t digits[3] = {};
    const __m128i da = digit_values(first, &digits[0]);
    const __m128i db = digit_values(second, &digits[1]);
    const __m128i dc = digit_values(third, &digits[2]);
    // The byte of each value stands at its first digit, place 1 modulo 3.
    __m128i pa = pair_values(da, db);
    __m128i pb = pair_values(db, dc);
    __m128i pc = pair_values(dc, _mm_setzero_si128());
    for (int round = 0; round < 4; ++round) interleave_halves(&pa, &pb, &pc);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), pb);
    return {marks(first) | uint64_t{marks(second)} << 16 | uint64_t{marks(third)} << 32,
            digits[0] | uint64_t{digits[1]} << 16 | uint64_t{digits[2]} << 32,
            load(p + BLOCK_LENGTH)};
  }
  BLOCK_CODE inline mask after_marks(const block& b) const {
    return marks(b.after);
  }
  BLOCK_CODE inline mask after_line_ends(const block& b) const {
    return line_ends(b.after);
  }

  // A mark in a place for a digit is no mark in place.
  BLOCK_CODE inline bool marks_in_place(const block& b) const {
    return b.marks == BLOCK_MARK_PLACES;
  }
  BLOCK_CODE inline bool read_out_line(const block& b) const {
    return marks_in_place(b) && (after_marks(b) & READ_OUT_GAP_MARKS) == READ_OUT_NEXT_MARK;
  }
  BLOCK_CODE inline bool all_digits(const block& b) const {
    return (b.digits & BLOCK_DIGIT_PLACES) == BLOCK_DIGIT_PLACES;
  }

  // The number itself.
  using damage_counts = size_t;
  static constexpr unsigned DAMAGE_ROOM = 0;

  // With the marks in place, a line end can stand only in a digit place. The characters are
  // loaded again: the loop over whole blocks keeps its registers.
  BLOCK_CODE inline bool readable(const char* p, const block&) const {
    const __m128i cr = _mm_set1_epi8('\r');
    const __m128i lf = _mm_set1_epi8('\n');
    __m128i ends = _mm_setzero_si128();
    for (size_t part = 0; part < BLOCK_LENGTH; part += 16) {
      const __m128i some = load(p + part);
      ends = _mm_or_si128(ends, _mm_or_si128(_mm_cmpeq_epi8(some, cr), _mm_cmpeq_epi8(some, lf)));
    }
    return _mm_movemask_epi8(ends) == 0;
  }

  // A bit at the first digit place of each value with a digit place that holds no digit.
  BLOCK_CODE static inline uint64_t damaged_values(const block& b) {
    const uint64_t not_digits = ~b.digits & BLOCK_DIGIT_PLACES;
    return (not_digits | not_digits >> 1) & BLOCK_MARK_PLACES << 1;
  }
  BLOCK_CODE inline size_t first_damaged(const block& b) const {
    return static_cast<size_t>(__builtin_ctzll(damaged_values(b))) - 1;
  }
  BLOCK_CODE inline damage_counts no_damage() const {
    return 0;
  }
  BLOCK_CODE inline void add_damage(const block& b, damage_counts* counts) const {
    *counts += static_cast<size_t>(bits_in(damaged_values(b)));
  }
  BLOCK_CODE inline size_t damaged_in(damage_counts counts, size_t) const {
    return counts;
  }

  // Text with the character before each of its 16.
  struct text {
    __m128i chars;
    __m128i before;
  };
  using line_counts = __m128i;
  static constexpr size_t TEXT_VECTOR = 16;

  BLOCK_CODE inline text load_text(const char* p) const {
    return {load(p), load(p - 1)};
  }
  BLOCK_CODE inline bool holds_mark(const text (&t)[TEXT_STRETCH]) const {
    const __m128i mark = _mm_set1_epi8(VALUE_MARK);
    __m128i marks = _mm_cmpeq_epi8(t[0].chars, mark);
    for (size_t i = 1; i < TEXT_STRETCH; ++i) {
      marks = _mm_or_si128(marks, _mm_cmpeq_epi8(t[i].chars, mark));
    }
    return _mm_movemask_epi8(marks) != 0;
  }
  // Each line end is -1 as a signed byte: taking it away counts one.
  BLOCK_CODE inline void add_line_ends(const text& t, line_counts* counts) const {
    *counts = _mm_sub_epi8(*counts, text_line_end_lanes(t));
  }
  BLOCK_CODE inline mask text_marks(const text& t) const {
    return marks(t.chars);
  }
  BLOCK_CODE inline mask text_line_ends(const text& t) const {
    return static_cast<uint32_t>(_mm_movemask_epi8(text_line_end_lanes(t)));
  }
  // The lanes of `t` that stand for a line end: each character that is LF or follows a CR.
  BLOCK_CODE inline __m128i text_line_end_lanes(const text& t) const {
    return _mm_or_si128(_mm_cmpeq_epi8(t.chars, _mm_set1_epi8('\n')),
                        _mm_cmpeq_epi8(t.before, _mm_set1_epi8('\r')));
  }
  BLOCK_CODE inline line_counts no_line_ends() const {
    return _mm_setzero_si128();
  }
  // The sums of the two halves fit in their lowest 32 bits, which a 32-bit x86 can take out.
  BLOCK_CODE inline uint64_t total(line_counts counts) const {
    const __m128i sums = _mm_sad_epu8(counts, _mm_setzero_si128());
    return static_cast<uint32_t>(_mm_cvtsi128_si32(sums)) +
           static_cast<uint64_t>(
               static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_unpackhi_epi64(sums, sums))));
  }
};

}  // namespace

BLOCK_CODE void decode_value_blocks_sse2(const char* text, size_t length, unsigned char* out,
                                         block_run* run) {
  decode_blocks<sse2_kernel>(text, length, out, run);
}

BLOCK_CODE const char* skip_text_sse2(const char* from, const char* end, uint64_t* line_ends) {
  return skip_text<sse2_kernel>(from, end, line_ends);
}
