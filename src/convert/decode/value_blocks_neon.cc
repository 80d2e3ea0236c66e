// The NEON kernel of the block decoder and the text skipper, the Advanced SIMD instructions of
// ARM processors, for AArch64 and 32-bit ARM alike: one de-interleaving load splits the 48
// characters of a block into its marks, its first digits and its second digits, sixteen of each,
// so that each value is one lane. On 32-bit ARM this file alone is compiled for NEON, and the
// table of the paths takes it only where the processor has NEON: nothing here may be shared with
// the rest of the program.
#include <arm_neon.h>

#include <cstddef>
#include <cstdint>

// The whole file is built for NEON: its functions need no attribute of their own.
#define BLOCK_CODE
#include "convert/decode/value_blocks_loop.h"

namespace {

// Four bits set for each of the sixteen places in `places`, 4i to 4i + 3 for place i.
constexpr uint64_t nibbles_of(uint32_t places) {
  uint64_t nibbles = 0;
  for (int i = 0; i < 16; ++i) {
    if (places >> i & 1) nibbles |= uint64_t{0xF} << 4 * i;
  }
  return nibbles;
}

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

#if defined(__aarch64__)

// The marks and line ends among the 64 characters from LF on, which hold them all.
constexpr uint8_t BREAKS_FROM = '\n';
struct break_table {
  uint8_t lanes[64];
};
constexpr break_table make_break_table() {
  static_assert(VALUE_MARK - BREAKS_FROM < 64 && '\r' - BREAKS_FROM < 64, "the table holds them");
  break_table table = {};
  table.lanes['\n' - BREAKS_FROM] = 0xFF;
  table.lanes['\r' - BREAKS_FROM] = 0xFF;
  table.lanes[VALUE_MARK - BREAKS_FROM] = 0xFF;
  return table;
}
constexpr break_table BREAKS = make_break_table();

// The lanes of characters that hold a mark or a line end, either of which ends a value early in
// a digit place: one look-up in a table of four registers, where a compare for each would take
// three and their union.
struct value_breaks {
  const uint8x16x4_t table = vld1q_u8_x4(BREAKS.lanes);

  uint8x16_t in(uint8x16_t chars) const {
    return vqtbl4q_u8(table, vsubq_u8(chars, vdupq_n_u8(BREAKS_FROM)));
  }
};

// The sum of the lanes of `counts`.
inline uint64_t lanes_sum(uint8x16_t counts) {
  return vaddlvq_u8(counts);
}

// Whether any lane of `lanes`, each 0 or 0xFF, is set.
inline bool any_lane(uint8x16_t lanes) {
  return vmaxvq_u32(vreinterpretq_u32_u8(lanes)) != 0;
}

// Whether every lane of `lanes`, each 0 or 0xFF, is set.
inline bool all_lanes(uint8x16_t lanes) {
  return vminvq_u32(vreinterpretq_u32_u8(lanes)) == ~uint32_t{0};
}

#else

// 32-bit ARM has no look-up in 64 lanes: two compares, the mark and every character up to CR,
// LF among them. The others, control characters such as a tab, are no digit either, so a block
// with one in a digit place is damaged all the same, and the plain rules take it as they take a
// block with a line end.
struct value_breaks {
  uint8x16_t in(uint8x16_t chars) const {
    return vorrq_u8(vceqq_u8(chars, vdupq_n_u8(VALUE_MARK)), vcleq_u8(chars, vdupq_n_u8('\r')));
  }
};

inline uint64_t lanes_sum(uint8x16_t counts) {
  const uint64x2_t sums = vpaddlq_u32(vpaddlq_u16(vpaddlq_u8(counts)));
  return vgetq_lane_u64(sums, 0) + vgetq_lane_u64(sums, 1);
}

// The lanes halved twice by pairs into 32 bits, which one move takes out of the vector unit.
inline bool any_lane(uint8x16_t lanes) {
  const uint8x8_t either = vorr_u8(vget_low_u8(lanes), vget_high_u8(lanes));
  return vget_lane_u32(vreinterpret_u32_u8(vpmax_u8(either, either)), 0) != 0;
}

inline bool all_lanes(uint8x16_t lanes) {
  const uint8x8_t both = vand_u8(vget_low_u8(lanes), vget_high_u8(lanes));
  return vget_lane_u32(vreinterpret_u32_u8(vpmin_u8(both, both)), 0) == ~uint32_t{0};
}

#endif

// The lanes of the 16 characters after a block in a read-out: those up to the next line's first
// mark and that mark's, and the mark's alone.
struct gap_lanes {
  uint8_t up_to_mark[16];
  uint8_t mark[16];
};
constexpr gap_lanes make_gap_lanes() {
  gap_lanes lanes = {};
  for (size_t i = 0; i <= READ_OUT_GAP; ++i) lanes.up_to_mark[i] = 0xFF;
  lanes.mark[READ_OUT_GAP] = 0xFF;
  return lanes;
}
constexpr gap_lanes GAP = make_gap_lanes();

struct neon_kernel {
  const value_breaks breaks{};
  const uint8x16_t gap = vld1q_u8(GAP.up_to_mark);
  const uint8x16_t next_mark = vld1q_u8(GAP.mark);

