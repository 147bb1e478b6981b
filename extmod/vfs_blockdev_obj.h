// Block devices written in Python: binding a device object's methods into a block-device
// record, and calling them.
#pragma once

#include <cstdint>

#include "extmod/vfs_blockdev.h"

// Fills [bdev] from the methods of [device]: readblocks (required, else AttributeError),
// writeblocks (optional: without it the device is write protected), and ioctl, or else
// count (required) with an optional sync. Keeps the flags already in [bdev].
void xo_vfs_blockdev_init(xo_vfs_blockdev_t *bdev, xo_obj_t device);

// Read and write [count] blocks from [block] through the Python methods, with [buf] lent to
// them as a bytearray of count x block size bytes. The method's result decides: None or
// True is success (0), False is -EIO, an int <= 0 is returned as it is, a positive int is
// -EINVAL. A method that raises counts as -EIO: the exception never crosses the FAT
// library. Writing without writeblocks gives -EROFS.
int xo_vfs_blockdev_obj_read(xo_vfs_blockdev_t *bdev, uint32_t block, uint32_t count, uint8_t *buf);
int xo_vfs_blockdev_obj_write(xo_vfs_blockdev_t *bdev, uint32_t block, uint32_t count, const uint8_t *buf);

// Performs control command [cmd] with [arg]: through ioctl(cmd, arg) when the device has
// one, else sync() for the sync command and count() for the block count. Returns true with
// the integer answer in [out] (0 when the method answered True), false when the command
// is not handled (the method answered None or False, raised, or does not exist).
bool xo_vfs_blockdev_obj_ioctl(xo_vfs_blockdev_t *bdev, uint32_t cmd, uint32_t arg, xo_uint_t *out);
