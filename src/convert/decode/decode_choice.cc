// The program decodes by the fastest path its processor runs. This is a file of its own, so
// that a test build can link a definition that forces each path in turn instead.
#include "convert/decode/log_decode.h"

const decode_path& chosen_decode_path() {
  return fastest_decode_path();
}
