// Stands in for the program's string allocation in a test build, to fail what
// HALVEK_FAIL_ALLOCATION names, as if memory had run out:
// - a name ("image-path"): every allocation of that name;
// - a number ("3"): the third allocation of the run alone, whatever its name;
// - a number and "+" ("3+"): the third and every one after it, as when memory is gone for good.
// Each allocation failed by its number is told on standard error ("failed allocation 3
// (image-path)"), so that a sweep over the numbers sees where a run's allocations end. A test
// that links this file into its own process may set the failures itself (short_memory.h).
#include "short_memory.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/string_alloc.h"

namespace {

// The name of each allocation, as the tests give it.
const struct {
  allocation what;
  const char* name;
} NAMES[] = {
    {allocation::DIRECTORY, "directory"},     {allocation::IMAGE_PATH, "image-path"},
    {allocation::IMAGE_PLACE, "image-place"}, {allocation::BUFFERS, "buffers"},
    {allocation::ARGUMENTS, "arguments"},     {allocation::WIDE_PATH, "wide-path"},
    {allocation::FULL_PATH, "full-path"},     {allocation::LONG_PATH, "long-path"},
};

const char* name_of(allocation what) {
  for (const auto& entry : NAMES) {
    if (entry.what == what) return entry.name;
  }
  std::abort();  // an allocation without a name here
}

// The allocations of the process so far.
unsigned long made = 0;
// What a test in the same process asked for, which comes before the environment.
unsigned long failing_from = 0;
bool failing_for_good = false;

bool is_failing(allocation what) {
  ++made;
  if (failing_from != 0) return failing_for_good ? made >= failing_from : made == failing_from;
  const char* failing = std::getenv("HALVEK_FAIL_ALLOCATION");
  if (failing == nullptr) return false;
  char* rest = nullptr;
  const unsigned long number = std::strtoul(failing, &rest, 10);
  if (rest == failing) return std::strcmp(failing, name_of(what)) == 0;
  const bool fails = std::strcmp(rest, "+") == 0 ? made >= number : made == number;
  if (fails) std::fprintf(stderr, "failed allocation %lu (%s)\n", made, name_of(what));
  return fails;
}

}  // namespace

void fail_allocations_from(unsigned long number, bool for_good) {
  failing_from = number;
  failing_for_good = for_good;
}

unsigned long allocations_made() {
  return made;
}

char* alloc_string(size_t length, allocation what) {
  if (is_failing(what)) return nullptr;
  return static_cast<char*>(std::calloc(length + 1, 1));
}
