// The loops of the block decoders and the text skippers, written once over a kernel of an
// instruction set: the kernel brings every load, compare and mask, and the loops hold the rules
// of a block, the step to the next mark, and the counts. Each kernel file (value_blocks_sse2.cc,
// value_blocks_avx2.cc, value_blocks_neon.cc) includes this header after its instruction set's own
// and a definition of BLOCK_CODE, the attribute its functions take (the target of its instruction
// set on x86, none on ARM, where the file is built for NEON as a whole), and makes its decoders
// from the loops.
//
// Everything here has internal linkage, so that each kernel file has its own copy, made of its
// own instructions: on 32-bit ARM only the NEON file is built for NEON, and a function that the
// linker could take from it for the rest of the program would stop a processor without NEON.
//
// A kernel type K, made once by each loop (it may hold its constants in registers), provides:
//   K::mask           the places of 16 characters, as its compares give them: x86 one bit a
//                     place, NEON four; zero when no place is set. The masks of text hold the
//                     places of TEXT_VECTOR characters (32 with AVX2)
//   K::places(bits)   the mask (constexpr) of the places whose bits are set in `bits`
//   K::count(m), K::first(m), K::before(m)
//                     how many places `m` has; the first one (m not zero); the mask of the places
//                     before the first (all of them when there is none)
//   K::block          what decode_block found of a block and of the 16 characters after it
//   decode_block(p, out)
//                     stores at out the 16 bytes of the block at p, a character that is no digit
//                     counting as 0, and reads the 16 characters after the block as well
//   after_marks(b), after_line_ends(b)
//                     of those 16 characters, the marks; and those that end a line, every CR and
//                     every LF that does not follow a CR among them, an LF first counting
//   marks_in_place(b) whether every third place of the block, from its first, holds a mark
//   read_out_line(b)  whether, as well, the first mark after the block is the one after a line
//                     end and an address, READ_OUT_GAP characters on
//   all_digits(b)     whether every other place holds a digit: with its marks in place, the
//                     block is sixteen whole values
//   readable(p, b)    for a block with its marks in place and a place that holds no digit:
//                     whether the plain rules still read it as sixteen values "=XY", no mark
//                     and no line end in a digit place; a kernel may also leave some other
//                     damaged blocks to the plain rules
//   first_damaged(b)  the place of the mark of its first damaged value (a digit place that holds
//                     no digit)
//   K::damage_counts, K::DAMAGE_ROOM, no_damage(), add_damage(b, &n), damaged_in(n, blocks)
//                     a count of damaged values, which has room for those of DAMAGE_ROOM blocks
//                     (0 for a number without that limit); one of none; adds the damaged values
//                     of `b`; the number counted, in `blocks` blocks
//   K::text, K::line_counts, K::TEXT_VECTOR
//                     a vector of TEXT_VECTOR characters of text with the character before each;
//                     a count of line ends in each lane, up to 255
//   load_text(p), holds_mark(s), add_line_ends(t, &n), no_line_ends(), total(n)
//                     the text at p, whose character before is readable; whether any of the
//                     TEXT_STRETCH of a stretch holds a mark; adds to the lanes of `n` one for
//                     each character of `t` that is LF or follows a CR; counts of 0; the sum of
//                     all lanes
//   text_marks(t), text_line_ends(t)
//                     the marks of `t`, and its characters that are LF or follow a CR, as masks
//                     of its TEXT_VECTOR places
#ifndef HALVEK_CONVERT_DECODE_VALUE_BLOCKS_LOOP_H_
#define HALVEK_CONVERT_DECODE_VALUE_BLOCKS_LOOP_H_

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "convert/decode/decode_paths.h"

namespace {

// The masks of a kernel whose compares give one bit a place, as x86's movemask does: such a
// kernel takes them by deriving from this, and brings its own count(m), since the instructions
// that count bits differ between its instruction sets.
struct one_bit_masks {
  using mask = uint32_t;  // bit i for place i

