// The AVX2 kernel of the block decoder and the text skipper: the 32 digit places of a block
// gathered by two byte shuffles into one register, in the order of the values, checked and turned
// into digit values all at once, and each pair of digits made one byte by a multiply-add.
#include <immintrin.h>

// POPCNT, which every AVX2 processor has, counts the line ends.
#define BLOCK_CODE __attribute__((target("avx2,popcnt")))
#include "convert/decode/value_blocks_loop.h"

namespace {

// A constant the compiler can no longer see through, so that it keeps the register over the
// loop instead of building the value again in every block.
BLOCK_CODE inline __m256i held(__m256i constant) {
  __asm__("" : "+x"(constant));
  return constant;
}

// The places of a block's characters; of those and the gap to the next line of a read-out, and
// the marks they hold in such a line.
constexpr uint64_t BLOCK_SPAN = (uint64_t{1} << BLOCK_LENGTH) - 1;
constexpr uint64_t READ_OUT_LINE_SPAN = BLOCK_SPAN | uint64_t{READ_OUT_GAP_MARKS} << BLOCK_LENGTH;
constexpr uint64_t READ_OUT_LINE_MARKS = BLOCK_MARK_PLACES | uint64_t{READ_OUT_NEXT_MARK}
                                                                 << BLOCK_LENGTH;

struct avx2_kernel : one_bit_masks {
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
  const __m256i zero_digit = held(_mm256_set1_epi8('0'));
  const __m256i nine = held(_mm256_set1_epi8(9));
  const __m256i a_digit = held(_mm256_set1_epi8('A'));
  const __m256i five = held(_mm256_set1_epi8(5));
  const __m256i ten = held(_mm256_set1_epi8(10));
  const __m256i high_low = held(_mm256_set1_epi16(0x0110));
  const __m256i mark = held(_mm256_set1_epi8(VALUE_MARK));
  const __m256i ends =
      held(_mm256_setr_epi8('\r', '\r', '\r', '\r', '\r', '\r', '\r', '\r', '\r', '\r', '\r', '\r',
                            '\r', '\r', '\r', '\r', '\n', '\n', '\n', '\n', '\n', '\n', '\n', '\n',
                            '\n', '\n', '\n', '\n', '\n', '\n', '\n', '\n'));

  // The 32 digit places of the block whose characters 0-31 are in `head` and 16-47 in `tail`.
  BLOCK_CODE inline __m256i digit_places(__m256i head, __m256i tail) const {
    return _mm256_or_si256(_mm256_shuffle_epi8(head, from_head),
                           _mm256_shuffle_epi8(tail, from_tail));
  }

