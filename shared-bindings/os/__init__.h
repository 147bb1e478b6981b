// The os module: files and directories through the virtual filesystem, the current
// directory, settings, randomness and the system's name.
#pragma once

#include <cstddef>

#include "py/obj.h"

// Every path taken here is made absolute (common_hal_os_path_abspath) and resolved
// through the mount table; the work is the holding mount's method of the same name, called
// with the path inside the mount. All of them raise OSError with the board's error numbers.

// The absolute form of [path]: an absolute path as it is; a relative one joined to the
// current directory ("/" when unset) with one "/". When it has a ".." component it is
// normalised ("." dropped, each ".." removes the component before it, never above "/"),
// otherwise returned unchanged. A new heap str.
xo_obj_t common_hal_os_path_abspath(const char *path);
// Makes [path] the current directory: cwd_path and vfs_cur follow, and the holding mount's
// chdir() is called (for the virtual root, the root mount's chdir("/")).
void common_hal_os_chdir(const char *path);
// The current directory, "/" while unset.
xo_obj_t common_hal_os_getcwd(void);
// The raw text of setting [key] as a str, or [default_] when it cannot be read.
xo_obj_t common_hal_os_getenv(const char *key, xo_obj_t default_);
// A list of the names in directory [path] (the root mount's "/" for the virtual root), as
// bytes when [as_bytes], else str.
xo_obj_t common_hal_os_listdir(const char *path, bool as_bytes);
// Makes directory [path]; the virtual root or a mount point raises OSError EEXIST.
void common_hal_os_mkdir(const char *path);
// Removes the file [path].
void common_hal_os_remove(const char *path);
// Renames [old_path] to [new_path], resolved as given (relative against the current
// mount); two different mounts raise OSError EPERM.
void common_hal_os_rename(const char *old_path, const char *new_path);
// Removes the empty directory [path].
void common_hal_os_rmdir(const char *path);
// The 10-tuple of [path]; (0x4000, 0, ...) for the virtual root.
xo_obj_t common_hal_os_stat(const char *path);
// The 10-tuple of the volume holding [path]; the root mount's for the virtual root, or
// zeros with a name-length limit of 96 when nothing is mounted at "/".
xo_obj_t common_hal_os_statvfs(const char *path);
// Sets the times of [path] to [times] (a tuple of access and modification time).
void common_hal_os_utime(const char *path, xo_obj_t times);
// Flushes every mounted FAT volume's device.
void common_hal_os_sync(void);

// The os module globals (registered in py/objmodule.cpp).
extern const xo_obj_dict_t xo_module_os_globals;
