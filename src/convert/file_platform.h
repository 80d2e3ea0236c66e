// What the converter needs to know of files beyond the C streams. One source file per system
// implements it (file_platform_posix.cc, file_platform_win32.cc); the build picks the one.
#ifndef HALVEK_CONVERT_FILE_PLATFORM_H_
#define HALVEK_CONVERT_FILE_PLATFORM_H_

#include <cstdio>

// Whether `stream` was opened on a folder (POSIX lets a folder be opened for reading).
bool stream_is_directory(FILE* stream);

// Whether `path` names the very file that `stream` reads, by file identity rather than by the
// spelling of the path, so that a hard link or a symbolic link counts too. False when nothing
// exists at `path`.
bool path_names_stream_file(const char* path, FILE* stream);

// Makes a write beyond the process's file-size limit fail like any other write, instead of
// ending the process.
void let_size_limit_fail_writes();

#endif  // HALVEK_CONVERT_FILE_PLATFORM_H_
