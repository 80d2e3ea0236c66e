// The block decoder and the text skipper, written once over the basic operations of an
// instruction set (a kernel): the kernel brings loads, compares, masks and lane sums, and the
// gathering of a block's digits, and this header holds every rule of the log that they serve —
// a block and its values, the read-out line and its gap, the damage and its first place, the
// text skip with its line count, the last block's copy. Each kernel file (value_blocks_sse2.cc,
// value_blocks_avx2.cc, value_blocks_neon.cc) includes this header after its instruction set's
// own and a definition of BLOCK_CODE, the attribute its functions take (the target of its
// instruction set on x86, none on ARM, where the file is built for NEON as a whole), and makes
// its decoders from decode_blocks and skip_text. What a kernel must provide is listed, and
// checked when they are made, by check_kernel below.
//
// Everything here has internal linkage, so that each kernel file has its own copy, made of its
// own instructions: on 32-bit ARM only the NEON file is built for NEON, and a function that the
// linker could take from it for the rest of the program would stop a processor without NEON.
#ifndef HALVEK_CONVERT_DECODE_VALUE_BLOCKS_LOOP_H_
#define HALVEK_CONVERT_DECODE_VALUE_BLOCKS_LOOP_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

#include "convert/decode/decode_paths.h"
#include "convert/decode/line_ends.h"

namespace {

// The bits set in `bits`, for an instruction set without an instruction that counts them.
BLOCK_CODE inline size_t bits_in_word(uint64_t bits) {
  bits -= bits >> 1 & 0x5555555555555555;
  bits = (bits & 0x3333333333333333) + (bits >> 2 & 0x3333333333333333);
  bits = (bits + (bits >> 4)) & 0x0F0F0F0F0F0F0F0F;
  return static_cast<size_t>((bits * 0x0101010101010101) >> 56);
}

// How an asm statement names a vector register that it reads and writes.
#if defined(__aarch64__) || defined(__arm__)
#define VECTOR_REGISTER "+w"
#else
#define VECTOR_REGISTER "+x"
#endif

// The basic operations that GCC and Clang give every vector of bytes alike, through their vector
// extensions (a compare gives all ones in each lane where it holds): a kernel derives from this
// with its vector type and adds what its instruction set does its own way. Each is one
// instruction of that set, or two where it has no unsigned compare (x86: a minimum and an equal).
template <typename V>
struct byte_vectors {
  using chars = V;
  using counts = V;
  static constexpr size_t WIDTH = sizeof(V);

