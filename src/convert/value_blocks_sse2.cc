// Blocks of values with SSE2, which every x86-64 processor and every x86 from the Pentium 4 on
// has. The functions carry their instruction set themselves, so that the rest of the program
// keeps the baseline of its build and still runs where SSE2 is missing.
#include <emmintrin.h>

#include <cstdint>

#include "convert/value_blocks.h"

#define SSE2_CODE __attribute__((target("sse2")))

namespace {

// Bit i set for each of the 16 characters in `v` that is `wanted`.
SSE2_CODE inline uint32_t places_in(__m128i v, __m128i wanted) {
  return static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, wanted)));
}

// The same for the 48 characters of a block.
SSE2_CODE inline uint64_t places_of(__m128i a, __m128i b, __m128i c, char ch) {
  const __m128i wanted = _mm_set1_epi8(ch);
  return places_in(a, wanted) | static_cast<uint64_t>(places_in(b, wanted)) << 16 |
         static_cast<uint64_t>(places_in(c, wanted)) << 32;
}

// The value of each character as a digit: "0"-"9" 0-9, "A"-"F" 10-15, anything else 0.
SSE2_CODE inline __m128i digit_values(__m128i chars) {
  const __m128i decimal = _mm_sub_epi8(chars, _mm_set1_epi8('0'));
  const __m128i is_decimal = _mm_cmpeq_epi8(_mm_min_epu8(decimal, _mm_set1_epi8(9)), decimal);
  const __m128i letter = _mm_sub_epi8(chars, _mm_set1_epi8('A'));
  const __m128i is_letter = _mm_cmpeq_epi8(_mm_min_epu8(letter, _mm_set1_epi8(5)), letter);
  return _mm_or_si128(_mm_and_si128(decimal, is_decimal),
                      _mm_and_si128(_mm_add_epi8(letter, _mm_set1_epi8(10)), is_letter));
}

// For each character i, 16 times its digit value plus that of character i + 1, which
// `following` holds in its first byte.
SSE2_CODE inline __m128i pair_values(__m128i digits, __m128i following) {
  const __m128i next = _mm_or_si128(_mm_srli_si128(digits, 1), _mm_slli_si128(following, 15));
  // Digit values are below 16, so shifting 16-bit lanes moves no bits between bytes.
  return _mm_or_si128(_mm_slli_epi16(digits, 4), next);
}

// One round of interleaving the six 8-byte halves of a, b and c: a takes the bytes of halves 0
// and 3 in turn, b those of 1 and 4, c those of 2 and 5. Four rounds sort the 48 bytes by their
// place modulo 3: places 0, 3, ..., 45 to a, 1, 4, ..., 46 to b, 2, 5, ..., 47 to c. (SSE2 has
// no byte shuffle to pick them directly.)
SSE2_CODE inline void interleave_halves(__m128i* a, __m128i* b, __m128i* c) {
  const __m128i next_a = _mm_unpacklo_epi8(*a, _mm_unpackhi_epi64(*b, *b));
  const __m128i next_b = _mm_unpacklo_epi8(_mm_unpackhi_epi64(*a, *a), *c);
  const __m128i next_c = _mm_unpacklo_epi8(*b, _mm_unpackhi_epi64(*c, *c));
  *a = next_a;
  *b = next_b;
  *c = next_c;
}

}  // namespace

SSE2_CODE size_t decode_value_blocks_sse2(const char* text, size_t length, unsigned char* out,
                                          size_t* taken) {
  const char* p = text;
  const char* const end = text + length;
  size_t values = 0;
  while (static_cast<size_t>(end - p) >= BLOCK_READ_LENGTH) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32));
    const uint64_t line_ends = places_of(a, b, c, '\n') | places_of(a, b, c, '\r');
    if (places_of(a, b, c, VALUE_MARK) != BLOCK_MARK_PLACES ||
        (line_ends & BLOCK_HIGH_PLACES) != 0) {
      break;
    }
    const __m128i da = digit_values(a);
    const __m128i db = digit_values(b);
    const __m128i dc = digit_values(c);
    // The byte of each value stands at its first digit, place 1 modulo 3.
    __m128i pa = pair_values(da, db);
    __m128i pb = pair_values(db, dc);
    __m128i pc = pair_values(dc, _mm_setzero_si128());
    for (int round = 0; round < 4; ++round) interleave_halves(&pa, &pb, &pc);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + values), pb);
    values += BLOCK_VALUES;
    p += BLOCK_LENGTH;

    // Outside a value only "=" matters: on to the next one if it is near (a line of a read-out
    // ends and the next one's address comes first).
    if (end - p < 16) break;
    const uint32_t marks =
        places_in(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), _mm_set1_epi8(VALUE_MARK));
    if (marks == 0) break;
    p += __builtin_ctz(marks);
  }
  *taken = static_cast<size_t>(p - text);
  return values;
}
