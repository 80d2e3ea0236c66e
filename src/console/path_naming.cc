#include "console/path_naming.h"

#include <cstdio>
#include <cstring>

#include "console/string_alloc.h"

status_code split_directory_at(const char* path, char separator, char** directory_out) {
  const char* last = std::strrchr(path, separator);
  const size_t length = last == nullptr ? 0 : static_cast<size_t>(last - path);
  char* directory = alloc_string(length);
  if (directory != nullptr) std::memcpy(directory, path, length);
  *directory_out = directory;
  return last == nullptr ? STATUS_NO_DIR : STATUS_DIR_FOUND;
}

char* make_image_path_at(status_code status, const char* directory, char separator) {
  const bool beside = status == STATUS_DIR_FOUND;
  const size_t length = (beside ? std::strlen(directory) + 1 : 0) + std::strlen(IMAGE_FILE_NAME);
  char* path = alloc_string(length);
  if (path == nullptr) return nullptr;
  if (beside) {
    std::snprintf(path, length + 1, "%s%c%s", directory, separator, IMAGE_FILE_NAME);
  } else {
    std::snprintf(path, length + 1, "%s", IMAGE_FILE_NAME);
  }
  return path;
}

status_code split_directory(const char* path, char** directory_out) {
  return split_directory_at(path, PATH_SEPARATOR, directory_out);
}

char* make_image_path(status_code status, const char* directory) {
  return make_image_path_at(status, directory, PATH_SEPARATOR);
}
