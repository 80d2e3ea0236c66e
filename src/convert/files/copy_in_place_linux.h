// The copy in place of the Linux file layer: where this user may write the older image but not
// replace it (another user's image in a sticky folder), the new image is copied over it.
#ifndef HALVEK_CONVERT_FILES_COPY_IN_PLACE_LINUX_H_
#define HALVEK_CONVERT_FILES_COPY_IN_PLACE_LINUX_H_

// How long a run waits for another to let go of the older image before it gives up: long
// enough for a queue of honest runs, each of which holds it only for its copy and flush.
constexpr int LOCK_WAIT_SECONDS = 30;

// Copies the file open at `aside`, from its start, over the older image open for writing at
// `older`, which keeps its own name, owner and mode, and flushes it. It waits first for a lock
// on the older image, which other runs copying over it take too and which goes when `older` is
// closed, for LOCK_WAIT_SECONDS at most; an ending signal ends the run while it waits. An older
// image that has gained another name meanwhile is not written. Room for the whole new image is
// made next, so that a full disk fails the copy before the older image is touched: asked for
// (fallocate), or where the file system has no way to ask, written and flushed (the older
// image's zero blocks written back as they are, its growth written with the new image's tail).
// From then to the end of the flush, the signals that end the process are held back: one that
// comes meanwhile takes its effect when the copy is done. False when the copy or its flush
// failed. A copy that fails before its flush leaves the older image at its own length, with no
// room kept beyond it; one whose flush fails leaves the whole new image. A crash of the system
// after the room was written may leave the older image longer, the new image's tail after it.
bool copy_over_older(int aside, int older);

#endif  // HALVEK_CONVERT_FILES_COPY_IN_PLACE_LINUX_H_