  BLOCK_CODE static inline V splat(uint8_t n) {
    return V{} + n;
  }
  // v, through an empty instruction that the compiler cannot see through, so that it keeps a
  // constant in its register over a loop instead of building it again each time round; of this
  // vector type, or of one of the instruction set's own.
  template <typename W = V>
  BLOCK_CODE static inline W hold(W v) {
    __asm__("" : VECTOR_REGISTER(v));
    return v;
  }
  BLOCK_CODE static inline V load(const char* p) {
    V v;
    std::memcpy(&v, p, sizeof v);
    return v;
  }
  BLOCK_CODE static inline V eq(V a, V b) {
    return (V)(a == b);
  }
  BLOCK_CODE static inline V le(V a, V b) {
    return (V)(a <= b);
  }
  BLOCK_CODE static inline V sub(V a, V b) {
    return a - b;
  }
  BLOCK_CODE static inline V and_(V a, V b) {
    return a & b;
  }
  BLOCK_CODE static inline V or_(V a, V b) {
    return a | b;
  }
  BLOCK_CODE static inline V and_not(V a, V b) {
    return a & ~b;
  }
  BLOCK_CODE static inline V no_counts() {
    return V{};
  }
  // A set lane is 255, one less than 256: taking it away counts one.
  BLOCK_CODE static inline V add_lanes(V counts, V lanes) {
    return counts - lanes;
  }
};

// A vector of N bytes, for the instruction sets whose intrinsics take GCC's own vector types.
template <size_t N>
struct bytes_of {
  typedef unsigned char type __attribute__((vector_size(N)));
};
template <size_t N>
using bytes = typename bytes_of<N>::type;

// What a kernel's split_block gives of a block: the fields that check_kernel asks for.
template <typename Chars, typename Mask, size_t DIGIT_VECTORS, typename Marks = uint64_t>
struct block_parts {
  Chars digits[DIGIT_VECTORS];
  Marks marks;
  Mask gap_marks;
  Mask gap_line_ends;
};

// What a kernel K provides. Each line is checked at compile time: a kernel that lacks one fails
// to build with the member's name and what it is for.
//
// Vectors: `chars`, WIDTH characters (16, 32 or 64) in one register or a fixed group of them.
//   splat(n), load(p)      n in every lane; the WIDTH characters at p
//   hold(v)                v, as a value the compiler keeps in a register over a loop instead of
//                          building it again each time round
//   eq(a, b), le(a, b)     lanes where a equals b; where a is at most b, unsigned
//   sub(a, b), and_(a, b), or_(a, b), and_not(a, b)
//                          lane by lane; and_not is a and not b
//   any(v), all(v)         whether any lane of v, or every lane, is set (each lane 0 or all ones)
// Masks: `mask`, an unsigned number that holds a bit pattern for each of WIDTH places,
//   BITS_PER_PLACE bits a place (x86 one, as movemask gives them; NEON four, as narrowing
//   gives them); bit_count(n), the bits set in n.
//   to_mask(v)             the places of the lanes of v that are set, all bits of each place
// Lane sums: `counts`, a count in each lane, up to 255.
//   no_counts(), add_lanes(c, v), sum(c)
//                          counts of 0; one more in each lane that v sets; the sum of all lanes
// The block, 48 characters at p and the 16 after it: split_block(p) gives a `block` with
//   digits[DIGIT_VECTORS]  every digit place of the block, in the kernel's order
//   marks                  where the mark place of each of the block's 16 values holds a mark:
//                          lanes of a compare, one a value, or a number with a bit pattern of
//                          MARK_BITS bits a value, the lowest set for such a value
//   gap_marks, gap_line_ends
//                          masks of the 16 characters after the block: its marks, and where a
//                          line end is counted (line_end_places, each kernel in the form that
//                          costs it least; the character before them is the block's last digit
//                          place, which holds no CR in a block that the loop takes)
//   store_bytes(values, out)
//                          stores the 16 bytes of the block whose digit places hold `values`,
//                          each below 16, in the order of `digits`
//   value_lanes(is_digit)  of the lanes of `digits`, those set for each value whose two digit
//                          places are both set: one lane a value, value i at lane i * WIDTH / 16,
//                          and every other lane 0 (the damage is counted over all lanes)
#define KERNEL_HAS(member, ...)                    \
  template <typename K, typename = void>           \
  struct kernel_has_##member : std::false_type {}; \
  template <typename K>                            \
  struct kernel_has_##member<K, decltype(void(__VA_ARGS__))> : std::true_type {};
#define KERNEL_ (std::declval<const K&>())
// Values of the kernel's types in the checks, taken through pointers: a vector type as a template
// argument loses its attributes.
#define CHARS_ (*static_cast<typename K::chars*>(nullptr))
#define COUNTS_ (*static_cast<typename K::counts*>(nullptr))
#define BLOCK_ (*static_cast<typename K::block*>(nullptr))
#define DIGITS_ (*static_cast<const typename K::chars(*)[K::DIGIT_VECTORS]>(nullptr))
KERNEL_HAS(chars, static_cast<typename K::chars*>(nullptr))
KERNEL_HAS(WIDTH, size_t{K::WIDTH})
KERNEL_HAS(mask, static_cast<typename K::mask*>(nullptr))
KERNEL_HAS(BITS_PER_PLACE, unsigned{K::BITS_PER_PLACE})
KERNEL_HAS(MARK_BITS, unsigned{K::MARK_BITS})
KERNEL_HAS(DIGIT_VECTORS, size_t{K::DIGIT_VECTORS})
KERNEL_HAS(counts, static_cast<typename K::counts*>(nullptr))
KERNEL_HAS(block, static_cast<typename K::block*>(nullptr))
KERNEL_HAS(splat, KERNEL_.splat(uint8_t{0}))
KERNEL_HAS(load, KERNEL_.load(static_cast<const char*>(nullptr)))
KERNEL_HAS(hold, KERNEL_.hold(CHARS_))
KERNEL_HAS(eq, KERNEL_.eq(CHARS_, CHARS_))
KERNEL_HAS(le, KERNEL_.le(CHARS_, CHARS_))
KERNEL_HAS(sub, KERNEL_.sub(CHARS_, CHARS_))
KERNEL_HAS(and_, KERNEL_.and_(CHARS_, CHARS_))
KERNEL_HAS(or_, KERNEL_.or_(CHARS_, CHARS_))
KERNEL_HAS(and_not, KERNEL_.and_not(CHARS_, CHARS_))
KERNEL_HAS(any, bool{KERNEL_.any(CHARS_)})
KERNEL_HAS(all, bool{KERNEL_.all(CHARS_)})
KERNEL_HAS(to_mask, KERNEL_.to_mask(CHARS_))
KERNEL_HAS(bit_count, size_t{K::bit_count(uint64_t{0})})
KERNEL_HAS(no_counts, KERNEL_.no_counts())
KERNEL_HAS(add_lanes, KERNEL_.add_lanes(COUNTS_, CHARS_))
KERNEL_HAS(sum, uint64_t{KERNEL_.sum(COUNTS_)})
KERNEL_HAS(split_block, KERNEL_.split_block(static_cast<const char*>(nullptr)))
KERNEL_HAS(store_bytes, KERNEL_.store_bytes(DIGITS_, static_cast<unsigned char*>(nullptr)))
KERNEL_HAS(value_lanes, KERNEL_.value_lanes(DIGITS_))
KERNEL_HAS(block_fields, (BLOCK_.digits[0], BLOCK_.marks, BLOCK_.gap_marks | BLOCK_.gap_line_ends))
// Whether the block gives its marks as lanes rather than as a number.
template <typename K, typename = void>
struct kernel_marks_lanes : std::false_type {};
template <typename K>
struct kernel_marks_lanes<
    K, std::enable_if_t<std::is_same<decltype(BLOCK_.marks), typename K::chars>::value>>
    : std::true_type {};
#undef DIGITS_
#undef BLOCK_
#undef COUNTS_
#undef CHARS_
#undef KERNEL_
#undef KERNEL_HAS

template <typename K>
constexpr bool check_kernel() {
  static_assert(kernel_has_chars<K>::value, "a kernel needs `chars`, its vector of characters");
  static_assert(kernel_has_WIDTH<K>::value, "a kernel needs WIDTH, the characters of a vector");
  static_assert(kernel_has_mask<K>::value, "a kernel needs `mask`, the places of a vector");
  static_assert(kernel_has_BITS_PER_PLACE<K>::value, "a kernel needs BITS_PER_PLACE of a mask");
  static_assert(kernel_has_MARK_BITS<K>::value || kernel_marks_lanes<K>::value,
                "a kernel needs MARK_BITS, bits a value, where its marks are a number");
  static_assert(kernel_has_DIGIT_VECTORS<K>::value, "a kernel needs DIGIT_VECTORS of a block");
  static_assert(kernel_has_counts<K>::value, "a kernel needs `counts`, its lane sums");
  static_assert(kernel_has_block<K>::value, "a kernel needs `block`, what split_block gives");
  static_assert(kernel_has_splat<K>::value, "a kernel needs splat(n)");
  static_assert(kernel_has_load<K>::value, "a kernel needs load(p)");
  static_assert(kernel_has_hold<K>::value, "a kernel needs hold(v)");
  static_assert(kernel_has_eq<K>::value, "a kernel needs eq(a, b)");
  static_assert(kernel_has_le<K>::value, "a kernel needs le(a, b)");
  static_assert(kernel_has_sub<K>::value, "a kernel needs sub(a, b)");
  static_assert(kernel_has_and_<K>::value, "a kernel needs and_(a, b)");
  static_assert(kernel_has_or_<K>::value, "a kernel needs or_(a, b)");
  static_assert(kernel_has_and_not<K>::value, "a kernel needs and_not(a, b)");
  static_assert(kernel_has_any<K>::value, "a kernel needs any(v)");
  static_assert(kernel_has_all<K>::value, "a kernel needs all(v)");
  static_assert(kernel_has_to_mask<K>::value, "a kernel needs to_mask(v)");
  static_assert(kernel_has_bit_count<K>::value, "a kernel needs bit_count(n)");
  static_assert(kernel_has_no_counts<K>::value, "a kernel needs no_counts()");
  static_assert(kernel_has_add_lanes<K>::value, "a kernel needs add_lanes(counts, v)");
  static_assert(kernel_has_sum<K>::value, "a kernel needs sum(counts)");
  static_assert(kernel_has_split_block<K>::value, "a kernel needs split_block(p)");
  static_assert(kernel_has_store_bytes<K>::value, "a kernel needs store_bytes(values, out)");
  static_assert(kernel_has_value_lanes<K>::value, "a kernel needs value_lanes(is_digit)");
  static_assert(kernel_has_block_fields<K>::value,
                "a kernel's block needs digits, marks, gap_marks and gap_line_ends");
  static_assert(K::WIDTH % 16 == 0 && K::WIDTH <= 64, "a vector holds 16, 32 or 64 characters");
  static_assert(K::WIDTH * K::BITS_PER_PLACE <= 8 * sizeof(typename K::mask),
                "a mask holds every place of a vector");
  return true;
}

// Masks whose places take BITS bits each, as a kernel's compares give them or as its block gives
// the marks and whole values: a place counts as set when its lowest bit is.
template <typename Mask, unsigned BITS>
struct place_masks {
  // The lowest bit of each place whose bit is set in `places`.
  static constexpr Mask low(uint64_t places) {
    Mask bits = 0;
    for (size_t i = 0; i < 64 && i * BITS < 8 * sizeof(Mask); ++i) {
      if (places >> i & 1) bits |= Mask{1} << (i * BITS);
    }
    return bits;
  }
  // Every bit of each place whose bit is set in `places`: what a compare gives.
  static constexpr Mask full(uint64_t places) {
    return low(places) * ((Mask{1} << BITS) - 1);
  }
  // The lowest bit of every place.
  static constexpr Mask ALL_LOW = low(~uint64_t{0});
  // Whether every place of PLACES is set in `m`.
  template <uint64_t PLACES>
  static constexpr bool has_all(Mask m) {
    constexpr Mask bits = low(PLACES);
    return (m & bits) == bits;
  }
  // The first place set (m not zero); the places before it (all of them when there is none);
  // those and the first one.
  static size_t first(Mask m) {
    return static_cast<size_t>(__builtin_ctzll(m)) / BITS;
  }
  static constexpr Mask before(Mask m) {
    return ~m & (m - 1);
  }
  static constexpr Mask through(Mask m) {
    return m ^ (m - 1);
  }
};

// The places of a kernel's vector, and how many of a mask's are set.
template <typename K>
struct vector_masks : place_masks<typename K::mask, K::BITS_PER_PLACE> {
  using base = place_masks<typename K::mask, K::BITS_PER_PLACE>;
  static size_t count(typename K::mask m) {
    return K::bit_count(m & base::ALL_LOW);
  }
};

// The characters between the blocks of two lines of a read-out, "\r\n" and an address
// "XXXXXXXX: ", before the next line's first mark.
constexpr size_t READ_OUT_GAP = 12;

constexpr uint64_t ALL_VALUES = (uint64_t{1} << BLOCK_VALUES) - 1;

// The characters of the log's rules in every lane, made once before a loop and held there.
template <typename K>
struct rule_chars {
  using chars = typename K::chars;
  const chars mark, lf, cr;
  const chars zero_digit, nine, a_digit, five, letter_offset;

