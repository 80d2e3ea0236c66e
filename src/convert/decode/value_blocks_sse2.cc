// The SSE2 kernel of the block decoder and the text skipper, for every x86-64 processor and every
// x86 from the Pentium 4 on: 16 characters a vector, one bit a place in a mask; a block's 48
// characters sorted by interleaving into its marks, first digits and second digits.
#include <emmintrin.h>

#define BLOCK_CODE __attribute__((target("sse2")))
#include "convert/decode/value_blocks_loop.h"

namespace {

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

struct sse2_kernel {
  using chars = __m128i;
  using mask = uint32_t;
  using counts = __m128i;
  static constexpr size_t WIDTH = 16;
  static constexpr unsigned BITS_PER_PLACE = 1;
  static constexpr unsigned MARK_BITS = 1;
  static constexpr size_t DIGIT_VECTORS = 2;

  BLOCK_CODE inline chars splat(uint8_t n) const {
    return _mm_set1_epi8(static_cast<char>(n));
  }
  // An empty instruction that the compiler cannot see through.
  BLOCK_CODE inline chars hold(chars v) const {
    __asm__("" : "+x"(v));
    return v;
  }
  BLOCK_CODE inline chars load(const char* p) const {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  }
  BLOCK_CODE inline chars eq(chars a, chars b) const {
    return _mm_cmpeq_epi8(a, b);
  }
  BLOCK_CODE inline chars le(chars a, chars b) const {
    return _mm_cmpeq_epi8(_mm_min_epu8(a, b), a);
  }
  BLOCK_CODE inline chars sub(chars a, chars b) const {
    return _mm_sub_epi8(a, b);
  }
  BLOCK_CODE inline chars and_(chars a, chars b) const {
    return _mm_and_si128(a, b);
  }
  BLOCK_CODE inline chars or_(chars a, chars b) const {
    return _mm_or_si128(a, b);
  }
  BLOCK_CODE inline chars and_not(chars a, chars b) const {
    return _mm_andnot_si128(b, a);
  }
  BLOCK_CODE inline mask to_mask(chars v) const {
    return static_cast<mask>(_mm_movemask_epi8(v));
  }
  BLOCK_CODE inline bool any(chars v) const {
    return _mm_movemask_epi8(v) != 0;
  }
  BLOCK_CODE inline bool all(chars v) const {
    return _mm_movemask_epi8(v) == 0xFFFF;
  }
  // Without the POPCNT instruction, which not every SSE2 processor has.
  BLOCK_CODE static inline size_t bit_count(uint64_t bits) {
    bits -= bits >> 1 & 0x5555555555555555;
    bits = (bits & 0x3333333333333333) + (bits >> 2 & 0x3333333333333333);
    bits = (bits + (bits >> 4)) & 0x0F0F0F0F0F0F0F0F;
    return static_cast<size_t>((bits * 0x0101010101010101) >> 56);
  }

  BLOCK_CODE inline counts no_counts() const {
    return _mm_setzero_si128();
  }
  // A set lane is -1 as a signed byte: taking it away counts one.
  BLOCK_CODE inline counts add_lanes(counts c, chars v) const {
    return _mm_sub_epi8(c, v);
  }
  // The sums of the two halves fit in their lowest 32 bits, which a 32-bit x86 can take out.
  BLOCK_CODE inline uint64_t sum(counts c) const {
    const __m128i sums = _mm_sad_epu8(c, _mm_setzero_si128());
    return static_cast<uint32_t>(_mm_cvtsi128_si32(sums)) +
           static_cast<uint64_t>(
               static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_unpackhi_epi64(sums, sums))));
  }

  struct block {
    chars digits[DIGIT_VECTORS];  // the first digits of the 16 values, then the second ones
    uint64_t marks;
    mask gap_marks;
    mask gap_crs;
    mask gap_lfs;
  };

  BLOCK_CODE inline block split_block(const char* p) const {
    __m128i a = load(p);
    __m128i b = load(p + 16);
    __m128i c = load(p + 32);
    for (int round = 0; round < 4; ++round) interleave_halves(&a, &b, &c);
    const chars after = load(p + BLOCK_LENGTH);
    return {{b, c},
            to_mask(eq(a, splat(VALUE_MARK))),
            to_mask(eq(after, splat(VALUE_MARK))),
            to_mask(eq(after, splat(CARRIAGE_RETURN))),
            to_mask(eq(after, splat(LINE_FEED)))};
  }
  // The first digit's value shifted above the second one's: both are below 16, so shifting
  // 16-bit lanes moves no bits between bytes.
  BLOCK_CODE inline void store_bytes(const chars (&values)[DIGIT_VECTORS],
                                     unsigned char* out) const {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                     _mm_or_si128(_mm_slli_epi16(values[0], 4), values[1]));
  }
  BLOCK_CODE inline chars value_lanes(const chars (&is_digit)[DIGIT_VECTORS]) const {
    return _mm_and_si128(is_digit[0], is_digit[1]);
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
