// What the converter needs of the system's files. One source file per system implements it
// (file_layer_linux.cc, file_layer_win32.cc); the build picks the one. Paths are UTF-8 on
// Windows, bytes as given on POSIX.
#ifndef HALVEK_CONVERT_FILES_FILE_LAYER_H_
#define HALVEK_CONVERT_FILES_FILE_LAYER_H_

#include <cstddef>
#include <cstdint>

#include "common/status_code.h"
#include "convert/files/conversion_findings.h"

// A file opened by this layer: a descriptor on POSIX, a HANDLE on Windows.
struct platform_file {
  intptr_t handle;
};

// Where the image goes and what the run holds there: the image's folder, the older image, the
// file written aside. Each system's layer defines it for itself; made by open_image_place and
// released by close_image_place.
struct image_place;

// Takes the folder of `image_path` for the whole run. On POSIX the folder is opened here, once:
// every later step reaches the image, the file aside and a log of that folder through it, so
// that the folder renamed or swapped for a link meanwhile changes nothing. Returns STATUS_OK
// with `*place` set; STATUS_OUTPUT_OPEN_FAILED when the folder cannot be opened or the path
// names no file in it; STATUS_OUT_OF_MEMORY.
status_code open_image_place(const char* image_path, image_place** place);

// Opens the log for reading. Where `place` is given and `log_path` names a file in the image's
// folder, spelt as the image path spells that folder (as a log and the image beside it always
// are), it is opened inside the folder that `place` holds (POSIX), by its own name; otherwise
// by its whole path. Returns STATUS_OK; STATUS_INPUT_OPEN_FAILED when it cannot be opened or is
// not a regular file on a disk: a folder, a device (NUL, CON, COM1, /dev/zero), a FIFO, a socket
// or a terminal; STATUS_OUT_OF_MEMORY (Windows: no room for the path as the system takes it).
// Opening never waits for a writer.
status_code open_log(const char* log_path, const image_place* place, platform_file* log);

// Whether the image's name reaches the very file that `log` (opened from `log_path`) is, by
// file identity rather than by the spelling of the path, so that a hard link or a symbolic link
// counts too: STATUS_SAME_FILE when it does, STATUS_OK when it does not or nothing is there.
// Where the system knows no identity for the file (a network share that gives every file the
// index 0), the two full paths are compared instead, which may need memory: STATUS_OUT_OF_MEMORY
// when there is none.
status_code image_is_log(const image_place* place, const char* log_path, const platform_file* log);

// Judges what is at the image's name, before any work: nothing, a symbolic link (the link
// itself is replaced, where this user may) or a regular file that this user may write, which
// is then held open (POSIX) for what follows: its rights, and a copy in place. Nothing is
// emptied or changed. Returns STATUS_OK; STATUS_OUTPUT_OPEN_FAILED for a folder, a FIFO, a
// device, a socket or a file this user may not write, for `log` itself (a link made to it
// since image_is_log looked), and for an image that is to be copied over in place but has
// other hard links, whose other names would take the new image too.
status_code judge_image(image_place* place, const platform_file* log);

// Lets go of everything the place holds and frees it; null is allowed.
void close_image_place(image_place* place);

// Creates a new, empty file for writing beside the image, held by `place` until put_in_place or
// remove_aside closes it; null when it cannot be made, or not given the older image's access
// ACL (POSIX), which would leave it more open to others. Where a rename puts it in place, it is
// named like the image with a unique suffix ("sf_image.bin.Ab3xQz"), with the access rights a
// plain new file would get there, or those of the older image that it replaces, and until it is
// put in place or removed a signal or a console event that ends the process removes it first.
// Where it is copied over the older image in place (POSIX), it has no name at all, so that
// nobody can swap another file in for it: nothing is read or removed by a name it once had.
platform_file* create_aside(image_place* place);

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

// Puts the file aside, flushed, in place of the image, and closes it: normally a rename in one
// step, which a reader of the image sees whole or not at all, and then the folder is flushed
// (the image instead, through the file written and not by its name, where the folder is open
// for its names alone). When the older image is to be copied over in place, the run waits
// (about 30 seconds at most) for a lock on it that other runs copying over it take too, then
// copies the bytes over it with the signals that end the process held back, and flushes it. What
// the user must be told although the image is in place goes into `findings`: a file aside that kept
// a name and could not be removed, and an image name that no longer led to the file copied into
// once the copy was done. False when it did not happen; the image path then holds what
// convert_log_to_image (log_convert.h) says a failed run leaves there.
bool put_in_place(image_place* place, conversion_findings* findings);

// Closes the file written aside, if it is still open, and removes it, if it still has a name. A
// name that cannot be removed (on Windows: that another program holds for good) stays, and goes
// into `findings` (aside_left), so that the user is told of it after a failed run too.
void remove_aside(image_place* place, conversion_findings* findings);

#endif  // HALVEK_CONVERT_FILES_FILE_LAYER_H_
