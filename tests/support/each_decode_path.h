// Each decoding path in turn, for the tests that check every path against the same rows.
#ifndef HALVEK_TESTS_SUPPORT_EACH_DECODE_PATH_H_
#define HALVEK_TESTS_SUPPORT_EACH_DECODE_PATH_H_

#include <gtest/gtest.h>

#include <string>

#include "convert/decode/decode_paths.h"

// Runs `check` for each decoding path this processor can run, naming the path in failures.
template <typename Check>
void for_each_path(Check check) {
  for (const decode_path& path : all_decode_paths()) {
    if (!path.runs_here()) continue;
    SCOPED_TRACE(std::string("decoding path ") + path.name);
    check(path);
  }
}

#endif  // HALVEK_TESTS_SUPPORT_EACH_DECODE_PATH_H_
