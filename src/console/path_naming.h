// Naming the image: "sf_image.bin" in the folder of the log. Paths are taken as the platform
// passed them; nothing is normalised, checked for existence or made absolute.
#ifndef HALVEK_CONSOLE_PATH_NAMING_H_
#define HALVEK_CONSOLE_PATH_NAMING_H_

#include "common/status_code.h"

// The name of the image file written beside the log.
constexpr const char* IMAGE_FILE_NAME = "sf_image.bin";

// How a system spells the folder of a file.
struct path_rules {
  const char* separators;  // the characters that end a folder's name
  char separator;          // the one put between the folder and IMAGE_FILE_NAME
  bool drive_prefix;       // whether "X:" in front names a drive's current folder
};

// Windows accepts "\" and "/" alike, and "Z:dump.log" is dump.log in the current folder of
// drive Z:. In UTF-8 neither separator byte is ever part of another character.
constexpr path_rules WINDOWS_PATHS = {"\\/", '\\', true};
// POSIX knows "/" alone; a backslash is an ordinary file-name character there.
constexpr path_rules POSIX_PATHS = {"/", '/', false};

#ifdef _WIN32
constexpr path_rules PATH_RULES = WINDOWS_PATHS;
#else
constexpr path_rules PATH_RULES = POSIX_PATHS;
#endif

// Finds the place of the log: the text before its last separator, with STATUS_DIR_FOUND; or,
// when there is none, its drive prefix ("Z:", where `rules` know one, else empty) with
// STATUS_NO_DIR. Either way `*directory_out` receives a new string owned by the caller, or null
// when memory is short.
status_code split_directory_with(const char* path, const path_rules& rules, char** directory_out);

// Builds the image path for a result of split_directory_with: the directory, the separator of
// `rules` and IMAGE_FILE_NAME for STATUS_DIR_FOUND, the drive prefix (if any) and
// IMAGE_FILE_NAME otherwise. Returns a new string owned by the caller, or null when memory is
// short.
char* make_image_path_with(status_code status, const char* directory, const path_rules& rules);

// The two steps above with this system's PATH_RULES.
status_code split_directory(const char* path, char** directory_out);
char* make_image_path(status_code status, const char* directory);

#endif  // HALVEK_CONSOLE_PATH_NAMING_H_
