#include "convert/files/same_path_win32.h"

#include <windows.h>

#include <cstdlib>
#include <cwchar>

#include "convert/files/wide_path_win32.h"

namespace {

// The full path of `path` in its extended-length form and in capitals by the rules of no
// language in particular, as a file system compares names, in new memory at `*out`. KERNEL32's
// LCMapStringW rather than USER32's CharUpperBuffW, so that the program needs no DLL beyond
// KERNEL32 and msvcrt.
made comparable_path(const char* path, wchar_t** out) {
  wchar_t* given = nullptr;
  size_t length = 0;
  const made spelt = utf16_path(path, &given, &length);
  if (spelt != made::PATH) return spelt;
  wchar_t* full = given;
  if (!is_typed_in_full(given)) {
    const made got = full_path_of(given, &full, &length);
    std::free(given);
    if (got != made::PATH) return got;
  }
  wchar_t* extended = extended_form(full, length, &length);
  std::free(full);
  if (extended == nullptr) return made::NO_MEMORY;
  wchar_t* upper = alloc_wide(length, allocation::WIDE_PATH);
  const int units = static_cast<int>(length);
  const bool mapped = upper != nullptr && LCMapStringW(LOCALE_INVARIANT, LCMAP_UPPERCASE, extended,
                                                       units, upper, units) == units;
  std::free(extended);
  if (!mapped) {
    std::free(upper);
    return upper == nullptr ? made::NO_MEMORY : made::NOT_A_NAME;
  }
  *out = upper;
  return made::PATH;
}

}  // namespace

status_code same_full_path(const char* first, const char* second) {
  wchar_t* texts[2] = {nullptr, nullptr};
  const made got[2] = {comparable_path(first, &texts[0]), comparable_path(second, &texts[1])};
  const bool same =
      got[0] == made::PATH && got[1] == made::PATH && std::wcscmp(texts[0], texts[1]) == 0;
  std::free(texts[0]);
  std::free(texts[1]);
  if (got[0] == made::NO_MEMORY || got[1] == made::NO_MEMORY) return STATUS_OUT_OF_MEMORY;
  return same ? STATUS_SAME_FILE : STATUS_OK;
}
