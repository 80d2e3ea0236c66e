// The decoding paths of x86 processors, fastest first; each is taken only where the processor
// has its instructions.
#include "convert/decode/decode_paths.h"

namespace {

// The AVX2 path also counts bits with POPCNT, which every AVX2 processor has.
bool has_avx2() {
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
}

bool has_sse2() {
  return __builtin_cpu_supports("sse2");
}

bool always() {
  return true;
}

const decode_path PATHS[] = {
    {"AVX2", has_avx2, decode_value_blocks_avx2, skip_text_avx2},
    {"SSE2", has_sse2, decode_value_blocks_sse2, skip_text_sse2},
    {"plain", always, nullptr, nullptr},
};

}  // namespace

decode_path_table all_decode_paths() {
  return {PATHS, sizeof PATHS / sizeof PATHS[0]};
}
