// Processors without the x86 vector instructions decode by the plain path alone.
#include "convert/value_blocks.h"

bool can_decode_with(decode_path path) {
  return path == DECODE_PLAIN;
}

value_block_decoder value_block_decoder_of(decode_path) {
  return nullptr;
}
