// The one place that chooses among the block decoders, from what the processor offers.
#include "convert/value_blocks.h"

bool can_decode_with(decode_path path) {
  switch (path) {
    case DECODE_PLAIN:
      return true;
    case DECODE_SSE2:
      return __builtin_cpu_supports("sse2");
    case DECODE_AVX2:
      return __builtin_cpu_supports("avx2");
  }
  return false;
}

value_block_decoder value_block_decoder_of(decode_path path) {
  switch (path) {
    case DECODE_PLAIN:
      return nullptr;
    case DECODE_SSE2:
      return decode_value_blocks_sse2;
    case DECODE_AVX2:
      return decode_value_blocks_avx2;
  }
  return nullptr;
}