  using mask = uint64_t;  // four bits for each place, as lane_nibbles gives them
  using chars = uint8x16_t;

  // The lanes of a block that hold a mark in its mark places and those of values with both
  // digits, and the 16 characters after the block.
  struct block {
    uint8x16_t marks;
    uint8x16_t whole_values;
    uint8x16_t after;
  };

  static constexpr mask places(uint32_t bits) {
    return nibbles_of(bits);
  }
  static size_t count(mask m) {
    return static_cast<size_t>(lanes_in(m));
  }
  static size_t first(mask m) {
    return first_lane(m);
  }
  static mask before(mask m) {
    return ~m & (m - 1);
  }

  chars load(const char* p) const {
    return vld1q_u8(reinterpret_cast<const uint8_t*>(p));
  }
  mask marks(chars c) const {
    return lane_nibbles(vceqq_u8(c, vdupq_n_u8(VALUE_MARK)));
  }
  mask line_ends(chars c) const {
    const uint8x16_t crs = vceqq_u8(c, vdupq_n_u8('\r'));
    const uint8x16_t crs_before = vextq_u8(vdupq_n_u8(0), crs, 15);
    const uint8x16_t lfs_alone = vbicq_u8(vceqq_u8(c, vdupq_n_u8('\n')), crs_before);
    return lane_nibbles(vorrq_u8(crs, lfs_alone));
  }

  block decode_block(const char* p, unsigned char* out) const {
    const uint8x16x3_t parts = vld3q_u8(reinterpret_cast<const uint8_t*>(p));
    uint8x16_t high_is_digit;
    uint8x16_t low_is_digit;
    const uint8x16_t high = digit_values(parts.val[1], &high_is_digit);
    const uint8x16_t low = digit_values(parts.val[2], &low_is_digit);
    // The high digit shifted in above the low one, whose value is below 16.
    vst1q_u8(out, vsliq_n_u8(low, high, 4));
    return {vceqq_u8(parts.val[0], vdupq_n_u8(VALUE_MARK)), vandq_u8(high_is_digit, low_is_digit),
            load(p + BLOCK_LENGTH)};
  }
  mask after_marks(const block& b) const {
    return marks(b.after);
  }
  mask after_line_ends(const block& b) const {
    return line_ends(b.after);
  }

