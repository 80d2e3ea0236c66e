// The program decodes by the fastest path its processor runs: one of the program's hooks (see
// CMakeLists.txt), in whose place a test build links a definition that forces each path in turn.
#include "convert/decode/log_decode.h"

const decode_path& chosen_decode_path() {
  return fastest_decode_path();
}
