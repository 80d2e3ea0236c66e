#include <signal.h>
#include <sys/stat.h>

#include "convert/file_platform.h"

bool stream_is_directory(FILE* stream) {
  struct stat info;
  return fstat(fileno(stream), &info) == 0 && S_ISDIR(info.st_mode);
}

bool path_names_stream_file(const char* path, FILE* stream) {
  struct stat opened;
  struct stat named;
  if (fstat(fileno(stream), &opened) != 0 || stat(path, &named) != 0) return false;
  return opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

void let_size_limit_fail_writes() {
  signal(SIGXFSZ, SIG_IGN);
}
