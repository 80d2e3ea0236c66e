#include "convert/files/wide_path_win32.h"

#include <windows.h>

#include <cstdlib>
#include <cstring>

#include "common/string_alloc.h"
#include "system/wide_text.h"

static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows' wide characters are UTF-16");

namespace {

// The longest name that a run puts in the image's folder: "sf_image.bin" and the suffix of the
// file written aside, with room to spare.
constexpr size_t NAME_ROOM = 32;
// How often a full path is asked for when the one before did not fit.
constexpr int FULL_PATH_TRIES = 4;

}  // namespace

wchar_t* alloc_wide(size_t units, allocation what) {
  // alloc_string's own terminator is one byte: the room counts the wide one among the units.
  return reinterpret_cast<wchar_t*>(alloc_string((units + 1) * sizeof(wchar_t), what));
}

bool is_typed_in_full(const wchar_t* path) {
  return path[0] == L'\\' && path[1] == L'\\' && (path[2] == L'?' || path[2] == L'.') &&
         path[3] == L'\\';
}

made utf16_path(const char* path, wchar_t** out, size_t* length) {
  const size_t bytes = std::strlen(path);
  wchar_t* text = alloc_wide(utf16_room(bytes), allocation::WIDE_PATH);
  if (text == nullptr) return made::NO_MEMORY;
  if (!utf16_from_utf8(path, bytes, reinterpret_cast<char16_t*>(text), length)) {
    std::free(text);
    return made::NOT_A_NAME;
  }
  *out = text;
  return made::PATH;
}

// Never asked for its size alone (a call without a buffer): for a drive-relative path on a
// drive that is not the current one ("C:dump.log" while Z: is), Wine then writes past a buffer
// and damages the heap. A buffer of MAX_PATH + 1 characters holds the usual path at the first
// call; a longer one is asked again with the room it needs, a few times at most in case the
// current folder changes between the calls.
made full_path_of(const wchar_t* given, wchar_t** full, size_t* length) {
  DWORD room = MAX_PATH + 1;
  for (int attempt = 0; attempt < FULL_PATH_TRIES; ++attempt) {
    wchar_t* buffer = alloc_wide(room, allocation::FULL_PATH);
    if (buffer == nullptr) return made::NO_MEMORY;
    const DWORD got = GetFullPathNameW(given, room, buffer, nullptr);
    if (got > 0 && got < room) {
      *full = buffer;
      *length = got;
      return made::PATH;
    }
    std::free(buffer);
    if (got == 0) return made::NOT_A_NAME;
    // Too short: `got` is the room needed, with the closing null; one more makes sure that the
    // next buffer is longer.
    room = got + 1;
  }
  return made::NOT_A_NAME;
}

wchar_t* extended_form(const wchar_t* full, size_t length, size_t* extended_length) {
  wchar_t* extended = alloc_wide(length + EXTENDED_PREFIX_ROOM, allocation::LONG_PATH);
  if (extended != nullptr) {
    *extended_length = extended_length_path(reinterpret_cast<const char16_t*>(full), length,
                                            reinterpret_cast<char16_t*>(extended));
  }
  return extended;
}

made wide_path(const char* path, wchar_t** out, size_t* out_length) {
  wchar_t* text = nullptr;
  size_t length = 0;
  const made spelt = utf16_path(path, &text, &length);
  if (spelt != made::PATH) return spelt;
  wchar_t* full = nullptr;
  size_t full_length = 0;
  const made got =
      is_typed_in_full(text) ? made::NOT_A_NAME : full_path_of(text, &full, &full_length);
  if (got == made::NO_MEMORY) {
    std::free(text);
    return made::NO_MEMORY;
  }
  size_t folder_length = 0;
  for (size_t i = 0; i < full_length; ++i) {
    if (full[i] == L'\\' || full[i] == L'/') folder_length = i;
  }
  // A path that has no full form (one typed in full) is used as it is spelt.
  if (got == made::PATH && (folder_length + 1 + NAME_ROOM >= MAX_PATH || full_length >= MAX_PATH)) {
    wchar_t* extended = extended_form(full, full_length, &length);
    std::free(text);
    std::free(full);
    if (extended == nullptr) return made::NO_MEMORY;
    text = extended;
  } else {
    std::free(full);
  }
  // Given to the caller only now: a path not made leaves nothing in `*out` to be freed twice.
  *out = text;
  *out_length = length;
  return made::PATH;
}
