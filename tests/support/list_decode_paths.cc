// Prints the name of each decoding path that this build runs on this processor, one a line, so
// that the whole-program tests know which paths they must run.
#include <cstdio>

#include "convert/decode/log_decode.h"

int main() {
  for (const decode_path& path : all_decode_paths()) {
    if (path.runs_here()) std::printf("%s\n", path.name);
  }
  return 0;
}
