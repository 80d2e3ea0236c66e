// Whole values decoded sixteen at a time with vector instructions: one source file per
// instruction set (value_blocks_sse2.cc, value_blocks_avx2.cc) over one body of the loop
// (value_blocks_body.h), and the table of decoding paths (value_blocks_x86.cc, or
// value_blocks_none.cc on processors without these instructions).
#ifndef HALVEK_CONVERT_VALUE_BLOCKS_H_
#define HALVEK_CONVERT_VALUE_BLOCKS_H_

#include <cstddef>
#include <cstdint>

#include "convert/log_decode.h"

// The characters of one block: sixteen values "=XY". A block decoder reads no character beyond
// the block it decodes, and looks for the next mark only in the 16 characters after it when
// they are there.
constexpr size_t BLOCK_VALUES = 16;
constexpr size_t BLOCK_LENGTH = 3 * BLOCK_VALUES;

// Bit i set for each character i of a block that must be a mark "=" (0, 3, ..., 45), and for
// each that must be a digit (1, 2, 4, 5, ..., 46, 47).
constexpr uint64_t BLOCK_MARK_PLACES = 0x249249249249;
constexpr uint64_t BLOCK_DIGIT_PLACES = BLOCK_MARK_PLACES << 1 | BLOCK_MARK_PLACES << 2;

size_t decode_value_blocks_sse2(const char* text, size_t length, unsigned char* out, size_t* taken);
size_t decode_value_blocks_avx2(const char* text, size_t length, unsigned char* out, size_t* taken);

#endif  // HALVEK_CONVERT_VALUE_BLOCKS_H_
