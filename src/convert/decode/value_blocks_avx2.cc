// The AVX2 kernel of the block decoder and the text skipper: 32 characters a vector, one bit a
// place in a mask; the 32 digit places of a block gathered by two byte shuffles into one
// register, in the order of the values, and each pair of digits made one byte by a multiply-add.
#include <immintrin.h>

// POPCNT, which every AVX2 processor has, counts the bits of masks.
#define BLOCK_CODE __attribute__((target("avx2,popcnt")))
#include "convert/decode/value_blocks_loop.h"

namespace {

struct avx2_kernel : byte_vectors<bytes<32>> {
  // One bit a place, as movemask gives them.
  using mask = uint32_t;
  static constexpr unsigned BITS_PER_PLACE = 1;
  // The marks of a block are found among all its 48 characters, three places a value, the mark
  // place first, and the digits gathered into one register.
  static constexpr unsigned MARK_BITS = 3;
  static constexpr size_t DIGIT_VECTORS = 1;

  // Each 16-character half of the characters 0-31 (`head`) and 16-47 (`tail`) of a block holds
  // whole digit pairs but for the pair of value 10 (places 31 and 32), split between the two. The
  // digits of values 0-7 go to the first half of a register, those of values 8-15 to the second,
  // first digit before second: values 0-4 and 8-9 and the first digit of value 10 from `head`,
  // values 5-7, the second digit of value 10 and values 11-15 from `tail`; -1 leaves a zero.
  const __m256i from_head =
      hold(_mm256_setr_epi8(1, 2, 4, 5, 7, 8, 10, 11, 13, 14, -1, -1, -1, -1, -1, -1,  //
                            9, 10, 12, 13, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1));
  const __m256i from_tail =
      hold(_mm256_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 1, 3, 4, 6, 7,  //
                            -1, -1, -1, -1, -1, 0, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15));
  const __m256i high_low = hold(_mm256_set1_epi16(0x0110));
  const chars mark = hold(splat(VALUE_MARK));
  // CR in the first half and LF in the second: one compare against the 16 characters after a
  // block, loaded into both halves, finds both.
  const chars ends =
      (chars)hold(_mm256_setr_epi8('\r', '\r', '\r', '\r', '\r', '\r', '\r', '\r', '\r', '\r', '\r',
                                   '\r', '\r', '\r', '\r', '\r', '\n', '\n', '\n', '\n', '\n', '\n',
                                   '\n', '\n', '\n', '\n', '\n', '\n', '\n', '\n', '\n', '\n'));

  BLOCK_CODE static inline mask to_mask(chars v) {
    return static_cast<mask>(_mm256_movemask_epi8((__m256i)v));
  }
  BLOCK_CODE static inline bool any(chars v) {
    return _mm256_testz_si256((__m256i)v, (__m256i)v) == 0;
  }
  BLOCK_CODE static inline bool all(chars v) {
    return to_mask(v) == 0xFFFFFFFF;
  }
  BLOCK_CODE static inline size_t bit_count(uint64_t bits) {
    return static_cast<size_t>(__builtin_popcountll(bits));
  }
  BLOCK_CODE static inline uint64_t sum(counts c) {
    const __m256i sums = _mm256_sad_epu8((__m256i)c, _mm256_setzero_si256());
    const __m128i halves =
        _mm_add_epi64(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1));
    // The sums fit in the lowest 32 bits of their halves, which a 32-bit x86 can take out.
    return static_cast<uint64_t>(static_cast<uint32_t>(_mm_cvtsi128_si32(halves))) +
           static_cast<uint32_t>(_mm_extract_epi32(halves, 2));
  }

  // The 32 digit places of a block, two a value in its order.
  using block = block_parts<chars, mask, DIGIT_VECTORS>;

  // Characters 0-31 give the marks of the block's first 32, characters 32-63 those of its last
  // 16 and of the 16 after it. Those 16 are loaded once more into both halves of a register: a
  // load, where moving them there would take a turn of the vector unit, which the loop keeps
  // busy.
  BLOCK_CODE inline block split_block(const char* p) const {
    const chars head = load(p);
    const chars tail = load(p + 16);
    const chars rest = load(p + 32);
    const uint64_t marks = to_mask(eq(head, mark)) | uint64_t{to_mask(eq(rest, mark))} << 32;
    const chars after =
        (chars)_mm256_broadcast_ps(reinterpret_cast<const __m128*>(p + BLOCK_LENGTH));
    const mask ends_after = to_mask(eq(after, ends));
    return {{(chars)_mm256_or_si256(_mm256_shuffle_epi8((__m256i)head, from_head),
                                    _mm256_shuffle_epi8((__m256i)tail, from_tail))},
            marks,
            static_cast<mask>(marks >> BLOCK_LENGTH),
            line_end_places(ends_after >> 16, (ends_after & 0xFFFF) << 1)};
  }
  // 16 times the first digit plus the second, in one 16-bit lane for each value.
  BLOCK_CODE inline void store_bytes(const chars (&values)[DIGIT_VECTORS],
                                     unsigned char* out) const {
    const __m256i pairs = _mm256_maddubs_epi16((__m256i)values[0], high_low);
    _mm_storeu_si128(
        reinterpret_cast<__m128i*>(out),
        _mm_packus_epi16(_mm256_castsi256_si128(pairs), _mm256_extracti128_si256(pairs, 1)));
  }
  // The first lane of each pair, set where both are.
  BLOCK_CODE inline chars value_lanes(const chars (&is_digit)[DIGIT_VECTORS]) const {
    return is_digit[0] & (chars)_mm256_srli_epi16((__m256i)is_digit[0], 8);
  }
};

}  // namespace

VALUE_BLOCK_PATH(avx2_kernel, avx2)
