#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "common/string_alloc.h"
#include "convert/files/aside_name.h"
#include "convert/files/copy_in_place_linux.h"
#include "convert/files/file_layer.h"
#include "convert/files/image_rights_linux.h"
#include "convert/files/linux_files.h"
#include "system/interrupted_posix.h"
#include "system/signal_guard.h"

// The image's folder, held from the first lookup to the end of the run, and the files of the
// run in it, each held by its descriptor.
struct image_place {
  int folder;              // the image's folder, opened once; the names below are inside it
  const char* image_path;  // the image path, as given
  size_t folder_length;    // the characters of `image_path` before the image's name
  const char* image_name;  // the image's name inside `folder`
  int older;               // the older image, open for writing, or -1 where there is none
  struct stat older_info;  // what `older` is, when it is open
  bool copy_in_place;      // the older image may be written but not replaced
  platform_file aside;     // the file written aside while it is open, else -1
  char* aside_name;        // the name of the file written aside while it has one, else empty
  bool name_left;          // `aside_name` could not be removed at once, and is left as it is
};

namespace {

int descriptor(const platform_file* file) {
  return static_cast<int>(file->handle);
}

// A seed for the names written aside; never 0 (see make_aside_name).
uint32_t name_seed() {
  uint32_t seed = 0;
  if (getrandom(&seed, sizeof seed, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof seed)) {
    struct timespec now = {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    seed = static_cast<uint32_t>(now.tv_nsec) ^ (static_cast<uint32_t>(getpid()) << 16);
  }
  return seed | 1;
}

// Whether a rename may put a new file in place of `image`, which this user may write: in a
// folder with the sticky bit (as /tmp), only the owner of the file or of the folder, or root,
// may.
bool may_rename(const struct stat& folder, const struct stat& image) {
  const uid_t user = linux_geteuid();
  return (folder.st_mode & S_ISVTX) == 0 || user == 0 || image.st_uid == user ||
         folder.st_uid == user;
}

// The number of characters before the name in `path`: up to and with its last "/", or 0.
size_t folder_length_of(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash == nullptr ? 0 : static_cast<size_t>(slash - path) + 1;
}

// Opens the folder whose path is the first `length` characters of `path` (the current folder
// for none); -1 when it cannot be opened. A folder that this user may write and search but not
// list is opened for its names alone (O_PATH), which is all that making, renaming and removing
// files in it need.
int open_folder(const char* path, size_t length) {
  // "/" stays itself; any other folder loses its last "/".
  if (length > 1) --length;
  char folder[PATH_MAX];
  if (length >= sizeof folder) return -1;  // no system call would take it
  if (length == 0) {
    std::memcpy(folder, ".", 2);
  } else {
    std::memcpy(folder, path, length);
    folder[length] = '\0';
  }
  const int fd = linux_open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0 || errno != EACCES) return fd;
  return linux_open(folder, O_PATH | O_DIRECTORY | O_CLOEXEC);
}

bool same_file(const struct stat& first, const struct stat& second) {
  return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

// How many times the image's name is looked at before the run gives up on a name that changes
// at every look: runs at once in one folder rename over it one after the other, and each of
// their renames is done by the next look, so that a few looks are all that honest runs need.
constexpr int MAX_LOOKS = 100;

// What hold_older found at the image's name.
enum class older_hold {
  HELD,      // the file judged, held open
  REFUSED,   // a file that this run must not write
  REPLACED,  // another file than the one judged: the name changed since it was looked at
};

// Whether opening the image's name failed because the name changed since it was looked at: it
// was removed (ENOENT), or a link (ELOOP), a folder (EISDIR) or a FIFO without a reader (ENXIO,
// where it is opened for writing alone) was renamed there. A FIFO that opens, for reading and
// writing, is another file than the one judged, and is let go as such.
bool name_changed(int error) {
  return error == ENOENT || error == ELOOP || error == EISDIR || error == ENXIO;
}

// Judges the regular file `image` at the image's name (see judge_image) and holds it open.
older_hold hold_older(image_place* place, const struct stat& image, const struct stat& folder,
                      const platform_file* log) {
  // For reading too where this user may: a copy in place on a file system without fallocate
  // reads the older image to find the room it needs.
  constexpr int FLAGS = O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC;
  int older = linux_openat(place->folder, place->image_name, O_RDWR | FLAGS, 0);
  if (older < 0 && errno == EACCES)
    older = linux_openat(place->folder, place->image_name, O_WRONLY | FLAGS, 0);
  if (older < 0) return name_changed(errno) ? older_hold::REPLACED : older_hold::REFUSED;
  place->older = older;
  // What is opened must be what was judged, and never the log: a copy in place would write
  // over it.
  struct stat log_info;
  if (linux_fstat(older, &place->older_info) != 0) return older_hold::REFUSED;
  if (!same_file(place->older_info, image)) return older_hold::REPLACED;
  if (linux_fstat(descriptor(log), &log_info) != 0 || same_file(place->older_info, log_info)) {
    return older_hold::REFUSED;
  }
  place->copy_in_place = !may_rename(folder, place->older_info);
  // Written through, a file with other names would give each of them the new image: another
  // user's backup, or, where the system lets anyone link any file, a file of a third user
  // that this one may write.
  const bool linked = place->copy_in_place && place->older_info.st_nlink != 1;
  return linked ? older_hold::REFUSED : older_hold::HELD;
}

// Removes the name `aside_name` of the file aside, with the ending signals held by the caller.
// A name that cannot be removed stays there as left; one that someone else removed first is gone
// all the same, and nothing is left to name.
void unlink_aside_name(image_place* place) {
  place->name_left = linux_unlinkat(place->folder, place->aside_name, 0) != 0 && errno != ENOENT;
  if (!place->name_left) place->aside_name[0] = '\0';
}

// Removes the name of the file aside, which it has until then. A name that cannot be removed
// stays in `aside_name` as left.
void remove_aside_name(image_place* place) {
  // The name is free once removed, and another run may take it: an ending signal must find it
  // either still named for removal or no longer.
  sigset_t before;
  hold_ending_signals(&before);
  unlink_aside_name(place);
  remove_on_ending_signal(-1, nullptr);
  release_ending_signals(&before);
}

// Puts the name of a file aside that is left, if any, into `findings`.
void say_name_left(const image_place* place, conversion_findings* findings) {
  if (place->name_left) {
    std::snprintf(findings->aside_left, sizeof findings->aside_left, "%s", place->aside_name);
  }
}

// Makes a new file aside under a new name in the folder, with the access rights `mode`, as a plain
// create makes a file: the umask and the folder's default ACL apply. The name is made and taken
// with the ending signals held; a `nameless` file has it removed at once, so that no signal
// comes while it is named, and any other is named to the signals for removal. A name that
// cannot be removed at once stays in `aside_name` as left, and is never removed later: by then
// it may lead to another file.
int create_by_name(image_place* place, mode_t mode, bool nameless) {
  uint32_t seed = name_seed();
  for (int attempt = 0; attempt < 100; ++attempt) {
    make_aside_name(place->image_name, &seed, place->aside_name);
    sigset_t before;
    hold_ending_signals(&before);
    const int fd =
        linux_openat(place->folder, place->aside_name,
                     O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, mode);
    const int error = errno;
    if (fd >= 0 && nameless) {
      unlink_aside_name(place);
    } else if (fd >= 0) {
      remove_on_ending_signal(place->folder, place->aside_name);
    }
    release_ending_signals(&before);
    if (fd >= 0) return fd;
    if (error != EEXIST) break;
  }
  place->aside_name[0] = '\0';
  return -1;
}

// Makes the nameless file that a copy in place copies from, for this user alone. Where the file
// system cannot make a file without a name (O_TMPFILE), it is made by name and the name removed.
int create_nameless(image_place* place) {
  const int fd =
      linux_openat(place->folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, S_IRUSR | S_IWUSR);
  if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return fd;
  return create_by_name(place, S_IRUSR | S_IWUSR, true);
}

// Makes the named file aside that a rename puts in place. Beside an older image it is made for
// this user alone, and takes that image's rights only after, so that nobody may open it who
// could not read the older image: its mode alone does not say who may, where it has an ACL.
int create_named(image_place* place) {
  const bool replaces = place->older >= 0;
  const int fd = create_by_name(place, replaces ? S_IRUSR | S_IWUSR : 0666, false);
  if (fd < 0 || !replaces || take_rights_of(place->older, place->older_info, fd)) {
    return fd;
  }
  // It would be more open to others than the older image: it goes before a byte is written.
  linux_close(fd);
  remove_aside_name(place);
  return -1;
}

// Closes the file aside, if it is open; false when the system reports that data may not have
// been stored.
bool close_aside(image_place* place) {
  if (place->aside.handle < 0) return true;
  const bool closed = close_file(&place->aside);
  place->aside.handle = -1;
  return closed;
}

// The copy in place over the older image, from the nameless file aside.
bool copy_in_place(image_place* place, conversion_findings* findings) {
  // Made under a name that could not be removed at once: it is left, and said, rather than
  // removed later by a name that may lead to another file by then.
  say_name_left(place, findings);
  const bool copied = copy_over_older(descriptor(&place->aside), place->older);
  if (!close_aside(place) || !copied) return false;
  // The name is looked at once more: its owner may have renamed another file over it, which a
  // copy cannot keep from happening, but the user is told of.
  struct stat now;
  findings->image_replaced =
      linux_fstatat(place->folder, place->image_name, &now, AT_SYMLINK_NOFOLLOW) != 0 ||
      !same_file(now, place->older_info);
  return true;
}

}  // namespace

status_code open_image_place(const char* image_path, image_place** place_out) {
  *place_out = nullptr;
  const size_t folder_length = folder_length_of(image_path);
  const char* image_name = image_path + folder_length;
  if (*image_name == '\0') return STATUS_OUTPUT_OPEN_FAILED;
  // The place and the room for the names written aside in one block.
  char* block = alloc_string(sizeof(image_place) + std::strlen(image_name) + UNIQUE_SUFFIX_LENGTH,
                             allocation::IMAGE_PLACE);
  if (block == nullptr) return STATUS_OUT_OF_MEMORY;
  auto* place = new (block) image_place{};
  place->image_path = image_path;
  place->folder_length = folder_length;
  place->image_name = image_name;
  place->older = -1;
  place->aside.handle = -1;
  place->aside_name = block + sizeof(image_place);
  place->folder = open_folder(image_path, folder_length);
  if (place->folder < 0) {
    close_image_place(place);
    return STATUS_OUTPUT_OPEN_FAILED;
  }
  *place_out = place;
  return STATUS_OK;
}

status_code open_log(const char* path, const image_place* place, platform_file* log) {
  // Without O_NONBLOCK, opening a FIFO would wait for a writer.
  constexpr int FLAGS = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  const size_t length = folder_length_of(path);
  const bool in_folder = place != nullptr && length == place->folder_length &&
                         std::memcmp(path, place->image_path, length) == 0;
  const int fd =
      in_folder ? linux_openat(place->folder, path + length, FLAGS, 0) : linux_open(path, FLAGS);
  if (fd < 0) return STATUS_INPUT_OPEN_FAILED;
  struct stat info;
  const int flags = linux_get_flags(fd);
  if (linux_fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || flags < 0 ||
      linux_set_flags(fd, flags & ~O_NONBLOCK) != 0) {
    linux_close(fd);
    return STATUS_INPUT_OPEN_FAILED;
  }
  log->handle = fd;
  return STATUS_OK;
}

status_code image_is_log(const image_place* place, const char*, const platform_file* log) {
  struct stat opened;
  struct stat named;
  const bool same = linux_fstat(descriptor(log), &opened) == 0 &&
                    linux_fstatat(place->folder, place->image_name, &named, 0) == 0 &&
                    same_file(opened, named);
  return same ? STATUS_SAME_FILE : STATUS_OK;
}

status_code judge_image(image_place* place, const platform_file* log) {
  struct stat folder;
  if (linux_fstat(place->folder, &folder) != 0) return STATUS_OUTPUT_OPEN_FAILED;
  // Another run's rename between the look and the opening makes the name another file: it is
  // looked at again, as it is now.
  for (int look = 0; look < MAX_LOOKS; ++look) {
    // Judged without following a link and without opening anything: opening a FIFO's writing
    // end would hand its reader an end of file.
    struct stat image;
    if (linux_fstatat(place->folder, place->image_name, &image, AT_SYMLINK_NOFOLLOW) != 0) {
      return errno == ENOENT ? STATUS_OK : STATUS_OUTPUT_OPEN_FAILED;
    }
    // A link is replaced itself, which a sticky folder allows only its owner.
    if (S_ISLNK(image.st_mode))
      return may_rename(folder, image) ? STATUS_OK : STATUS_OUTPUT_OPEN_FAILED;
    if (!S_ISREG(image.st_mode)) return STATUS_OUTPUT_OPEN_FAILED;
    const older_hold hold = hold_older(place, image, folder, log);
    if (hold != older_hold::REPLACED) {
      return hold == older_hold::HELD ? STATUS_OK : STATUS_OUTPUT_OPEN_FAILED;
    }
    if (place->older >= 0) linux_close(place->older);
    place->older = -1;
  }
  return STATUS_OUTPUT_OPEN_FAILED;
}

void close_image_place(image_place* place) {
  if (place == nullptr) return;
  restore_caught_signals();
  close_aside(place);
  if (place->older >= 0) linux_close(place->older);
  if (place->folder >= 0) linux_close(place->folder);
  place->~image_place();
  std::free(place);
}

platform_file* create_aside(image_place* place) {
  // A signal that ends the run removes the file aside first, while it has a name.
  catch_ending_signals_removing();
  const int fd = place->copy_in_place ? create_nameless(place) : create_named(place);
  if (fd < 0) return nullptr;
  place->aside.handle = fd;
  return &place->aside;
}

ptrdiff_t read_some(platform_file* file, void* buffer, size_t size) {
  return retry_interrupted([&] { return linux_read(descriptor(file), buffer, size); });
}

bool write_all(platform_file* file, const void* data, size_t size) {
  return linux_write_all(descriptor(file), data, size);
}

bool flush_file(platform_file* file) {
  // The data and the size; a rename that reached the disk before them would leave an empty or
  // short image under the name after a crash (ext4 without auto_da_alloc, XFS, FAT, exFAT).
  return linux_fdatasync(descriptor(file)) == 0;
}

bool close_file(platform_file* file) {
  return linux_close(descriptor(file)) == 0;
}

// Flushes the folder after the rename, so that the new name is on the disk too; `written` is a
// descriptor of the file renamed. A file system that cannot flush a folder says so.
bool flush_rename(int folder, int written) {
  if (linux_fsync(folder) == 0 || errno == EINVAL || errno == ENOTSUP) return true;
  if (errno != EBADF) return false;
  // A folder opened for its names alone (one this user may not list) cannot be flushed itself:
  // the image is, which on a journalling file system (ext4, XFS) commits its rename with it,
  // and costs far less than flushing the whole file system while others write there. Through
  // the descriptor of the file written, never by the image's name, which anyone who may write
  // the folder may have given to a FIFO or a device since.
  return linux_fsync(written) == 0;
}

bool put_in_place(image_place* place, conversion_findings* findings) {
  if (place->copy_in_place) return copy_in_place(place, findings);
  // Kept over the rename for flush_rename; closed here, so that a close that reports a failed
  // write (NFS) fails the run before the rename.
  const int written = linux_dup(descriptor(&place->aside));
  if (!close_aside(place) || written < 0) {
    if (written >= 0) linux_close(written);
    return false;
  }
  const int folder = place->folder;
  sigset_t before;
  hold_ending_signals(&before);
  const bool renamed = linux_renameat(folder, place->aside_name, folder, place->image_name) == 0;
  if (renamed) {
    remove_on_ending_signal(-1, nullptr);
    place->aside_name[0] = '\0';
  }
  release_ending_signals(&before);
  const bool stored = renamed && flush_rename(folder, written);
  linux_close(written);
  return stored;
}

void remove_aside(image_place* place, conversion_findings* findings) {
  close_aside(place);
  if (place->aside_name[0] != '\0' && !place->name_left) remove_aside_name(place);
  say_name_left(place, findings);
}
