// What the converter needs of the system's files. One source file per system implements it
// (file_platform_linux.cc, file_platform_win32.cc); the build picks the one. Paths are UTF-8 on
// Windows, bytes as given on POSIX.
#ifndef HALVEK_CONVERT_FILES_FILE_PLATFORM_H_
#define HALVEK_CONVERT_FILES_FILE_PLATFORM_H_

#include <cstddef>
#include <cstdint>

#include "common/status_code.h"

// A file opened by this layer: a descriptor on POSIX, a HANDLE on Windows.
struct platform_file {
  intptr_t handle;
};

// Where the image goes, judged once before any work. Filled by open_image_place, released by
// close_image_place; the fields are this layer's own.
struct image_place {
  intptr_t folder;         // POSIX: the image's folder, opened once; the names are inside it
  const char* image_path;  // the image path, as given
  const char* image_name;  // POSIX: the image's name inside `folder`
  char* aside;             // the name of the file written aside once it is made, else empty
  bool copy_in_place;      // the older image may be written but not replaced (POSIX)
  platform_file older;     // when copy_in_place: the older image, open for writing
};

// Opens the log for reading. False when it cannot be opened or is not a regular file on a disk:
// a folder, a device (NUL, CON, COM1, /dev/zero), a FIFO, a socket or a terminal. Opening never
// waits for a writer.
bool open_log(const char* path, platform_file* log);

// Whether `image_path` names the very file that `log` (opened from `log_path`) is, by file
// identity rather than by the spelling of the path, so that a hard link or a symbolic link
// counts too. Where the system knows no identity for the file (a network share that gives every
// file the index 0), the two full paths are compared instead. False when nothing exists at
// `image_path`.
bool path_names_file(const char* log_path, const platform_file* log, const char* image_path);

// Opens the folder of `image_path` and judges what is there: nothing, a symbolic link (the link
// itself is replaced, where this user may) or a regular file that this user may write. Only a
// regular file is opened to judge it, and nothing is emptied or changed. Returns STATUS_OK;
// STATUS_OUTPUT_OPEN_FAILED for a folder, a FIFO, a device, a socket or a file this user may not
// write, when the folder cannot be opened, and when the regular file opened there turns out to
// be `log` (a link made to the log since path_names_file looked); or STATUS_OUT_OF_MEMORY when
// there is no room for the name written aside.
status_code open_image_place(const char* image_path, const platform_file* log, image_place* place);

// Lets go of what open_image_place and create_aside took; also after a failed open_image_place.
void close_image_place(image_place* place);

// Creates a new, empty file for writing beside the image, named like it with a unique suffix
// ("sf_image.bin.Ab3xQz"), with the access rights a plain new file would get there, or those of
// the older image that it replaces. Until put_in_place or remove_aside, a
// signal or a console event that ends the process removes the file first.
bool create_aside(image_place* place, platform_file* file);

// Reads at most `size` bytes into `buffer`. Returns the number read, 0 at the end of the file,
// or -1 when reading failed.
ptrdiff_t read_some(platform_file* file, void* buffer, size_t size);

// Writes all `size` bytes of `data`; false when any of them could not be written.
bool write_all(platform_file* file, const void* data, size_t size);

// Has the system store the bytes of `file` on the disk now, so that neither a crash of the
// system nor a power cut after the image is put in place leaves its name without its bytes.
// False when the system reports that it could not store them.
bool flush_file(platform_file* file);

// Closes `file`; false when the system reports that data may not have been stored.
bool close_file(platform_file* file);

// Puts the file aside, flushed and closed, in place of the image: normally a rename in one
// step, which a reader of the image sees whole or not at all, and then the folder is flushed
// (the image instead, where the folder is open for its names alone). When copy_in_place, the
// run waits for a lock on the older image that other runs copying over it take too, then
// copies the bytes over it with the signals that end the process held back, flushes it and
// removes the file aside. False when it did not happen; the image path then holds
// - the older image, whole, when the rename failed, or the copy failed before its first write
//   (the lock, the file aside, no room for the new image);
// - the new image, whole and its own bytes flushed, when the folder (or the image in its stead)
//   could not be flushed after the rename: its name may not be on the disk yet;
// - the older image at its own length, its start overwritten by as much of the new image as
//   was copied, when a read or a write failed part-way through the copy;
// - the whole new image, not known to be on the disk, when the flush after the copy failed.
bool put_in_place(image_place* place);

// Removes the file written aside, if it can.
void remove_aside(image_place* place);

#endif  // HALVEK_CONVERT_FILES_FILE_PLATFORM_H_
