// Whole values decoded sixteen at a time with vector instructions: one source file per
// instruction set (value_blocks_sse2.cc, value_blocks_avx2.cc), and the choice among them in
// one place (value_blocks_x86.cc, or value_blocks_none.cc on processors without them), which
// also answers can_decode_with() of log_decode.h.
#ifndef HALVEK_CONVERT_VALUE_BLOCKS_H_
#define HALVEK_CONVERT_VALUE_BLOCKS_H_

#include <cstddef>

#include "convert/log_decode.h"

// The characters of one block: sixteen values "=XY".
constexpr size_t BLOCK_VALUES = 16;
constexpr size_t BLOCK_LENGTH = 3 * BLOCK_VALUES;
// The characters a block decoder may read: one beyond the block.
constexpr size_t BLOCK_READ_LENGTH = BLOCK_LENGTH + 1;

// Bit i set for each character i of a block that must be a mark "=" (0, 3, ..., 45), and for
// each first digit (1, 4, ..., 46), which must be no line end.
constexpr uint64_t BLOCK_MARK_PLACES = 0x249249249249;
constexpr uint64_t BLOCK_HIGH_PLACES = BLOCK_MARK_PLACES << 1;

// Decodes blocks of sixteen values from the start of `text`, which is outside a value, while
// every value of a block is whole: "=" followed by two characters, the first no line end,
// neither a further "=". Between blocks it skips to the next "=", if one is near, as the scan
// skips any text outside a value. Stops at the first block that is not whole, or when fewer
// than BLOCK_READ_LENGTH characters are left, still outside a value. Returns the number of
// values decoded, whose bytes are in `out`, and stores in `*taken` the number of characters
// it went through. The bytes are those of the plain decoder, digit by digit.
using value_block_decoder = size_t (*)(const char* text, size_t length, unsigned char* out,
                                       size_t* taken);

size_t decode_value_blocks_sse2(const char* text, size_t length, unsigned char* out, size_t* taken);
size_t decode_value_blocks_avx2(const char* text, size_t length, unsigned char* out, size_t* taken);

// The block decoder of `path`; null for DECODE_PLAIN.
value_block_decoder value_block_decoder_of(decode_path path);

#endif  // HALVEK_CONVERT_VALUE_BLOCKS_H_
