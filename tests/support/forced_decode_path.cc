// Stands in for the program's choice of decoding path in a test build, so that the whole
// program can be run by each path: HALVEK_DECODE_PATH names the path ("AVX2", "SSE2",
// "NEON", "plain"). The run says on standard error which path it takes, once, so that a test sees
// that it was taken; a name that is no path of this processor ends the run at once.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "convert/decode/log_decode.h"

const decode_path& chosen_decode_path() {
  static const decode_path* const chosen = [] {
    const char* wanted = std::getenv("HALVEK_DECODE_PATH");
    for (const decode_path& path : all_decode_paths()) {
      if (wanted != nullptr && std::strcmp(path.name, wanted) == 0 && path.runs_here()) {
        std::fprintf(stderr, "decoding by %s\n", path.name);
        return &path;
      }
    }
    std::fprintf(stderr, "no decoding path \"%s\" on this processor\n",
                 wanted == nullptr ? "" : wanted);
    std::exit(2);
  }();
  return *chosen;
}
