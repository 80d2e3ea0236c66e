// Blocks of values with SSE2, which every x86-64 processor and every x86 from the Pentium 4 on
// has: the 48 characters of a block in three registers, the bytes gathered by interleaving.
#include <emmintrin.h>

#define BLOCK_CODE __attribute__((target("sse2")))
#include "convert/decode/value_blocks_body.h"

namespace {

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

struct sse2_kernel {
  BLOCK_CODE static inline bool decode_block(const char* p, unsigned char* out) {
    __m128i da;
    __m128i db;
    __m128i dc;
    const bool whole = whole_block_digits(p, &da, &db, &dc);
    // The byte of each value stands at its first digit, place 1 modulo 3.
    __m128i pa = pair_values(da, db);
    __m128i pb = pair_values(db, dc);
    __m128i pc = pair_values(dc, _mm_setzero_si128());
    for (int round = 0; round < 4; ++round) interleave_halves(&pa, &pb, &pc);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), pb);
    return whole;
  }

  // Lines are taken a block at a time, as any other text of whole values.
  BLOCK_CODE static inline bool decode_read_out_line(const char*, unsigned char*, uint64_t*,
                                                     block_damage*) {
    return false;
  }

  BLOCK_CODE static inline void line_end_places(const char*, __m128i chars, uint32_t* crs,
                                                uint32_t* lfs) {
    *crs = places_in(chars, _mm_set1_epi8('\r'));
    *lfs = places_in(chars, _mm_set1_epi8('\n'));
  }

  // Without the POPCNT instruction, which not every SSE2 processor has.
  BLOCK_CODE static inline uint64_t count_bits(uint64_t bits) {
    bits -= bits >> 1 & 0x5555555555555555;
    bits = (bits & 0x3333333333333333) + (bits >> 2 & 0x3333333333333333);
    bits = (bits + (bits >> 4)) & 0x0F0F0F0F0F0F0F0F;
    return (bits * 0x0101010101010101) >> 56;
  }
};

}  // namespace

BLOCK_CODE void decode_value_blocks_sse2(const char* text, size_t length, unsigned char* out,
                                         block_run* run) {
  decode_blocks<sse2_kernel>(text, length, out, run);
}