  // Stores the sixteen bytes of the block whose digit places are `digits`, a character that is no
  // digit counting as 0. Returns all ones when every digit place holds a digit.
  BLOCK_CODE inline uint32_t store_bytes(__m256i digits, unsigned char* out) const {
    // Their values: "0"-"9" 0-9, "A"-"F" 10-15, anything else 0.
    const __m256i decimal = _mm256_sub_epi8(digits, zero_digit);
    const __m256i is_decimal = _mm256_cmpeq_epi8(_mm256_min_epu8(decimal, nine), decimal);
    const __m256i letter = _mm256_sub_epi8(digits, a_digit);
    const __m256i is_letter = _mm256_cmpeq_epi8(_mm256_min_epu8(letter, five), letter);
    const __m256i values =
        _mm256_or_si256(_mm256_and_si256(decimal, is_decimal),
                        _mm256_and_si256(_mm256_add_epi8(letter, ten), is_letter));
    // 16 times the first digit plus the second, in one 16-bit lane for each value.
    const __m256i pairs = _mm256_maddubs_epi16(values, high_low);
    _mm_storeu_si128(
        reinterpret_cast<__m128i*>(out),
        _mm_packus_epi16(_mm256_castsi256_si128(pairs), _mm256_extracti128_si256(pairs, 1)));
    return static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_or_si256(is_decimal, is_letter)));
  }

  // Bit i set for each of the 32 characters in `v` that is a mark.
  BLOCK_CODE inline uint32_t marks_in(__m256i v) const {
    return static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, mark)));
  }

  // The 32 digit places of a block, with bit i of `digits` set where place i holds a digit, bit
  // i of `marks` where character i of the block and the 16 after it is a mark, and those 16 in
  // both halves of `after`.
  struct block {
    __m256i digit_places;
    uint32_t digits;
    uint64_t marks;
    __m256i after;
  };

  BLOCK_CODE static inline size_t count(uint64_t m) {
    return static_cast<size_t>(__builtin_popcountll(m));
  }

  // Characters 0-31 give the marks of the block's first 32, characters 32-63 those of its last
  // 16 and of the 16 after it. Those 16 are loaded once more into both halves of a register: a
  // load, where moving them there would take a turn of the vector unit, which the loop keeps
  // busy.
  BLOCK_CODE inline block decode_block(const char* p, unsigned char* out) const {
    const __m256i head = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i tail = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 16));
    const __m256i rest = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
    block b;
    b.digit_places = digit_places(head, tail);
    b.digits = store_bytes(b.digit_places, out);
    b.marks = marks_in(head) | uint64_t{marks_in(rest)} << 32;
    b.after = _mm256_broadcastsi128_si256(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + BLOCK_LENGTH)));
    return b;
  }
  BLOCK_CODE inline mask after_marks(const block& b) const {
    return static_cast<mask>(b.marks >> BLOCK_LENGTH);
  }
  // Against CR in the first half and LF in the second: one compare, with a register the loop
  // holds.
  BLOCK_CODE inline mask after_line_ends(const block& b) const {
    const auto places =
        static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(b.after, ends)));
    return line_ends_of(places & 0xFFFF, places >> 16);
  }

  BLOCK_CODE inline bool marks_in_place(const block& b) const {
    return (b.marks & BLOCK_SPAN) == BLOCK_MARK_PLACES;
  }
  // The marks of the block and of the gap after it in one compare.
  BLOCK_CODE inline bool read_out_line(const block& b) const {
    return (b.marks & READ_OUT_LINE_SPAN) == READ_OUT_LINE_MARKS;
  }
  BLOCK_CODE inline bool all_digits(const block& b) const {
    return b.digits == 0xFFFFFFFF;
  }

  // The number itself.
  using damage_counts = size_t;
  static constexpr unsigned DAMAGE_ROOM = 0;

  // From the digits already checked, unless one of them is a line end, which ends its value
  // early.
  BLOCK_CODE inline bool readable(const char*, const block& b) const {
    return !holds_line_end(b.digit_places);
  }

  // Bit 2i, the first digit of value i, set for each value with a place that holds no digit.
  BLOCK_CODE static inline uint32_t damaged_values(const block& b) {
    const uint32_t not_digits = ~b.digits;
    return (not_digits | not_digits >> 1) & 0x55555555;
  }
  BLOCK_CODE inline size_t first_damaged(const block& b) const {
    return 3 * static_cast<size_t>(__builtin_ctz(damaged_values(b)) / 2);
  }
  BLOCK_CODE inline damage_counts no_damage() const {
    return 0;
  }
  BLOCK_CODE inline void add_damage(const block& b, damage_counts* counts) const {
    *counts += count(damaged_values(b));
  }
  BLOCK_CODE inline size_t damaged_in(damage_counts counts, size_t) const {
    return counts;
  }

  // Whether any of the 32 digit places in `digits` holds CR or LF: `ends` holds CR in the first
  // half and LF in the second, and the halves are compared once as they are and once swapped.
  BLOCK_CODE inline bool holds_line_end(__m256i digits) const {
    const __m256i swapped = _mm256_permute4x64_epi64(digits, 0x4E);
    const __m256i found =
        _mm256_or_si256(_mm256_cmpeq_epi8(digits, ends), _mm256_cmpeq_epi8(swapped, ends));
    return _mm256_testz_si256(found, found) == 0;
  }

  // Text with the character before each of its 32.
  struct text {
    __m256i chars;
    __m256i before;
  };
  using line_counts = __m256i;
  static constexpr size_t TEXT_VECTOR = 32;

  BLOCK_CODE inline text load_text(const char* p) const {
    return {_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)),
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p - 1))};
  }
  BLOCK_CODE inline bool holds_mark(const text (&t)[TEXT_STRETCH]) const {
    __m256i marks = _mm256_cmpeq_epi8(t[0].chars, mark);
    for (size_t i = 1; i < TEXT_STRETCH; ++i) {
      marks = _mm256_or_si256(marks, _mm256_cmpeq_epi8(t[i].chars, mark));
    }
    return _mm256_testz_si256(marks, marks) == 0;
  }
  // Each line end is -1 as a signed byte: taking it away counts one.
  BLOCK_CODE inline void add_line_ends(const text& t, line_counts* counts) const {
    *counts = _mm256_sub_epi8(*counts, text_line_end_lanes(t));
  }
  BLOCK_CODE inline mask text_marks(const text& t) const {
    return marks_in(t.chars);
  }
  BLOCK_CODE inline mask text_line_ends(const text& t) const {
    return static_cast<uint32_t>(_mm256_movemask_epi8(text_line_end_lanes(t)));
  }
  // The lanes of `t` that stand for a line end: each character that is LF or follows a CR.
  BLOCK_CODE inline __m256i text_line_end_lanes(const text& t) const {
    return _mm256_or_si256(_mm256_cmpeq_epi8(t.chars, _mm256_set1_epi8('\n')),
                           _mm256_cmpeq_epi8(t.before, _mm256_set1_epi8('\r')));
  }
  BLOCK_CODE inline line_counts no_line_ends() const {
    return _mm256_setzero_si256();
  }
  BLOCK_CODE inline uint64_t total(line_counts counts) const {
    const __m256i sums = _mm256_sad_epu8(counts, _mm256_setzero_si256());
    const __m128i halves =
        _mm_add_epi64(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1));
    // The sums fit in the lowest 32 bits of their halves, which a 32-bit x86 can take out.
    return static_cast<uint64_t>(static_cast<uint32_t>(_mm_cvtsi128_si32(halves))) +
           static_cast<uint32_t>(_mm_extract_epi32(halves, 2));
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
