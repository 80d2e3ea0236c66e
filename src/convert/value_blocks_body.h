// The block loop and the digit function, written once and compiled into each instruction-set
// file with that file's BLOCK_CODE, the target attribute of its instruction set: the SSE2
// decoder is then made of SSE2 instructions alone and the AVX2 decoder of VEX-encoded ones
// alone, never a mix, while the rest of the program keeps the baseline of its build.
//
// Included only by value_blocks_sse2.cc and value_blocks_avx2.cc, after <emmintrin.h> or
// <immintrin.h> and a definition of BLOCK_CODE.
#ifndef HALVEK_CONVERT_VALUE_BLOCKS_BODY_H_
#define HALVEK_CONVERT_VALUE_BLOCKS_BODY_H_

#include <cstdint>

#include "convert/value_blocks.h"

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

// Whether the marks and the digits of a block of 48 characters stand where sixteen whole
// values put them: then every other character is a digit, and there is no further mark.
inline bool is_whole_block(uint64_t mark_places, uint64_t digit_places) {
  return mark_places == BLOCK_MARK_PLACES &&
         (digit_places & BLOCK_DIGIT_PLACES) == BLOCK_DIGIT_PLACES;
}

// The loop of a block decoder (value_block_decoder), over `Kernel::decode_block(p, out)`, which
// stores the sixteen bytes of the block at `p` and returns true, or returns false when the
// block is not whole.
template <typename Kernel>
BLOCK_CODE inline size_t decode_blocks(const char* text, size_t length, unsigned char* out,
                                       size_t* taken) {
  const char* p = text;
  const char* const end = text + length;
  size_t values = 0;
  while (static_cast<size_t>(end - p) >= BLOCK_LENGTH && Kernel::decode_block(p, out + values)) {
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

}  // namespace

#endif  // HALVEK_CONVERT_VALUE_BLOCKS_BODY_H_
