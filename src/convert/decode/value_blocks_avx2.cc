// Blocks of values with AVX2: the 48 characters of a block in three 16-character parts, their
// digit pairs in one 32-character register and one 16-character register, and the bytes
// gathered with byte shuffles.
#include <immintrin.h>

// POPCNT, which every AVX2 processor has, counts the line ends.
#define BLOCK_CODE __attribute__((target("avx2,popcnt")))
#include "convert/decode/value_blocks_body.h"

namespace {

struct avx2_kernel {
  BLOCK_CODE static inline bool decode_block(const char* p, unsigned char* out) {
    // Where each byte of the block's value comes from: places 1, 4, ..., 13 of the first 16
    // characters go to bytes 0-4, places 16, ..., 31 (0, 3, ..., 15 of the second 16) to bytes
    // 5-10, places 34, ..., 46 (2, 5, ..., 14 of the last 16) to bytes 11-15; -1 leaves a zero.
    const __m256i from_head =
        _mm256_setr_epi8(1, 4, 7, 10, 13, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                         -1, -1, 0, 3, 6, 9, 12, 15, -1, -1, -1, -1, -1);
    const __m128i from_tail =
        _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 2, 5, 8, 11, 14);
    __m128i da;
    __m128i db;
    __m128i dc;
    const bool whole = whole_block_digits(p, &da, &db, &dc);
    // For each character i, 16 times its digit value plus that of character i + 1 (the one
    // after the block is never needed: place 47 is a second digit).
    const __m256i head_digits = _mm256_set_m128i(db, da);
    const __m256i head_next = _mm256_alignr_epi8(_mm256_set_m128i(dc, db), head_digits, 1);
    // Digit values are below 16, so shifting 16-bit lanes moves no bits between bytes.
    const __m256i head_pairs = _mm256_or_si256(_mm256_slli_epi16(head_digits, 4), head_next);
    const __m128i tail_pairs = _mm_or_si128(_mm_slli_epi16(dc, 4), _mm_srli_si128(dc, 1));
    const __m256i gathered = _mm256_shuffle_epi8(head_pairs, from_head);
    const __m128i bytes = _mm_or_si128(
        _mm_or_si128(_mm256_castsi256_si128(gathered), _mm256_extracti128_si256(gathered, 1)),
        _mm_shuffle_epi8(tail_pairs, from_tail));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), bytes);
    return whole;
  }

  // The 16 characters twice, against CR and against LF, in one comparison.
  BLOCK_CODE static inline void line_end_places(const char* p, __m128i, uint32_t* crs,
                                                uint32_t* lfs) {
    const __m256i twice =
        _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    const __m256i ends =
        _mm256_setr_epi8('\r', '\r', '\r', '\r', '\r', '\r', '\r', '\r', '\r', '\r', '\r', '\r',
                         '\r', '\r', '\r', '\r', '\n', '\n', '\n', '\n', '\n', '\n', '\n', '\n',
                         '\n', '\n', '\n', '\n', '\n', '\n', '\n', '\n');
    const auto places = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(twice, ends)));
    *crs = places & 0xFFFF;
    *lfs = places >> 16;
  }

  BLOCK_CODE static inline uint64_t count_bits(uint64_t bits) {
    return static_cast<uint64_t>(__builtin_popcountll(bits));
  }
};

}  // namespace

BLOCK_CODE void decode_value_blocks_avx2(const char* text, size_t length, unsigned char* out,
                                         block_run* run) {
  decode_blocks<avx2_kernel>(text, length, out, run);
}
