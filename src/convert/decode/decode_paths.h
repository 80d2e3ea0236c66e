// The ways of decoding, and the block decoders and text skippers that the fast ones use: whole
// values sixteen at a time and the text between them with vector instructions, one kernel file
// per instruction set (value_blocks_sse2.cc and value_blocks_avx2.cc on x86 processors,
// value_blocks_neon.cc on ARM ones) over one loop of each (value_blocks_loop.h). The table of the
// paths is decode_paths_x86.cc, decode_paths_arm.cc, or decode_paths_none.cc on processors
// without such instructions.
// The lowest header of the decoder: it includes nothing of the program.
#ifndef HALVEK_CONVERT_DECODE_DECODE_PATHS_H_
#define HALVEK_CONVERT_DECODE_DECODE_PATHS_H_

#include <cstddef>
#include <cstdint>

// The character that opens a value: "=" and two hexadecimal digits make one image byte.
constexpr char VALUE_MARK = '=';

// The characters of one block: sixteen values "=XY". A block decoder reads no character beyond
// the block it decodes, and looks for the next mark only in the 16 characters after it when
// they are there.
constexpr size_t BLOCK_VALUES = 16;
constexpr size_t BLOCK_LENGTH = 3 * BLOCK_VALUES;

// Bit i set for each character i of a block that must be a mark "=" (0, 3, ..., 45), and for
// each that must be a digit (1, 2, 4, 5, ..., 46, 47).
constexpr uint64_t BLOCK_MARK_PLACES = 0x249249249249;
constexpr uint64_t BLOCK_DIGIT_PLACES = BLOCK_MARK_PLACES << 1 | BLOCK_MARK_PLACES << 2;

// What a block decoder went through, from the start of its text.
struct block_run {
  size_t taken;   // characters
  size_t stored;  // bytes stored, sixteen for each block
  // Line ends (LF, CR LF, CR alone) counted in the text skipped between blocks and at the place
  // of the mark after it, up to the mark of the first block with a damaged value.
  uint64_t line_ends;
  uint64_t damaged;      // damaged values in the blocks: a digit place that holds no digit
  size_t first_damaged;  // where the mark of the first one stands, when there is one
};

// Decodes blocks of sixteen values "=XY" from the start of `text`, which is outside a value,
// with vector instructions; between blocks it skips to the next mark, if one is near, as the
// scan skips any text outside a value, and counts the line ends it skips (a block holds none)
// and one at the place of the mark it skips to, when that mark follows a CR (the place of its
// first mark is counted by what brought the scan there).
// Stops at the first block whose marks are not all in place, one at every third character and
// no further one, or that holds a line end or another control character up to CR in a digit
// place (the plain rules read that block the same), or when fewer than a block's characters are
// left, still outside a value. Stores the bytes in `out` and what it went through in `*run`. The
// bytes and the damaged values are those of the plain decoder, digit by digit.
using value_block_decoder = void (*)(const char* text, size_t length, unsigned char* out,
                                     block_run* run);

// Skips text outside a value from `from` towards `end` with vector instructions, over whole
// stretches of the vectors only: stops at the first mark, or where less than a stretch is left.
// Adds the line ends counted at the characters it skipped (line_ends.h: each LF and each
// character after a CR) to `*line_ends` and returns where it stopped. The character before
// `from` must be text of the same piece: it tells whether a line end is counted at `from`.
using text_skipper = const char* (*)(const char* from, const char* end, uint64_t* line_ends);

// A way of decoding: one value at a time in plain C++, or sixteen at a time with the vector
// instructions of SSE2, AVX2 or NEON. Every way gives the same bytes and the same findings for
// every input; they differ in speed only.
struct decode_path {
  const char* name;            // "AVX2", "SSE2", "NEON" or "plain", as tests and benchmarks show it
  bool (*runs_here)();         // whether this build and this processor can take it
  value_block_decoder blocks;  // null for the plain path, which takes every value alone
  text_skipper skip_text;      // null for the plain path, which leaves long text to memchr
};

// Every decoding path of this build, fastest first. The last one is the plain path, which runs
// everywhere. The decoder, the tests, the fuzzer and the benchmark all take the paths from here.
struct decode_path_table {
  const decode_path* first;
  size_t count;
  const decode_path* begin() const {
    return first;
  }
  const decode_path* end() const {
    return first + count;
  }
};
decode_path_table all_decode_paths();

void decode_value_blocks_sse2(const char* text, size_t length, unsigned char* out, block_run* run);
const char* skip_text_sse2(const char* from, const char* end, uint64_t* line_ends);
void decode_value_blocks_avx2(const char* text, size_t length, unsigned char* out, block_run* run);
const char* skip_text_avx2(const char* from, const char* end, uint64_t* line_ends);
void decode_value_blocks_neon(const char* text, size_t length, unsigned char* out, block_run* run);
const char* skip_text_neon(const char* from, const char* end, uint64_t* line_ends);

#endif  // HALVEK_CONVERT_DECODE_DECODE_PATHS_H_
