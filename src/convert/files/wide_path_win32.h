// Paths as the Windows system takes them: a UTF-8 path in UTF-16, in its full form, and in its
// extended-length form ("\\?\C:\...") where it is long. Part of the Windows file layer.
#ifndef HALVEK_CONVERT_FILES_WIDE_PATH_WIN32_H_
#define HALVEK_CONVERT_FILES_WIDE_PATH_WIN32_H_

#include <cstddef>

#include "common/string_alloc.h"

// What became of a path made for the system.
enum class made { PATH, NOT_A_NAME, NO_MEMORY };

// Room for `units` UTF-16 units and a terminator, zero-filled, to be released with std::free;
// `what` names the allocation.
wchar_t* alloc_wide(size_t units, allocation what);

// A path that the user typed in the "\\?\" or "\\.\" form: the system takes it as it is, with
// its trailing dots and blanks and its "..", and so does this program.
bool is_typed_in_full(const wchar_t* path);

// The UTF-8 path `path` in UTF-16, as it is spelt, in new memory at `*out`, with its length. Not a
// name for a path that is not UTF-8 (an argument with an unpaired surrogate).
made utf16_path(const char* path, wchar_t** out, size_t* length);

// The full path of `given`, as the system makes it, in new memory at `*full`, with its length.
made full_path_of(const wchar_t* given, wchar_t** full, size_t* length);

// The extended-length form of the full path `full` of `length` units, in new memory, with its
// length in `*extended_length`; null when there is no room.
wchar_t* extended_form(const wchar_t* full, size_t length, size_t* extended_length);

// The UTF-16 path for the wide file functions, in new memory at `*out`, with its length. Not a
// name for a path that is not UTF-8 (an argument with an unpaired surrogate). `*out` is set only
// for made::PATH: whatever else comes back, nothing of this call is left to be freed.
//
// A path typed in full is used as typed. Any other path takes its extended-length form when its
// folder is so long that a name of the run there (the image, the file aside) would pass the
// 260 characters of MAX_PATH, so that the log, the image and the file aside in one folder are
// all named one way; and when the path itself is that long.
made wide_path(const char* path, wchar_t** out, size_t* out_length);

#endif  // HALVEK_CONVERT_FILES_WIDE_PATH_WIN32_H_
