// A FAT volume object: its block device and the FAT library's volume record.
#pragma once

#include "extmod/vfs_blockdev.h"
#include "lib/fat/tfat.h"
#include "py/obj.h"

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
