// The storage module: mounting FAT volumes into the program's tree, remounting the internal
// drive for program writes, and erasing it.
#pragma once

#include "py/obj.h"

// Mounts the VfsFat [vfs] at [path] (made absolute): the path must be an existing directory
// (RuntimeError "Mount point directory missing") unless it is "/", and must not lie on a
// mount other than the root (OSError EPERM); "/" can only be mounted while nothing holds
// it. Calls vfs.mount(readonly, False), turns concurrent-write protection on and puts the
// mount first in the table.
void common_hal_storage_mount(xo_obj_t vfs, const char *path, bool readonly);
// Unmounts the mount at [path] (absolute form, exact match); OSError EINVAL when none.
void common_hal_storage_umount_path(const char *path);
// Unmounts the filesystem object [vfs]; OSError EINVAL when it is not mounted.
void common_hal_storage_umount_object(xo_obj_t vfs);
// The filesystem object mounted exactly at [path]; OSError EINVAL when none.
xo_obj_t common_hal_storage_getmount(const char *path);
// Sets the write permissions of the FAT volume mounted at [path] ("/" or a mount point,
// else OSError EINVAL): the USB host may write when [readonly] (programs then may not),
// concurrent-write protection unless [disable_concurrent_write_protection], and the USB
// host's hold is released.
void common_hal_storage_remount(const char *path, bool readonly, bool disable_concurrent_write_protection);
// Makes a new internal drive with the default files and resets the board. Does not return.
[[noreturn]] void common_hal_storage_erase_filesystem(void);

// The storage module globals (registered in py/objmodule.cpp).
extern const xo_obj_dict_t xo_module_storage_globals;
