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

#include "convert/files/aside_name.h"
#include "convert/files/copy_in_place_linux.h"
#include "convert/files/file_platform.h"
#include "convert/files/image_rights_linux.h"
#include "platform/interrupted_posix.h"
#include "platform/signal_guard.h"

namespace {

int descriptor(const platform_file* file) {
  return static_cast<int>(file->handle);
}

int folder_of(const image_place* place) {
  return static_cast<int>(place->folder);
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
  const uid_t user = geteuid();
  return (folder.st_mode & S_ISVTX) == 0 || user == 0 || image.st_uid == user ||
         folder.st_uid == user;
}

// Opens the folder of `image_path` (the current folder for a path without "/") and points
// `*name` at the image's name in it; -1 when the folder cannot be opened. A folder that this
// user may write and search but not list is opened for its names alone (O_PATH), which is all
// that making, renaming and removing files in it need.
int open_folder_of(const char* image_path, const char** name) {
  const char* slash = std::strrchr(image_path, '/');
  *name = slash == nullptr ? image_path : slash + 1;
  const size_t length =
      slash == nullptr ? 0 : static_cast<size_t>(slash - image_path) + (slash == image_path);
  char folder[PATH_MAX];
  if (length >= sizeof folder) return -1;  // no system call would take it
  if (length == 0) {
    std::memcpy(folder, ".", 2);
  } else {
    std::memcpy(folder, image_path, length);
    folder[length] = '\0';
  }
  const int fd = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0 || errno != EACCES) return fd;
  return open(folder, O_PATH | O_DIRECTORY | O_CLOEXEC);
}

// Judges what is at the image's name in its folder, before any work (see open_image_place); on
// a copy in place it keeps the older image open for writing.
bool judge_image(image_place* place, const platform_file* log) {
  const int folder = folder_of(place);
  // Judged without following a link and without opening anything: opening a FIFO's writing
  // end would hand its reader an end of file.
  struct stat image;
  if (fstatat(folder, place->image_name, &image, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
  struct stat folder_info;
  if (fstat(folder, &folder_info) != 0) return false;
  // A link is replaced itself, which a sticky folder allows only its owner.
  if (S_ISLNK(image.st_mode)) return may_rename(folder_info, image);
  if (!S_ISREG(image.st_mode)) return false;
  const int older =
      openat(folder, place->image_name, O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
  if (older < 0) return false;
  // What is opened must be what was judged, and never the log: a copy in place would write
  // over it.
  struct stat opened;
  struct stat log_info;
  if (fstat(older, &opened) != 0 || opened.st_dev != image.st_dev ||
      opened.st_ino != image.st_ino || fstat(descriptor(log), &log_info) != 0 ||
      (opened.st_dev == log_info.st_dev && opened.st_ino == log_info.st_ino)) {
    close(older);
    return false;
  }
  if (may_rename(folder_info, image)) {
    close(older);
  } else {
    place->copy_in_place = true;
    place->older.handle = older;
  }
  return true;
}

}  // namespace

bool open_log(const char* path, platform_file* log) {
  // Without O_NONBLOCK, opening a FIFO would wait for a writer.
  const int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info;
  const int flags = fcntl(fd, F_GETFL);
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || flags < 0 ||
      fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    close(fd);
    return false;
  }
  log->handle = fd;
  return true;
}

bool path_names_file(const char*, const platform_file* log, const char* image_path) {
  struct stat opened;
  if (fstat(descriptor(log), &opened) != 0) return false;
  // Looked up inside the image's folder, as every later step takes the image: a path longer
  // than the system takes whole is judged all the same.
  const char* name = nullptr;
  const int folder = open_folder_of(image_path, &name);
  if (folder < 0) return false;
  struct stat named;
  const bool same = fstatat(folder, name, &named, 0) == 0 && opened.st_dev == named.st_dev &&
                    opened.st_ino == named.st_ino;
  close(folder);
  return same;
}

status_code open_image_place(const char* image_path, const platform_file* log, image_place* place) {
  place->folder = -1;
  place->image_path = image_path;
  place->copy_in_place = false;
  place->older.handle = -1;
  const int folder = open_folder_of(image_path, &place->image_name);
  place->aside = alloc_aside_name(place->image_name);
  if (place->aside == nullptr) {
    if (folder >= 0) close(folder);
    return STATUS_OUT_OF_MEMORY;
  }
  if (folder < 0 || *place->image_name == '\0') {
    if (folder >= 0) close(folder);
    return STATUS_OUTPUT_OPEN_FAILED;
  }
  place->folder = folder;
  return judge_image(place, log) ? STATUS_OK : STATUS_OUTPUT_OPEN_FAILED;
}

void close_image_place(image_place* place) {
  restore_caught_signals();
  if (place->older.handle >= 0) close(descriptor(&place->older));
  if (place->folder >= 0) close(folder_of(place));
  std::free(place->aside);
  place->older.handle = -1;
  place->folder = -1;
  place->aside = nullptr;
}

bool create_aside(image_place* place, platform_file* file) {
  const int folder = folder_of(place);
  struct stat older;
  const bool has_older = fstatat(folder, place->image_name, &older, AT_SYMLINK_NOFOLLOW) == 0 &&
                         S_ISREG(older.st_mode);
  const bool replaces = has_older && !place->copy_in_place;
  // A signal that ends the run removes the file aside first.
  catch_ending_signals_removing();
  uint32_t seed = name_seed();
  for (int attempt = 0; attempt < 100; ++attempt) {
    make_aside_name(place->image_name, &seed, place->aside);
    sigset_t before;
    hold_ending_signals(&before);
    // As a plain create makes a file: the umask and the folder's default ACL apply. Beside an
    // older image it is made for this user alone, and takes that image's rights only after, so
    // that nobody may open it who could not read the older image: its mode alone does not say
    // who may, where it has an ACL.
    const int fd =
        openat(folder, place->aside, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC,
               has_older ? S_IRUSR | S_IWUSR : 0666);
    const int error = errno;
    if (fd >= 0) remove_on_ending_signal(folder, place->aside);
    release_ending_signals(&before);
    if (fd >= 0) {
      if (replaces) take_rights_of(folder, place->image_name, older, fd);
      file->handle = fd;
      return true;
    }
    if (error != EEXIST) break;
  }
  place->aside[0] = '\0';
  return false;
}

ptrdiff_t read_some(platform_file* file, void* buffer, size_t size) {
  return retry_interrupted([&] { return read(descriptor(file), buffer, size); });
}

bool write_all(platform_file* file, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t put = retry_interrupted([&] { return write(descriptor(file), p, size); });
    if (put <= 0) return false;
    p += put;
    size -= static_cast<size_t>(put);
  }
  return true;
}

