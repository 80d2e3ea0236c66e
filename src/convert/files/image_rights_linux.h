// The rights that a new image takes over from the older one it replaces (Linux file layer).
#ifndef HALVEK_CONVERT_FILES_IMAGE_RIGHTS_LINUX_H_
#define HALVEK_CONVERT_FILES_IMAGE_RIGHTS_LINUX_H_

#include <sys/stat.h>

// Gives the file open at `fd` the mode, owner and group of the `older` image, open at
// `older_fd`, and its access ACL, read whole up to the system's limit, or none where it has none
// (whatever the folder's default ACL gave the new file). The mode, the owner and the group go
// as far as this user and the file system allow: a FAT stick holds none of them, and a user may
// not give a file away; refusals of them are no error. False where the ACL could not be read,
// removed or set, which would leave the new file more open than the older one; a file system
// without ACLs is no failure.
bool take_rights_of(int older_fd, const struct stat& older, int fd);

#endif  // HALVEK_CONVERT_FILES_IMAGE_RIGHTS_LINUX_H_
