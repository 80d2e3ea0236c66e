// Blocks of values with the Advanced SIMD (NEON) instructions of ARM processors, for AArch64 and
// 32-bit ARM alike: one de-interleaving load splits the 48 characters of a block into its marks,
// its first digits and its second digits, sixteen of each, so that each value is one lane. On
// 32-bit ARM this file alone is compiled for NEON, and the table of the paths takes it only where
// the processor has NEON: nothing here may be shared with the rest of the program.
#include <arm_neon.h>

#include <cstddef>
#include <cstdint>

#include "convert/decode/decode_paths.h"

namespace {

// Four bits set for each of the sixteen places in `places`, 4i to 4i + 3 for place i.
constexpr uint64_t nibbles_of(uint32_t places) {
  uint64_t nibbles = 0;
  for (int i = 0; i < 16; ++i) {
    if (places >> i & 1) nibbles |= uint64_t{0xF} << 4 * i;
  }
  return nibbles;
}

// The marks that the first 16 characters of a block hold, as lane_nibbles gives them.
constexpr uint64_t FIRST_MARKS = nibbles_of(BLOCK_MARK_PLACES & 0xFFFF);

// The sixteen lanes of `lanes`, each 0 or 0xFF, as four bits each of one number: bits 4i to
// 4i + 3 are lane i. NEON has no instruction that gathers one bit a lane; narrowing every 16-bit
// lane by four bits keeps half of each byte.
inline uint64_t lane_nibbles(uint8x16_t lanes) {
  const uint8x8_t narrowed = vshrn_n_u16(vreinterpretq_u16_u8(lanes), 4);
  return vget_lane_u64(vreinterpret_u64_u8(narrowed), 0);
}

// The number of lanes that lane_nibbles found set, added up byte by byte (32-bit ARM has no
// instruction that counts the bits of a number).
inline uint64_t lanes_in(uint64_t nibbles) {
  uint64_t ones = nibbles & 0x1111111111111111;
  ones = (ones + (ones >> 4)) & 0x0F0F0F0F0F0F0F0F;
  return (ones * 0x0101010101010101) >> 56;
}

// The place of the first lane that lane_nibbles found set; `nibbles` is not 0.
inline size_t first_lane(uint64_t nibbles) {
  return static_cast<size_t>(__builtin_ctzll(nibbles)) / 4;
}

// Whether every lane of `lanes`, each 0 or 0xFF, is set.
inline bool all_lanes(uint8x16_t lanes) {
  const uint8x8_t both = vand_u8(vget_low_u8(lanes), vget_high_u8(lanes));
  return vget_lane_u64(vreinterpret_u64_u8(both), 0) == ~uint64_t{0};
}

// The value of each character as a digit: "0"-"9" 0-9, "A"-"F" 10-15, anything else 0. The
// lanes of `*is_digit` are set where the character is a digit.
inline uint8x16_t digit_values(uint8x16_t chars, uint8x16_t* is_digit) {
  const uint8x16_t decimal = vsubq_u8(chars, vdupq_n_u8('0'));
  const uint8x16_t is_decimal = vcleq_u8(decimal, vdupq_n_u8(9));
  const uint8x16_t letter = vsubq_u8(chars, vdupq_n_u8('A'));
  const uint8x16_t is_letter = vcleq_u8(letter, vdupq_n_u8(5));
  *is_digit = vorrq_u8(is_decimal, is_letter);
  const uint8x16_t value = vbslq_u8(is_letter, vaddq_u8(letter, vdupq_n_u8(10)), decimal);
  return vandq_u8(value, *is_digit);
}

inline uint8x16x3_t load_block(const char* p) {
  return vld3q_u8(reinterpret_cast<const uint8_t*>(p));
}

// Stores at `out` the sixteen bytes of the block at `p`, a character that is no digit counting
// as 0, and returns whether the block is sixteen whole values: a mark at every third place and a
// digit in every other (so that there is no further mark).
inline bool decode_block(const char* p, unsigned char* out) {
  const uint8x16x3_t block = load_block(p);
  uint8x16_t high_is_digit;
  uint8x16_t low_is_digit;
  const uint8x16_t high = digit_values(block.val[1], &high_is_digit);
  const uint8x16_t low = digit_values(block.val[2], &low_is_digit);
  // The high digit shifted in above the low one, whose value is below 16.
  vst1q_u8(out, vsliq_n_u8(low, high, 4));
  const uint8x16_t marks = vceqq_u8(block.val[0], vdupq_n_u8(VALUE_MARK));
  return all_lanes(vandq_u8(marks, vandq_u8(high_is_digit, low_is_digit)));
}

// Whether the characters of `chars` hold a mark or a line end, either of which ends a value
// early in a digit place.
inline uint8x16_t value_breaks(uint8x16_t chars) {
  return vorrq_u8(vceqq_u8(chars, vdupq_n_u8(VALUE_MARK)),
                  vorrq_u8(vceqq_u8(chars, vdupq_n_u8('\r')), vceqq_u8(chars, vdupq_n_u8('\n'))));
}

// For a block at `p` that is not sixteen whole values: whether the plain rules still read it as
// sixteen values "=XY", its marks at every third place and nowhere else and no line end in a
// digit place to end a value early, with `*damaged` (as lane_nibbles gives it) the values with
// a digit place that holds no digit. Out of line: the loop over whole blocks keeps its registers.
__attribute__((noinline)) bool damaged_block_values(const char* p, uint64_t* damaged) {
  const uint8x16x3_t block = load_block(p);
  uint8x16_t high_is_digit;
  uint8x16_t low_is_digit;
  digit_values(block.val[1], &high_is_digit);
  digit_values(block.val[2], &low_is_digit);
  const uint8x16_t marks = vceqq_u8(block.val[0], vdupq_n_u8(VALUE_MARK));
  const uint8x16_t breaks = vorrq_u8(value_breaks(block.val[1]), value_breaks(block.val[2]));
  *damaged = lane_nibbles(vmvnq_u8(vandq_u8(high_is_digit, low_is_digit)));
  return all_lanes(vbicq_u8(marks, breaks));
}

}  // namespace