  BLOCK_CODE explicit rule_chars(const K& k)
      : mark(k.hold(k.splat(VALUE_MARK))),
        lf(k.hold(k.splat(LINE_FEED))),
        cr(k.hold(k.splat(CARRIAGE_RETURN))),
        zero_digit(k.hold(k.splat('0'))),
        nine(k.hold(k.splat(9))),
        a_digit(k.hold(k.splat('A'))),
        five(k.hold(k.splat(5))),
        // A letter stands 7 further on from "0" than its value.
        letter_offset(k.hold(k.splat('A' - '0' - 10))) {}
};

// The value of each character as a digit: "0"-"9" 0-9, "A"-"F" 10-15, anything else 0, and in
// `*is_digit` the lanes that hold a digit.
template <typename K>
BLOCK_CODE inline typename K::chars digit_values(const K& k, const rule_chars<K>& c,
                                                 typename K::chars chars,
                                                 typename K::chars* is_digit) {
  const typename K::chars decimal = k.sub(chars, c.zero_digit);
  const typename K::chars is_decimal = k.le(decimal, c.nine);
  const typename K::chars is_letter = k.le(k.sub(chars, c.a_digit), c.five);
  *is_digit = k.or_(is_decimal, is_letter);
  return k.and_(k.sub(decimal, k.and_(is_letter, c.letter_offset)), *is_digit);
}

// A block through the rules of the log: its bytes stored, and what the loop asks of it.
template <typename K>
struct block_view {
  using gap_masks = vector_masks<K>;
  // The places of the 16 characters after a block in a read-out: the next line's first mark,
  // READ_OUT_GAP characters on, and no mark before it.
  static constexpr typename K::mask NEXT_MARK = gap_masks::full(uint64_t{1} << READ_OUT_GAP);
  static constexpr typename K::mask UP_TO_NEXT_MARK =
      gap_masks::full((uint64_t{2} << READ_OUT_GAP) - 1);

