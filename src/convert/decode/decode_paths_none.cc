// Processors that are neither x86 nor ARM decode by the plain path alone.
#include "convert/decode/decode_paths.h"

namespace {

bool always() {
  return true;
}

const decode_path PATHS[] = {
    {"plain", always, nullptr, nullptr},
};

}  // namespace

decode_path_table all_decode_paths() {
  return {PATHS, sizeof PATHS / sizeof PATHS[0]};
}
