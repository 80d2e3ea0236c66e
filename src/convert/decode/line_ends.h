// What ends a line of a log, written once for every way the decoder looks at text: a character
// alone, eight characters in a word, the lanes of a vector, the places of a mask.
//
// A line ends at an LF, at a CR LF and at a CR alone, and the decoder counts each line end at one
// place: an LF, or the character after a CR. A CR LF is counted at its LF, a lone LF at itself,
// a lone CR at the character after it; so every count is a sum over characters, each judged with
// the one before it, and no count waits for the character after a CR.
//
// The count of a piece of text is therefore taken over its characters with the character before
// the first: the character before a piece is the last one of the piece before it, which the
// decoder's state keeps (decode_state::after_cr). A mark that follows a CR stands where that
// CR's line end is counted: its line is the one after.
#ifndef HALVEK_CONVERT_DECODE_LINE_ENDS_H_
#define HALVEK_CONVERT_DECODE_LINE_ENDS_H_

constexpr char LINE_FEED = '\n';
constexpr char CARRIAGE_RETURN = '\r';

// A kernel of vector instructions includes this with the attribute of its instruction set as
// BLOCK_CODE, and has its own copy of the rule, made of its own instructions (internal linkage):
// the plain decoder must not run a copy built for NEON or AVX2.
#ifdef BLOCK_CODE
#define LINE_END_CODE BLOCK_CODE
#else
#define LINE_END_CODE
#endif

namespace {

// The places where lines end, given the places that hold an LF and the places whose character
// before is a CR, in whatever form the caller has them: bools, bits of a word or a mask, lanes of
// a vector (all with `|`).
template <typename Places>
LINE_END_CODE constexpr Places line_end_places(Places lfs, Places after_crs) {
  return lfs | after_crs;
}

}  // namespace

#undef LINE_END_CODE

#endif  // HALVEK_CONVERT_DECODE_LINE_ENDS_H_
