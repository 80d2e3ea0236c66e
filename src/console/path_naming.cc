#include "console/path_naming.h"

#include <cstdio>
#include <cstring>

#include "common/string_alloc.h"

namespace {

// The length of a drive prefix "X:" at the start of `path` (2), or 0 when there is none.
size_t drive_prefix_length(const char* path, const path_rules& rules) {
  // An empty path gives a space here, which fails the letter test before path[1] is read.
  const char letter = static_cast<char>(path[0] | 0x20);  // ASCII lower case
  const bool drive = rules.drive_prefix && letter >= 'a' && letter <= 'z' && path[1] == ':';
  return drive ? 2 : 0;
}

}  // namespace

status_code split_directory_with(const char* path, const path_rules& rules, char** directory_out) {
  const char* last = nullptr;
  for (const char* p = path; *p != '\0'; ++p) {
    if (std::strchr(rules.separators, *p) != nullptr) last = p;
  }
  const size_t length =
      last == nullptr ? drive_prefix_length(path, rules) : static_cast<size_t>(last - path);
  char* directory = alloc_string(length, allocation::DIRECTORY);
  if (directory != nullptr) std::memcpy(directory, path, length);
  *directory_out = directory;
  return last == nullptr ? STATUS_NO_DIR : STATUS_DIR_FOUND;
}

char* make_image_path_with(status_code status, const char* directory, const path_rules& rules) {
  const bool beside = status == STATUS_DIR_FOUND;
  const size_t length = std::strlen(directory) + (beside ? 1 : 0) + std::strlen(IMAGE_FILE_NAME);
  char* path = alloc_string(length, allocation::IMAGE_PATH);
  if (path == nullptr) return nullptr;
  if (beside) {
    std::snprintf(path, length + 1, "%s%c%s", directory, rules.separator, IMAGE_FILE_NAME);
  } else {
    std::snprintf(path, length + 1, "%s%s", directory, IMAGE_FILE_NAME);
  }
  return path;
}

status_code split_directory(const char* path, char** directory_out) {
  return split_directory_with(path, PATH_RULES, directory_out);
}

char* make_image_path(status_code status, const char* directory) {
  return make_image_path_with(status, directory, PATH_RULES);
}
