// Naming the image: "sf_image.bin" in the folder of the log. Paths are taken as the platform
// passed them; nothing is normalised, checked for existence or made absolute.
#ifndef HALVEK_CONSOLE_PATH_NAMING_H_
#define HALVEK_CONSOLE_PATH_NAMING_H_

#include "status_code.h"

// The name of the image file written beside the log.
constexpr const char* IMAGE_FILE_NAME = "sf_image.bin";

// The directory separator of the system the program is built for: Windows knows the backslash
// alone, POSIX its "/" in its place (a backslash is then an ordinary file-name character).
#ifdef _WIN32
constexpr char PATH_SEPARATOR = '\\';
#else
constexpr char PATH_SEPARATOR = '/';
#endif

// Finds the directory part of `path`: the text before its last `separator`. Returns
// STATUS_DIR_FOUND when there is a separator, STATUS_NO_DIR when there is none. Either way
// `*directory_out` receives a new string owned by the caller (empty without a separator), or
// null when memory is short.
status_code split_directory_at(const char* path, char separator, char** directory_out);

// Builds the image path for a result of split_directory_at: the directory, `separator` and
// IMAGE_FILE_NAME for STATUS_DIR_FOUND, IMAGE_FILE_NAME alone otherwise. Returns a new string
// owned by the caller, or null when memory is short.
char* make_image_path_at(status_code status, const char* directory, char separator);

// The two steps above with this system's PATH_SEPARATOR.
status_code split_directory(const char* path, char** directory_out);
char* make_image_path(status_code status, const char* directory);

#endif  // HALVEK_CONSOLE_PATH_NAMING_H_
