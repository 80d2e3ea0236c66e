// The decoding paths of ARM processors, fastest first: NEON where the processor has it, then the
// plain path.
#include "convert/decode/decode_paths.h"

#if defined(__aarch64__)

namespace {

// Advanced SIMD (NEON) is part of every AArch64 processor that Linux runs on.
bool has_neon() {
  return true;
}

}  // namespace

#else

#include <asm/hwcap.h>
#include <sys/auxv.h>

namespace {

// A 32-bit ARM processor may lack NEON (Debian's armhf asks for VFPv3-D16 alone, as some boards
// have): the kernel tells whether this one has it.
bool has_neon() {
  return (getauxval(AT_HWCAP) & HWCAP_NEON) != 0;
}

}  // namespace

#endif

namespace {

bool always() {
  return true;
}

const decode_path PATHS[] = {
    {"NEON", has_neon, decode_value_blocks_neon, skip_text_neon},
    {"plain", always, nullptr, nullptr},
};

}  // namespace

decode_path_table all_decode_paths() {
  return {PATHS, sizeof PATHS / sizeof PATHS[0]};
}