// The loop of value_blocks_body.h, written again for NEON.
void decode_value_blocks_neon(const char* text, size_t length, unsigned char* out, block_run* run) {
  const char* p = text;
  const char* const end = text + length;
  block_tally tally;
  while (static_cast<size_t>(end - p) >= BLOCK_LENGTH) {
    if (!decode_block(p, out + tally.values)) {
      uint64_t damaged_values = 0;
      // Text with a lone mark, the most common block that is not whole, ends the loop at once.
      const uint64_t first_marks = lane_nibbles(
          vceqq_u8(vld1q_u8(reinterpret_cast<const uint8_t*>(p)), vdupq_n_u8(VALUE_MARK)));
      if (first_marks != FIRST_MARKS || !damaged_block_values(p, &damaged_values)) break;
      if (tally.damaged == 0) {
        tally.first_damaged = static_cast<size_t>(p - text) + 3 * first_lane(damaged_values);
        tally.line_ends_before_damage = tally.line_ends;
      }
      tally.damaged += lanes_in(damaged_values);
    }
    tally.values += BLOCK_VALUES;
    p += BLOCK_LENGTH;
    // Outside a value only "=" matters: on to the next one if it is near (a line of a read-out
    // ends and the next one's address comes first).
    if (end - p < 16) break;
    const uint8x16_t next = vld1q_u8(reinterpret_cast<const uint8_t*>(p));
    const uint64_t marks = lane_nibbles(vceqq_u8(next, vdupq_n_u8(VALUE_MARK)));
    if (marks == 0) break;
    // The line ends before the mark: each CR, and each LF that follows no CR. The character
    // before `p` is the last of a block, never a CR, so an LF first is a line end of its own.
    const uint8x16_t crs = vceqq_u8(next, vdupq_n_u8('\r'));
    const uint8x16_t crs_before = vextq_u8(vdupq_n_u8(0), crs, 15);
    const uint8x16_t lfs_alone = vbicq_u8(vceqq_u8(next, vdupq_n_u8('\n')), crs_before);
    const uint64_t ends = lane_nibbles(vorrq_u8(crs, lfs_alone));
    tally.line_ends += lanes_in(ends & (marks - 1));
    p += first_lane(marks);
  }
  tally.give(static_cast<size_t>(p - text), run);
}