  typename K::block parts;
  typename K::chars is_digit[K::DIGIT_VECTORS];
  typename K::chars digits;  // the lanes of `is_digit` set in every one of them

  // Stores the 16 bytes of the block at `p`, a character that is no digit counting as 0.
  BLOCK_CODE inline block_view(const K& k, const rule_chars<K>& c, const char* p,
                               unsigned char* out)
      : parts(k.split_block(p)) {
    typename K::chars values[K::DIGIT_VECTORS];
    for (size_t i = 0; i < K::DIGIT_VECTORS; ++i) {
      values[i] = digit_values(k, c, parts.digits[i], &is_digit[i]);
    }
    k.store_bytes(values, out);
    digits = is_digit[0];
    for (size_t i = 1; i < K::DIGIT_VECTORS; ++i) digits = k.and_(digits, is_digit[i]);
  }

  // Whether the mark place of every value holds a mark, from lanes or from a mask.
  BLOCK_CODE static inline bool all_marked(const K& k, typename K::chars marks) {
    return k.all(marks);
  }
  BLOCK_CODE static inline bool all_marked(const K&, uint64_t marks) {
    return place_masks<uint64_t, K::MARK_BITS>::template has_all<ALL_VALUES>(marks);
  }
  BLOCK_CODE inline bool marks_in_place(const K& k) const {
    return all_marked(k, parts.marks);
  }
  // Whether every digit place holds a digit: sixteen whole values.
  BLOCK_CODE inline bool whole(const K& k) const {
    return k.all(digits);
  }
  // Both, in one test, where the marks are lanes (the loop asks it of no other kernel).
  BLOCK_CODE inline bool whole_and_marked(const K& k) const {
    return k.all(k.and_(parts.marks, digits));
  }
  // Whether the next mark after the block is the first of the next line of a read-out.
  BLOCK_CODE inline bool next_line_follows() const {
    return (parts.gap_marks & UP_TO_NEXT_MARK) == NEXT_MARK;
  }
  // For a block with its marks in place that is not whole: whether the plain rules surely read
  // it as sixteen values "=XY", no mark and no line end in a digit place. One compare finds both
  // line ends, and the control characters below them, which are no digit either: a block with
  // one of those goes to the plain rules as well, which read it the same.
  BLOCK_CODE inline typename K::chars breaks(const K& k, const rule_chars<K>& c) const {
    typename K::chars found = k.or_(k.eq(parts.digits[0], c.mark), k.le(parts.digits[0], c.cr));
    for (size_t i = 1; i < K::DIGIT_VECTORS; ++i) {
      found = k.or_(found, k.or_(k.eq(parts.digits[i], c.mark), k.le(parts.digits[i], c.cr)));
    }
    return found;
  }
  BLOCK_CODE inline bool readable(const K& k, const rule_chars<K>& c) const {
    return !k.any(breaks(k, c));
  }
  // Whether the marks are in place and the block readable, in one test, where the marks are
  // lanes (the loop asks it of no other kernel).
  BLOCK_CODE inline bool marked_and_readable(const K& k, const rule_chars<K>& c) const {
    return k.all(k.and_not(parts.marks, breaks(k, c)));
  }
  // The lanes of the block's whole values, one a value.
  BLOCK_CODE inline typename K::chars whole_values(const K& k) const {
    return k.value_lanes(is_digit);
  }
  // Where the mark of the first damaged value stands in the block.
  BLOCK_CODE inline size_t first_damaged(const K& k) const {
    using value_masks = place_masks<typename K::mask, K::BITS_PER_PLACE * K::WIDTH / 16>;
    constexpr typename K::mask VALUES = value_masks::low(ALL_VALUES);
    const typename K::mask damaged = ~k.to_mask(whole_values(k)) & VALUES;
    return 3 * value_masks::first(damaged);
  }
};

// What the loop of a block decoder counts as it goes, given back as a block_run at its end. A
// count of one call is below its number of characters, so it fits in a size_t, which a 32-bit
// processor adds in one register.
struct block_tally {
  size_t values = 0;
  size_t line_ends = 0;                // counted between blocks so far
  size_t line_ends_before_damage = 0;  // those up to the mark of the first damaged block
  size_t damaged = 0;
  size_t first_damaged = 0;

