// Blocks of values with AVX2: the first 32 characters of a block in one register, the last 16
// in another, and the bytes gathered with byte shuffles. The functions carry their instruction
// set themselves, so that the rest of the program keeps the baseline of its build.
#include <immintrin.h>

#include <cstdint>

#include "convert/value_blocks.h"

#define AVX2_CODE __attribute__((target("avx2")))

namespace {

// Bit i set for each character i of the block that is `ch`; `head` holds characters 0-31,
// `tail` 32-47.
AVX2_CODE inline uint64_t places_of(__m256i head, __m128i tail, char ch) {
  const uint32_t in_head =
      static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(head, _mm256_set1_epi8(ch))));
  const uint32_t in_tail =
      static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(tail, _mm_set1_epi8(ch))));
  return in_head | static_cast<uint64_t>(in_tail) << 32;
}

// The value of each character as a digit: "0"-"9" 0-9, "A"-"F" 10-15, anything else 0.
AVX2_CODE inline __m256i digit_values(__m256i chars) {
  const __m256i decimal = _mm256_sub_epi8(chars, _mm256_set1_epi8('0'));
  const __m256i is_decimal =
      _mm256_cmpeq_epi8(_mm256_min_epu8(decimal, _mm256_set1_epi8(9)), decimal);
  const __m256i letter = _mm256_sub_epi8(chars, _mm256_set1_epi8('A'));
  const __m256i is_letter = _mm256_cmpeq_epi8(_mm256_min_epu8(letter, _mm256_set1_epi8(5)), letter);
  return _mm256_or_si256(
      _mm256_and_si256(decimal, is_decimal),
      _mm256_and_si256(_mm256_add_epi8(letter, _mm256_set1_epi8(10)), is_letter));
}

AVX2_CODE inline __m128i digit_values(__m128i chars) {
  const __m128i decimal = _mm_sub_epi8(chars, _mm_set1_epi8('0'));
  const __m128i is_decimal = _mm_cmpeq_epi8(_mm_min_epu8(decimal, _mm_set1_epi8(9)), decimal);
  const __m128i letter = _mm_sub_epi8(chars, _mm_set1_epi8('A'));
  const __m128i is_letter = _mm_cmpeq_epi8(_mm_min_epu8(letter, _mm_set1_epi8(5)), letter);
  return _mm_or_si128(_mm_and_si128(decimal, is_decimal),
                      _mm_and_si128(_mm_add_epi8(letter, _mm_set1_epi8(10)), is_letter));
}

}  // namespace

AVX2_CODE size_t decode_value_blocks_avx2(const char* text, size_t length, unsigned char* out,
                                          size_t* taken) {
  // Where each byte of the block's value comes from: places 1, 4, ..., 13 of the first 16
  // characters go to bytes 0-4, places 16, ..., 31 (0, 3, ..., 15 of the second 16) to bytes
  // 5-10, places 34, ..., 46 (2, 5, ..., 14 of the last 16) to bytes 11-15; -1 leaves a zero.
  const __m256i from_head =
      _mm256_setr_epi8(1, 4, 7, 10, 13, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                       -1, 0, 3, 6, 9, 12, 15, -1, -1, -1, -1, -1);
  const __m128i from_tail =
      _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 2, 5, 8, 11, 14);
  const char* p = text;
  const char* const end = text + length;
  size_t values = 0;
  while (static_cast<size_t>(end - p) >= BLOCK_READ_LENGTH) {
    const __m256i head = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m128i tail = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32));
    const uint64_t line_ends = places_of(head, tail, '\n') | places_of(head, tail, '\r');
    if (places_of(head, tail, VALUE_MARK) != BLOCK_MARK_PLACES ||
        (line_ends & BLOCK_HIGH_PLACES) != 0) {
      break;
    }
    // For each character i, 16 times its digit value plus that of character i + 1 (the one
    // after the block is never needed: place 47 is a second digit).
    const __m256i head_digits = digit_values(head);
    const __m128i tail_digits = digit_values(tail);
    const __m256i head_next = _mm256_alignr_epi8(
        _mm256_permute2x128_si256(head_digits, _mm256_castsi128_si256(tail_digits), 0x21),
        head_digits, 1);
    // Digit values are below 16, so shifting 16-bit lanes moves no bits between bytes.
    const __m256i head_pairs = _mm256_or_si256(_mm256_slli_epi16(head_digits, 4), head_next);
    const __m128i tail_pairs =
        _mm_or_si128(_mm_slli_epi16(tail_digits, 4), _mm_srli_si128(tail_digits, 1));
    const __m256i gathered = _mm256_shuffle_epi8(head_pairs, from_head);
    const __m128i bytes = _mm_or_si128(
        _mm_or_si128(_mm256_castsi256_si128(gathered), _mm256_extracti128_si256(gathered, 1)),
        _mm_shuffle_epi8(tail_pairs, from_tail));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + values), bytes);
    values += BLOCK_VALUES;
    p += BLOCK_LENGTH;

    // Outside a value only "=" matters: on to the next one if it is near (a line of a read-out
    // ends and the next one's address comes first).
    if (end - p < 16) break;
    const uint32_t marks = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), _mm_set1_epi8(VALUE_MARK))));
    if (marks == 0) break;
    p += __builtin_ctz(marks);
  }
  *taken = static_cast<size_t>(p - text);
  return values;
}