bool flush_file(platform_file* file) {
  // The data and the size; a rename that reached the disk before them would leave an empty or
  // short image under the name after a crash (ext4 without auto_da_alloc, XFS, FAT, exFAT).
  return fdatasync(descriptor(file)) == 0;
}

bool close_file(platform_file* file) {
  return close(descriptor(file)) == 0;
}

bool put_in_place(image_place* place) {
  if (place->copy_in_place) {
    if (!copy_over_older(folder_of(place), place->aside, descriptor(&place->older))) return false;
    remove_aside(place);
    return true;
  }
  const int folder = folder_of(place);
  sigset_t before;
  hold_ending_signals(&before);
  const bool renamed = renameat(folder, place->aside, folder, place->image_name) == 0;
  if (renamed) {
    remove_on_ending_signal(-1, nullptr);
    place->aside[0] = '\0';
  }
  release_ending_signals(&before);
  // The new name on the disk too. A file system that cannot flush a folder says so.
  if (!renamed) return false;
  if (fsync(folder) == 0 || errno == EINVAL || errno == ENOTSUP) return true;
  if (errno != EBADF) return false;
  // A folder opened for its names alone (one this user may not list) cannot be flushed itself:
  // the image is, which on a journalling file system (ext4, XFS) commits its rename with it,
  // and costs far less than flushing the whole file system while others write there.
  // An image that its owner may write but not read (it has the older image's mode) is opened
  // for writing, which flushes it as well.
  int image = openat(folder, place->image_name, O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
  if (image < 0 && errno == EACCES) {
    image = openat(folder, place->image_name, O_WRONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
  }
  if (image < 0) return false;
  const bool stored = fsync(image) == 0;
  close(image);
  return stored;
}

void remove_aside(image_place* place) {
  if (place->aside[0] == '\0') return;
  // The name is free once removed, and another run may take it: an ending signal must find it
  // either still named for removal or no longer.
  sigset_t before;
  hold_ending_signals(&before);
  unlinkat(folder_of(place), place->aside, 0);
  remove_on_ending_signal(-1, nullptr);
  release_ending_signals(&before);
  place->aside[0] = '\0';
}