  static constexpr mask places(uint32_t bits) {
    return bits;
  }
  BLOCK_CODE static inline size_t first(mask m) {
    return static_cast<size_t>(__builtin_ctz(m));
  }
  BLOCK_CODE static inline mask before(mask m) {
    return ~m & (m - 1);
  }
  // Of the places of CRs and LFs among 16 characters, those that end a line: every CR, and
  // every LF that does not follow a CR among them, an LF first counting.
  BLOCK_CODE static inline mask line_ends_of(mask crs, mask lfs) {
    return crs | (lfs & ~(crs << 1));
  }
};

// What the loop of a block decoder counts as it goes, given back as a block_run at its end. A
// count of one call is below its number of characters, so it fits in a size_t, which a 32-bit
// processor adds in one register.
struct block_tally {
  size_t values = 0;
  size_t line_ends = 0;                // skipped between blocks so far
  size_t line_ends_before_damage = 0;  // those before the first damaged block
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

// The damaged values that the loop of a block decoder takes, in the kernel's count. A count with
// room for a few blocks counts the first damaged block alone, then DAMAGE_ROOM at a time, and is
// added up then.
template <typename Kernel>
struct damage_tally {
  typename Kernel::damage_counts counts;
  unsigned counting = 1;  // blocks that `counts` counts before it is added up
  unsigned room = 1;      // of those, the blocks still to come

  BLOCK_CODE explicit damage_tally(const Kernel& kernel) : counts(kernel.no_damage()) {}

  // Takes a block with its marks in place that is not whole, read at `at`, at `place` of the
  // loop's `text`, if the plain rules still read it as sixteen values. A line in small letters,
  // say, goes on at the speed of whole ones: only the first damaged block takes a branch of its
  // own, and for a count with little room every DAMAGE_ROOM-th after it.
  BLOCK_CODE inline bool take(const Kernel& kernel, const char* at,
                              const typename Kernel::block& block, const char* place,
                              const char* text, block_tally* tally) {
    if (!kernel.readable(at, block)) return false;
    bool first = false;
    if constexpr (Kernel::DAMAGE_ROOM == 0) {
      first = kernel.damaged_in(counts, 0) == 0;
      kernel.add_damage(block, &counts);
    } else {
      kernel.add_damage(block, &counts);
      if (__builtin_expect(--room == 0, 0)) {
        first = tally->damaged == 0;
        tally->damaged += kernel.damaged_in(counts, counting);
        counts = kernel.no_damage();
        counting = room = Kernel::DAMAGE_ROOM;
      }
    }
    if (__builtin_expect(first, 0)) {
      tally->first_damaged = static_cast<size_t>(place - text) + kernel.first_damaged(block);
      tally->line_ends_before_damage = tally->line_ends;
    }
    return true;
  }

