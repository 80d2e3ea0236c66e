// The AVX2 kernel of the block decoder and the text skipper: 32 characters a vector, one bit a
// place in a mask; the 32 digit places of a block gathered by two byte shuffles into one
// register, in the order of the values, and each pair of digits made one byte by a multiply-add.
#include <immintrin.h>

// POPCNT, which every AVX2 processor has, counts the bits of masks.
#define BLOCK_CODE __attribute__((target("avx2,popcnt")))
#include "convert/decode/value_blocks_loop.h"

namespace {

// A constant the compiler can no longer see through, so that it keeps the register over the
// loop instead of building the value again in every block.
BLOCK_CODE inline __m256i held(__m256i constant) {
  __asm__("" : "+x"(constant));
  return constant;
}

struct avx2_kernel {
  using chars = __m256i;
  using mask = uint32_t;
  using counts = __m256i;
  static constexpr size_t WIDTH = 32;
  static constexpr unsigned BITS_PER_PLACE = 1;
  // A block's marks are those of its 48 characters, three places a value: the mark place first.
  static constexpr unsigned MARK_BITS = 3;
  static constexpr size_t DIGIT_VECTORS = 1;

  // Each 16-character half of the characters 0-31 (`head`) and 16-47 (`tail`) of a block holds
  // whole digit pairs but for the pair of value 10 (places 31 and 32), split between the two. The
  // digits of values 0-7 go to the first half of a register, those of values 8-15 to the second,
  // first digit before second: values 0-4 and 8-9 and the first digit of value 10 from `head`,
  // values 5-7, the second digit of value 10 and values 11-15 from `tail`; -1 leaves a zero.
  const __m256i from_head =
      held(_mm256_setr_epi8(1, 2, 4, 5, 7, 8, 10, 11, 13, 14, -1, -1, -1, -1, -1, -1,  //
                            9, 10, 12, 13, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1));
  const __m256i from_tail =
      held(_mm256_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 1, 3, 4, 6, 7,  //
                            -1, -1, -1, -1, -1, 0, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15));
  const __m256i high_low = held(_mm256_set1_epi16(0x0110));
  const __m256i mark = held(_mm256_set1_epi8(VALUE_MARK));
  // CR in the first half and LF in the second: one compare against the 16 characters after a
  // block, loaded into both halves, finds both.
  const __m256i ends =
      held(_mm256_setr_epi8('\r', '\r', '\r', '\r', '\r', '\r', '\r', '\r', '\r', '\r', '\r', '\r',
                            '\r', '\r', '\r', '\r', '\n', '\n', '\n', '\n', '\n', '\n', '\n', '\n',
                            '\n', '\n', '\n', '\n', '\n', '\n', '\n', '\n'));

  BLOCK_CODE inline chars splat(uint8_t n) const {
    return _mm256_set1_epi8(static_cast<char>(n));
  }
  // An empty instruction that the compiler cannot see through.
  BLOCK_CODE inline chars hold(chars v) const {
    __asm__("" : "+x"(v));
    return v;
  }
  BLOCK_CODE inline chars load(const char* p) const {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  }
  BLOCK_CODE inline chars eq(chars a, chars b) const {
    return _mm256_cmpeq_epi8(a, b);
  }
  BLOCK_CODE inline chars le(chars a, chars b) const {
    return _mm256_cmpeq_epi8(_mm256_min_epu8(a, b), a);
  }
  BLOCK_CODE inline chars sub(chars a, chars b) const {
    return _mm256_sub_epi8(a, b);
  }
  BLOCK_CODE inline chars and_(chars a, chars b) const {
    return _mm256_and_si256(a, b);
  }
  BLOCK_CODE inline chars or_(chars a, chars b) const {
    return _mm256_or_si256(a, b);
  }
  BLOCK_CODE inline chars and_not(chars a, chars b) const {
    return _mm256_andnot_si256(b, a);
  }
  BLOCK_CODE inline mask to_mask(chars v) const {
    return static_cast<mask>(_mm256_movemask_epi8(v));
  }
  BLOCK_CODE inline bool any(chars v) const {
    return _mm256_testz_si256(v, v) == 0;
  }
  BLOCK_CODE inline bool all(chars v) const {
    return to_mask(v) == 0xFFFFFFFF;
  }
  BLOCK_CODE static inline size_t bit_count(uint64_t bits) {
    return static_cast<size_t>(__builtin_popcountll(bits));
  }

  BLOCK_CODE inline counts no_counts() const {
    return _mm256_setzero_si256();
  }
  // A set lane is -1 as a signed byte: taking it away counts one.
  BLOCK_CODE inline counts add_lanes(counts c, chars v) const {
    return _mm256_sub_epi8(c, v);
  }
  BLOCK_CODE inline uint64_t sum(counts c) const {
    const __m256i sums = _mm256_sad_epu8(c, _mm256_setzero_si256());
    const __m128i halves =
        _mm_add_epi64(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1));
    // The sums fit in the lowest 32 bits of their halves, which a 32-bit x86 can take out.
    return static_cast<uint64_t>(static_cast<uint32_t>(_mm_cvtsi128_si32(halves))) +
           static_cast<uint32_t>(_mm_extract_epi32(halves, 2));
  }

  struct block {
    chars digits[DIGIT_VECTORS];
    uint64_t marks;
    mask gap_marks;
    mask gap_crs;
    mask gap_lfs;
  };

  // Characters 0-31 give the marks of the block's first 32, characters 32-63 those of its last
  // 16 and of the 16 after it. Those 16 are loaded once more into both halves of a register: a
  // load, where moving them there would take a turn of the vector unit, which the loop keeps
  // busy.
  BLOCK_CODE inline block split_block(const char* p) const {
    const __m256i head = load(p);
    const __m256i tail = load(p + 16);
    const __m256i rest = load(p + 32);
    const uint64_t marks = to_mask(eq(head, mark)) | uint64_t{to_mask(eq(rest, mark))} << 32;
    const __m256i after =
        _mm256_castps_si256(_mm256_broadcast_ps(reinterpret_cast<const __m128*>(p + BLOCK_LENGTH)));
    const mask ends_after = to_mask(eq(after, ends));
    return {{or_(_mm256_shuffle_epi8(head, from_head), _mm256_shuffle_epi8(tail, from_tail))},
            marks,
            static_cast<mask>(marks >> BLOCK_LENGTH),
            ends_after & 0xFFFF,
            ends_after >> 16};
  }
  // 16 times the first digit plus the second, in one 16-bit lane for each value.
  BLOCK_CODE inline void store_bytes(const chars (&values)[DIGIT_VECTORS],
                                     unsigned char* out) const {
    const __m256i pairs = _mm256_maddubs_epi16(values[0], high_low);
    _mm_storeu_si128(
        reinterpret_cast<__m128i*>(out),
        _mm_packus_epi16(_mm256_castsi256_si128(pairs), _mm256_extracti128_si256(pairs, 1)));
  }
  // The first lane of each pair, set where both are.
  BLOCK_CODE inline chars value_lanes(const chars (&is_digit)[DIGIT_VECTORS]) const {
    return _mm256_and_si256(is_digit[0], _mm256_srli_epi16(is_digit[0], 8));
  }
};

}  // namespace

BLOCK_CODE void decode_value_blocks_avx2(const char* text, size_t length, unsigned char* out,
                                         block_run* run) {
  decode_blocks<avx2_kernel>(text, length, out, run);
}

BLOCK_CODE const char* skip_text_avx2(const char* from, const char* end, uint64_t* line_ends) {
  return skip_text<avx2_kernel>(from, end, line_ends);
}