  // Only the mark places: a mark in a digit place is left to readable().
  bool marks_in_place(const block& b) const {
    return all_lanes(b.marks);
  }
  bool read_out_line(const block& b) const {
    return static_cast<uint32_t>(line_faults(b)) == 0;
  }
  bool all_digits(const block& b) const {
    return line_faults(b) >> 32 == 0;
  }
  // The loop asks read_out_line(), then all_digits(): both from one reduction, its first half 0
  // when the marks of the block and of the gap after it are in place, its second when every
  // digit place holds a digit.
  uint64_t line_faults(const block& b) const {
    const uint8x16_t gap_marks = vceqq_u8(b.after, vdupq_n_u8(VALUE_MARK));
    const uint8x16_t not_line = vornq_u8(vandq_u8(veorq_u8(gap_marks, next_mark), gap), b.marks);
    const uint8x8_t not_whole =
        vmvn_u8(vand_u8(vget_low_u8(b.whole_values), vget_high_u8(b.whole_values)));
    const uint8x8_t faults =
        vpmax_u8(vorr_u8(vget_low_u8(not_line), vget_high_u8(not_line)), not_whole);
    return vget_lane_u64(vreinterpret_u64_u8(faults), 0);
  }

  // In each lane, the whole values of that place in the blocks counted.
  using damage_counts = uint8x16_t;
  static constexpr unsigned DAMAGE_ROOM = 255;

  // A mark or a line end in a digit place ends a value early. The digits are loaded again: the
  // loop over whole blocks keeps its registers.
  bool readable(const char* p, const block&) const {
    const uint8x16x3_t parts = vld3q_u8(reinterpret_cast<const uint8_t*>(p));
    return !any_lane(vorrq_u8(breaks.in(parts.val[1]), breaks.in(parts.val[2])));
  }
  size_t first_damaged(const block& b) const {
    return 3 * first_lane(lane_nibbles(vmvnq_u8(b.whole_values)));
  }
  damage_counts no_damage() const {
    return vdupq_n_u8(0);
  }
  // A lane of whole values is -1 as a signed byte: taking it away counts one.
  void add_damage(const block& b, damage_counts* counts) const {
    *counts = vsubq_u8(*counts, b.whole_values);
  }
  size_t damaged_in(damage_counts counts, size_t blocks) const {
    return BLOCK_VALUES * blocks - static_cast<size_t>(lanes_sum(counts));
  }

  // Text with the character before each of its 16.
  struct text {
    uint8x16_t chars;
    uint8x16_t before;
  };
  using line_counts = uint8x16_t;
  static constexpr size_t TEXT_VECTOR = 16;

  text load_text(const char* p) const {
    return {load(p), load(p - 1)};
  }
  bool holds_mark(const text (&t)[TEXT_STRETCH]) const {
    const uint8x16_t mark = vdupq_n_u8(VALUE_MARK);
    uint8x16_t marks = vceqq_u8(t[0].chars, mark);
    for (size_t i = 1; i < TEXT_STRETCH; ++i) marks = vorrq_u8(marks, vceqq_u8(t[i].chars, mark));
    return any_lane(marks);
  }
  // Each line end is -1 as a signed byte: taking it away counts one.
  void add_line_ends(const text& t, line_counts* counts) const {
    *counts = vsubq_u8(*counts, text_line_end_lanes(t));
  }
  mask text_marks(const text& t) const {
    return marks(t.chars);
  }
  mask text_line_ends(const text& t) const {
    return lane_nibbles(text_line_end_lanes(t));
  }
  // The lanes of `t` that stand for a line end: each character that is LF or follows a CR.
  uint8x16_t text_line_end_lanes(const text& t) const {
    return vorrq_u8(vceqq_u8(t.chars, vdupq_n_u8('\n')), vceqq_u8(t.before, vdupq_n_u8('\r')));
  }
  line_counts no_line_ends() const {
    return vdupq_n_u8(0);
  }
  uint64_t total(line_counts counts) const {
    return lanes_sum(counts);
  }
};

}  // namespace

void decode_value_blocks_neon(const char* text, size_t length, unsigned char* out, block_run* run) {
  decode_blocks<neon_kernel>(text, length, out, run);
}

const char* skip_text_neon(const char* from, const char* end, uint64_t* line_ends) {
  return skip_text<neon_kernel>(from, end, line_ends);
}