  // What the loop went through, `taken` characters in all, up to its first damaged block for
  // the line ends.
  void give(size_t taken, block_run* run) const {
    run->taken = taken;
    run->stored = values;
    run->line_ends = damaged > 0 ? line_ends_before_damage : line_ends;
    run->damaged = damaged;
    run->first_damaged = first_damaged;
  }
};

// The damaged values that the loop of a block decoder takes: the whole values of each damaged
// block counted in the lanes of a vector, added up before a lane could pass 255. A line in small
// letters, say, goes on at the speed of whole ones: only the first damaged block takes a branch
// of its own, and every 255th after it.
template <typename K>
struct damage_tally {
  static constexpr unsigned ROOM = 255;
  typename K::counts whole;
  unsigned counting = 1;  // blocks that `whole` counts before it is added up
  unsigned room = 1;      // of those, the blocks still to come

  BLOCK_CODE explicit damage_tally(const K& k) : whole(k.no_counts()) {}

  // Takes a block with its marks in place that is not whole but readable, at `place` of the
  // loop's `text`.
  BLOCK_CODE inline void take(const K& k, const block_view<K>& block, const char* place,
                              const char* text, block_tally* tally) {
    whole = k.add_lanes(whole, block.whole_values(k));
    if (__builtin_expect(--room == 0, 0)) {
      if (tally->damaged == 0) {
        tally->first_damaged = static_cast<size_t>(place - text) + block.first_damaged(k);
        tally->line_ends_before_damage = tally->line_ends;
      }
      tally->damaged += BLOCK_VALUES * counting - static_cast<size_t>(k.sum(whole));
      whole = k.no_counts();
      counting = room = ROOM;
    }
  }

