// The NEON kernel of the block decoder and the text skipper, the Advanced SIMD instructions of
// ARM processors, for AArch64 and 32-bit ARM alike: 16 characters a vector, four bits a place in
// a mask; one de-interleaving load splits the 48 characters of a block into its marks, its first
// digits and its second digits, sixteen of each, so that each value is one lane. On 32-bit ARM
// this file alone is compiled for NEON, and the table of the paths takes it only where the
// processor has NEON: nothing here may be shared with the rest of the program.
#include <arm_neon.h>

#include <cstddef>
#include <cstdint>

// The whole file is built for NEON: its functions need no attribute of their own.
#define BLOCK_CODE
#include "convert/decode/value_blocks_loop.h"

namespace {

struct neon_kernel : byte_vectors<uint8x16_t> {
  using mask = uint64_t;
  // NEON has no instruction that gathers one bit a lane; narrowing every 16-bit lane by four bits
  // keeps half of each byte.
  static constexpr unsigned BITS_PER_PLACE = 4;
  static constexpr size_t DIGIT_VECTORS = 2;

  mask to_mask(chars v) const {
    const uint8x8_t narrowed = vshrn_n_u16(vreinterpretq_u16_u8(v), 4);
    return vget_lane_u64(vreinterpret_u64_u8(narrowed), 0);
  }

#if defined(__aarch64__)
  bool any(chars v) const {
    return vmaxvq_u32(vreinterpretq_u32_u8(v)) != 0;
  }
  bool all(chars v) const {
    return vminvq_u32(vreinterpretq_u32_u8(v)) == ~uint32_t{0};
  }
  static size_t bit_count(uint64_t bits) {
    return static_cast<size_t>(__builtin_popcountll(bits));
  }
  uint64_t sum(counts c) const {
    return vaddlvq_u8(c);
  }
#else
  // 32-bit ARM has no reduction across a whole vector: the lanes halved twice by pairs into 32
  // bits, which one move takes out of the vector unit.
  bool any(chars v) const {
    const uint8x8_t either = vorr_u8(vget_low_u8(v), vget_high_u8(v));
    return vget_lane_u32(vreinterpret_u32_u8(vpmax_u8(either, either)), 0) != 0;
  }
  bool all(chars v) const {
    const uint8x8_t both = vand_u8(vget_low_u8(v), vget_high_u8(v));
    return vget_lane_u32(vreinterpret_u32_u8(vpmin_u8(both, both)), 0) == ~uint32_t{0};
  }
  // 32-bit ARM has no instruction that counts the bits of a number.
  static size_t bit_count(uint64_t bits) {
    return bits_in_word(bits);
  }
  uint64_t sum(counts c) const {
    const uint64x2_t sums = vpaddlq_u32(vpaddlq_u16(vpaddlq_u8(c)));
    return vgetq_lane_u64(sums, 0) + vgetq_lane_u64(sums, 1);
  }
#endif

  // The first digits of the 16 values, then the second ones.
  using block = block_parts<chars, mask, DIGIT_VECTORS, chars>;

  block split_block(const char* p) const {
    const uint8x16x3_t parts = vld3q_u8(reinterpret_cast<const uint8_t*>(p));
    const chars after = load(p + BLOCK_LENGTH);
    return {
        {parts.val[1], parts.val[2]},
        eq(parts.val[0], splat(VALUE_MARK)),
        to_mask(eq(after, splat(VALUE_MARK))),
        // Each CR's lane moved on to the lane after it, the first lane given none.
        to_mask(line_end_places(eq(after, splat(LINE_FEED)),
                                vextq_u8(vdupq_n_u8(0), eq(after, splat(CARRIAGE_RETURN)), 15)))};
  }
  // The first digit shifted in above the second one, whose value is below 16.
  void store_bytes(const chars (&values)[DIGIT_VECTORS], unsigned char* out) const {
    vst1q_u8(out, vsliq_n_u8(values[1], values[0], 4));
  }
  chars value_lanes(const chars (&is_digit)[DIGIT_VECTORS]) const {
    return vandq_u8(is_digit[0], is_digit[1]);
  }
};

}  // namespace

VALUE_BLOCK_PATH(neon_kernel, neon)
