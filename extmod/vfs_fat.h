// A FAT volume object: its block device and the FAT library's volume record.
#pragma once

#include "extmod/vfs_blockdev.h"
#include "lib/fat/tfat.h"
#include "extmod/vfs_blockdev_obj.h"
#include "py/obj.h"
#include "py/objfun_native.h"

// `fatfs.drv` points back at the object, so the disk glue finds the block device from the
// library's calls. `lock_count` counts nested uses of the volume by the USB host's glue.
typedef struct fs_user_mount_t {
    xo_obj_base_t base;
    xo_vfs_blockdev_t blockdev;
    tfat_volume_t fatfs;
    uint8_t lock_count;
} fs_user_mount_t;

// The FAT library's disk operations over a volume object's block device (the driver
// handle is the fs_user_mount_t): init runs the device's init command, then status;
// status reports write protection while programs may not write the volume; sync, sector
// count, sector size and erase-block size map to the device's commands 3, 4, 5 and 1;
// a device without writeblocks is write protected. Time stamps come from get_fattime and
// new volumes' serial numbers from make_volid.
extern const tfat_disk_ops_t xo_vfs_fat_disk_ops;

// The FAT library's clock and serial-number callbacks (supervisor/shared/filesystem.cpp).
uint32_t get_fattime(void);
uint32_t make_volid(void);

// ---- The VfsFat type (extmod/vfs_fat.cpp, extmod/vfs_fat_file.cpp) ------------------------

// VfsFat(block_device): the filesystem object over a FAT volume (see its methods in
// extmod/vfs_fat.cpp); its files are FileIO ("b" modes) and TextIOWrapper objects.
extern const xo_obj_type_t xo_fat_vfs_type;
extern const xo_obj_type_t xo_type_vfs_fat_fileio;
extern const xo_obj_type_t xo_type_vfs_fat_textio;

// VfsFat.open(path, mode), the method (self, path, mode).
extern const xo_obj_fun_builtin_fixed_t xo_vfs_fat_open_obj;

// The board's error number for the FAT library's result [res] (0 for FR_OK).
int xo_vfs_fat_errno(tfat_result_t res);

// Raises OSError with the mapped number of [res] (and the file name [path] unless null)
// when [res] is not FR_OK.
void xo_vfs_fat_check(tfat_result_t res, xo_obj_t path);

// Take and give back the volume lock around a library call on [vfs] (only the internal
// drive, which the USB host's thread shares, has one).
void xo_vfs_fat_lock(fs_user_mount_t *vfs);
void xo_vfs_fat_unlock(fs_user_mount_t *vfs);

// Whether programs may write the volume [vfs] (its permission flags).
bool xo_vfs_fat_writable_by_python(const fs_user_mount_t *vfs);

// Writes back what the library holds for the volume [self] and syncs its device.
void xo_vfs_fat_sync(xo_obj_t self);
