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

struct sse2_kernel : byte_vectors<bytes<16>> {
  using mask = uint32_t;  // one bit a place, as movemask gives them
  static constexpr unsigned BITS_PER_PLACE = 1;
  // A block is sorted into its marks, first digits and second digits: one lane a value.
  static constexpr size_t DIGIT_VECTORS = 2;

  BLOCK_CODE static inline mask to_mask(chars v) {
    return static_cast<mask>(_mm_movemask_epi8((__m128i)v));
  }
  BLOCK_CODE static inline bool any(chars v) {
    return to_mask(v) != 0;
  }
  BLOCK_CODE static inline bool all(chars v) {
    return to_mask(v) == 0xFFFF;
  }
  // Without the POPCNT instruction, which not every SSE2 processor has.
  BLOCK_CODE static inline size_t bit_count(uint64_t bits) {
    return bits_in_word(bits);
  }
  // The sums of the two halves fit in their lowest 32 bits, which a 32-bit x86 can take out.
  BLOCK_CODE static inline uint64_t sum(counts c) {
    const __m128i sums = _mm_sad_epu8((__m128i)c, _mm_setzero_si128());
    return static_cast<uint32_t>(_mm_cvtsi128_si32(sums)) +
           static_cast<uint64_t>(
               static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_unpackhi_epi64(sums, sums))));
  }

  // The first digits of the 16 values, then the second ones.
  using block = block_parts<chars, mask, DIGIT_VECTORS, chars>;

  BLOCK_CODE inline block split_block(const char* p) const {
    __m128i a = (__m128i)load(p);
    __m128i b = (__m128i)load(p + 16);
    __m128i c = (__m128i)load(p + 32);
    for (int round = 0; round < 4; ++round) interleave_halves(&a, &b, &c);
    const chars after = load(p + BLOCK_LENGTH);
    return {{(chars)b, (chars)c},
            eq((chars)a, splat(VALUE_MARK)),
            to_mask(eq(after, splat(VALUE_MARK))),
            line_end_places(to_mask(eq(after, splat(LINE_FEED))),
                            to_mask(eq(after, splat(CARRIAGE_RETURN))) << 1)};
  }
  // The first digit's value shifted above the second one's: both are below 16, so shifting
  // 16-bit lanes moves no bits between bytes.
  BLOCK_CODE inline void store_bytes(const chars (&values)[DIGIT_VECTORS],
                                     unsigned char* out) const {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                     _mm_or_si128(_mm_slli_epi16((__m128i)values[0], 4), (__m128i)values[1]));
  }
  BLOCK_CODE inline chars value_lanes(const chars (&is_digit)[DIGIT_VECTORS]) const {
    return is_digit[0] & is_digit[1];
  }
};

}  // namespace

VALUE_BLOCK_PATH(sse2_kernel, sse2)