  // Adds the damaged values counted since the count was last added up.
  BLOCK_CODE inline void close(const K& k, block_tally* tally) const {
    tally->damaged += BLOCK_VALUES * (counting - room) - static_cast<size_t>(k.sum(whole));
  }
};

// The block decoder (value_block_decoder) over kernel K: a block, then the text up to the next
// mark if it is among the 16 characters after the block. A line of a read-out, damaged or not,
// goes through in one pass: its block and the gap to the next line's first mark. The line ends
// of a gap are counted up to the next mark and at its place, which the loop goes on to take or
// stops at.
template <typename K>
BLOCK_CODE inline void decode_blocks(const char* text, size_t length, unsigned char* out,
                                     block_run* run) {
  static_assert(check_kernel<K>(), "");
  using gap_masks = vector_masks<K>;
  const K k{};
  const rule_chars<K> c(k);
  const char* p = text;
  const char* const end = text + length;
  block_tally tally;
  damage_tally<K> damage(k);
  // A block with less than 16 characters after it, from `tail` on, is the last one the loop
  // takes. It is read from a copy with blanks after it: no mark, so the loop ends after it.
  char last[BLOCK_LENGTH + 16];
  const char* const tail = length >= sizeof last ? end - (sizeof last - 1) : text;
  for (;;) {
    const char* at = p;
    if (__builtin_expect(p >= tail, 0)) {
      if (static_cast<size_t>(end - p) < BLOCK_LENGTH) break;
      std::memcpy(last, p, BLOCK_LENGTH);
      std::memset(last + BLOCK_LENGTH, ' ', sizeof last - BLOCK_LENGTH);
      at = last;
    }
    const block_view<K> block(k, c, at, out + tally.values);
    constexpr typename K::mask THROUGH_NEXT_LINE = gap_masks::through(block_view<K>::NEXT_MARK);
    const bool next_line = block.next_line_follows();
    // A line of a read-out: the block, then its line end and the next line's address, 12
    // characters; damaged, if its marks are in place and the plain rules read it. Where the
    // marks are lanes, one test takes them with the digits; where they are a number, its test
    // costs the vector unit nothing, and the loop asks for the digits once it holds.
    bool line = false;
    if constexpr (kernel_marks_lanes<K>::value) {
      if (__builtin_expect(next_line && block.whole_and_marked(k), 1)) {
        line = true;
      } else if (next_line) {
        if (!block.marked_and_readable(k, c)) break;
        damage.take(k, block, p, text, &tally);
        line = true;
      }
    } else if (__builtin_expect(next_line && block.marks_in_place(k), 1)) {
      if (__builtin_expect(!block.whole(k), 0)) {
        if (!block.readable(k, c)) break;
        damage.take(k, block, p, text, &tally);
      }
      line = true;
    }
    if (__builtin_expect(line, 1)) {
      tally.values += BLOCK_VALUES;
      tally.line_ends += gap_masks::count(block.parts.gap_line_ends & THROUGH_NEXT_LINE);
      p += BLOCK_LENGTH + READ_OUT_GAP;
      continue;
    }
    // Any other block, then the text up to the next mark if it is near.
    if (!block.marks_in_place(k)) break;
    if (!block.whole(k)) {
      if (!block.readable(k, c)) break;
      damage.take(k, block, p, text, &tally);
    }
    tally.values += BLOCK_VALUES;
    p += BLOCK_LENGTH;
    if (end - p < 16) break;
    const typename K::mask marks = block.parts.gap_marks;
    if (marks == 0) break;
    tally.line_ends += gap_masks::count(block.parts.gap_line_ends & gap_masks::through(marks));
    p += gap_masks::first(marks);
  }
  damage.close(k, &tally);
  tally.give(static_cast<size_t>(p - text), run);
}

// The lanes of the characters at `at` where a line end is counted, from those characters and the
// ones before them.
template <typename K>
BLOCK_CODE inline typename K::chars line_end_lanes(const K& k, const rule_chars<K>& c,
                                                   const char* at) {
  return line_end_places(k.eq(k.load(at), c.lf), k.eq(k.load(at - 1), c.cr));
}

// The vectors of text that the skipper takes at a time, a stretch.
constexpr size_t TEXT_STRETCH = 4;

// The text skipper (text_skipper) over kernel K: a stretch at a time, the line ends of each
// vector summed in the lanes of a vector and added up before a lane could pass 255; in the
// stretch that holds a mark, up to the first mark. Each vector is read with the
// characters one before it, which tell where a CR's line end is counted.
template <typename K>
BLOCK_CODE inline const char* skip_text(const char* from, const char* end, uint64_t* line_ends) {
  static_assert(check_kernel<K>(), "");
  using masks = vector_masks<K>;
  constexpr size_t STRETCH = TEXT_STRETCH * K::WIDTH;
  // Each lane counts at most one line end a vector.
  constexpr size_t STRETCHES_COUNTED = 255 / TEXT_STRETCH;
  const K k{};
  const rule_chars<K> c(k);
  const typename K::chars mark = c.mark;
  const char* p = from;
  uint64_t ended = 0;
  bool marked = false;
  while (!marked && static_cast<size_t>(end - p) >= STRETCH) {
    const size_t left = static_cast<size_t>(end - p) / STRETCH;
    const size_t stretches = left < STRETCHES_COUNTED ? left : STRETCHES_COUNTED;
    typename K::counts counts = k.no_counts();
    for (size_t done = 0; done < stretches; ++done, p += STRETCH) {
      typename K::chars marks = k.eq(k.load(p), mark);
      for (size_t i = 1; i < TEXT_STRETCH; ++i) {
        marks = k.or_(marks, k.eq(k.load(p + i * K::WIDTH), mark));
      }
      if (__builtin_expect(k.any(marks), 0)) {
        marked = true;
        break;
      }
      for (size_t i = 0; i < TEXT_STRETCH; ++i) {
        counts = k.add_lanes(counts, line_end_lanes(k, c, p + i * K::WIDTH));
      }
    }
    ended += k.sum(counts);
  }
  if (marked) {
    // The stretch that holds the mark: its vectors before the mark's whole, then those
    // characters of the mark's vector before it.
    typename K::mask marks = k.to_mask(k.eq(k.load(p), mark));
    while (marks == 0) {
      ended += masks::count(k.to_mask(line_end_lanes(k, c, p)));
      p += K::WIDTH;
      marks = k.to_mask(k.eq(k.load(p), mark));
    }
    ended += masks::count(k.to_mask(line_end_lanes(k, c, p)) & masks::before(marks));
    p += masks::first(marks);
  }
  *line_ends += ended;
  return p;
}

}  // namespace

// The two decoders of a kernel file, decode_value_blocks_NAME (value_block_decoder) and
// skip_text_NAME (text_skipper), made from the loops over KERNEL.
#define VALUE_BLOCK_PATH(KERNEL, NAME)                                                            \
  BLOCK_CODE void decode_value_blocks_##NAME(const char* text, size_t length, unsigned char* out, \
                                             block_run* run) {                                    \
    decode_blocks<KERNEL>(text, length, out, run);                                                \
  }                                                                                               \
  BLOCK_CODE const char* skip_text_##NAME(const char* from, const char* end,                      \
                                          uint64_t* line_ends) {                                  \
    return skip_text<KERNEL>(from, end, line_ends);                                               \
  }

#endif  // HALVEK_CONVERT_DECODE_VALUE_BLOCKS_LOOP_H_
