// A filesystem over the host computer's own directory tree, for the host tools and tests:
// mounted at "/", it makes host paths program paths.
#pragma once

#include "py/obj.h"

// The filesystem type VfsHost: open(path, mode), ilistdir([path]), mkdir, rmdir, remove,
// rename, stat, statvfs, chdir, getcwd, utime, mount and umount, over the host process's
// files (relative paths against the process's working directory). Host error numbers
// become the board's (unknown ones EIO). Its file objects are FileIO and TextIOWrapper.
extern const xo_obj_type_t xo_vfs_host_type;

// Mounts a new VfsHost at "/" and makes the host process's working directory the current
// directory. Raises MemoryError, OSError.
void xo_vfs_host_mount_root(void);