  // Adds the damaged values counted since the count was last added up.
  BLOCK_CODE inline void close(const Kernel& kernel, block_tally* tally) const {
    tally->damaged += kernel.damaged_in(counts, counting - room);
  }
};

// The characters between the blocks of two lines of a read-out, "\r\n" and an address
// "XXXXXXXX: ", and the marks of the 16 characters after a block that say the next line is
// there: its first mark, and none before it.
constexpr size_t READ_OUT_GAP = 12;
constexpr uint32_t READ_OUT_NEXT_MARK = uint32_t{1} << READ_OUT_GAP;
constexpr uint32_t READ_OUT_GAP_MARKS = (READ_OUT_NEXT_MARK << 1) - 1;

// The block decoder (value_block_decoder) over `Kernel`: a block, then the text up to the next
// mark if it is among the 16 characters after the block. A line of a read-out, damaged or not,
// goes through in one pass: its block and the gap to the next line's first mark.
template <typename Kernel>
BLOCK_CODE inline void decode_blocks(const char* text, size_t length, unsigned char* out,
                                     block_run* run) {
  using mask = typename Kernel::mask;
  constexpr mask NEXT_MARK = Kernel::places(READ_OUT_NEXT_MARK);
  const Kernel kernel{};
  const char* p = text;
  const char* const end = text + length;
  block_tally tally;
  damage_tally<Kernel> damage(kernel);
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
    const typename Kernel::block block = kernel.decode_block(at, out + tally.values);
    // A line of a read-out, damaged or not: the block, then its line end and the next line's
    // address, 12 characters. The line ends before the next mark; the character before them is
    // a digit place, which holds no line end, so an LF first is a line end of its own.
    if (__builtin_expect(kernel.read_out_line(block), 1)) {
      if (__builtin_expect(!kernel.all_digits(block), 0) &&
          !damage.take(kernel, at, block, p, text, &tally)) {
        break;
      }
      tally.values += BLOCK_VALUES;
      tally.line_ends += Kernel::count(kernel.after_line_ends(block) & Kernel::before(NEXT_MARK));
      p += BLOCK_LENGTH + READ_OUT_GAP;
      continue;
    }
    // Any other block, then the text up to the next mark if it is near. Text with a lone mark
    // ends the loop.
    if (!kernel.marks_in_place(block) ||
        (!kernel.all_digits(block) && !damage.take(kernel, at, block, p, text, &tally))) {
      break;
    }
    tally.values += BLOCK_VALUES;
    p += BLOCK_LENGTH;
    if (end - p < 16) break;
    const mask marks = kernel.after_marks(block);
    if (marks == 0) break;
    tally.line_ends += Kernel::count(kernel.after_line_ends(block) & Kernel::before(marks));
    p += Kernel::first(marks);
  }
  damage.close(kernel, &tally);
  tally.give(static_cast<size_t>(p - text), run);
}

// The vectors of text that the skipper takes at a time, a stretch.
constexpr size_t TEXT_STRETCH = 4;

// The text skipper (text_skipper) over `Kernel`: a stretch at a time, its line ends summed in
// the lanes of a vector and added up before a lane could pass 255; in the stretch that holds a
// mark, up to the first mark.
//
// Each line end is counted as one character: the one after a CR, or a lone LF itself. That
// character is LF or follows a CR, and each such character stands for one line end: a CR LF is
// counted once at its LF, a lone CR at the character after it, a lone LF at itself. Two compares
// and an OR a vector count them. Counted over the characters from `from` to `p`, this takes in
// a CR just before `from`, which the caller has counted, and leaves out a CR just before `p`,
// whose character after it is not read: the two are put right at the end.
template <typename Kernel>
BLOCK_CODE inline const char* skip_text(const char* from, const char* end, uint64_t* line_ends) {
  constexpr size_t STRETCH = TEXT_STRETCH * Kernel::TEXT_VECTOR;
  // Each lane counts at most one line end a vector.
  constexpr size_t STRETCHES_COUNTED = 255 / TEXT_STRETCH;
  const Kernel kernel{};
  const char* p = from;
  uint64_t ended = 0;
  bool marked = false;
  while (!marked && static_cast<size_t>(end - p) >= STRETCH) {
    const size_t left = static_cast<size_t>(end - p) / STRETCH;
    const size_t stretches = left < STRETCHES_COUNTED ? left : STRETCHES_COUNTED;
    typename Kernel::line_counts counts = kernel.no_line_ends();
    for (size_t done = 0; done < stretches; ++done, p += STRETCH) {
      typename Kernel::text stretch[TEXT_STRETCH];
      for (size_t i = 0; i < TEXT_STRETCH; ++i) {
        stretch[i] = kernel.load_text(p + i * Kernel::TEXT_VECTOR);
      }
      if (__builtin_expect(kernel.holds_mark(stretch), 0)) {
        marked = true;
        break;
      }
      for (const typename Kernel::text& t : stretch) kernel.add_line_ends(t, &counts);
    }
    ended += kernel.total(counts);
  }
  if (marked) {
    // The stretch that holds the mark: its vectors before the mark's whole. They are loaded
    // again: taking them from the loop, with a return inside it, made the loop a tenth slower
    // on long text (AVX2 and SSE2 alike).
    typename Kernel::text t = kernel.load_text(p);
    while (kernel.text_marks(t) == 0) {
      ended += Kernel::count(kernel.text_line_ends(t));
      p += Kernel::TEXT_VECTOR;
      t = kernel.load_text(p);
    }
    const typename Kernel::mask marks = kernel.text_marks(t);
    ended += Kernel::count(kernel.text_line_ends(t) & Kernel::before(marks));
    p += Kernel::first(marks);
  }
  if (p != from) {
    ended = ended - static_cast<uint64_t>(from[-1] == '\r') + static_cast<uint64_t>(p[-1] == '\r');
  }
  *line_ends += ended;
  return p;
}

}  // namespace

#endif  // HALVEK_CONVERT_DECODE_VALUE_BLOCKS_LOOP_H_
