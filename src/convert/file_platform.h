// What the converter needs of the system's files. One source file per system implements it
// (file_platform_posix.cc, file_platform_win32.cc); the build picks the one. Paths are UTF-8 on
// Windows, bytes as given on POSIX.
#ifndef HALVEK_CONVERT_FILE_PLATFORM_H_
#define HALVEK_CONVERT_FILE_PLATFORM_H_

#include <cstddef>
#include <cstdint>

// A file opened by this layer: a descriptor on POSIX, a HANDLE on Windows.
struct platform_file {
  intptr_t handle;
};

// Opens the log for reading. False when it cannot be opened or is not a regular file on a disk:
// a folder, a device (NUL, CON, COM1, /dev/zero), a FIFO, a socket or a terminal. Opening never
// waits for a writer.
bool open_log(const char* path, platform_file* log);

// Whether `path` names the very file that `file` is, by file identity rather than by the
// spelling of the path, so that a hard link or a symbolic link counts too. False when nothing
// exists at `path`.
bool path_names_file(const char* path, const platform_file* file);

// Whether this user may put a new file in place of whatever `path` names: true when nothing is
// there or it is a symbolic link (the link itself is replaced), false for a folder or a file
// that cannot be opened for writing. Nothing is emptied or changed.
bool may_replace(const char* path);

// The length of the suffix that create_beside puts after the path: "." and six characters.
constexpr size_t UNIQUE_SUFFIX_LENGTH = 7;

// Creates a new, empty file for writing in the folder of `path`, named `path` and a unique
// suffix ("sf_image.bin.Ab3xQz"), with the access rights a plain new file would get. Stores its
// name in `name_out`, which has room for the path, the suffix and the terminator.
bool create_beside(const char* path, platform_file* file, char* name_out);

// Reads at most `size` bytes into `buffer`. Returns the number read, 0 at the end of the file,
// or -1 when reading failed.
ptrdiff_t read_some(platform_file* file, void* buffer, size_t size);

// Moves the reading place of `file` back to its start; false when it cannot.
bool rewind_file(platform_file* file);

// Writes all `size` bytes of `data`; false when any of them could not be written.
bool write_all(platform_file* file, const void* data, size_t size);

// Does what this system needs so that a power cut or a crash of the system after `file` is put
// in place cannot leave its name without its bytes. False when the system reports that it
// could not store them.
bool secure_before_rename(platform_file* file);

// Closes `file`; false when the system reports that data may not have been stored.
bool close_file(platform_file* file);

// Puts the file at `from` in place of `to` in one step, replacing what `to` named: a reader of
// `to` sees the old file or the new one, never a part. False when it did not happen.
bool replace_file(const char* from, const char* to);

// Removes the file at `path`, if it can.
void remove_file(const char* path);

#endif  // HALVEK_CONVERT_FILE_PLATFORM_H_
