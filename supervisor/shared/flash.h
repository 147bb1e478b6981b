// The internal drive as a block device: the synthesised boot record in front of the flash blocks.
#pragma once

#include <cstdint>

#include "extmod/vfs_blockdev.h"
#include "py/obj.h"

// The disk a FAT volume and the USB host see: block 0 is a master boot record with one
// partition (type 0x06) from block 1 over the flash layer's whole block count, and disk
// block n >= 1 is flash block n - 1. Writes mark the drive dirty and keep the 1 ms tick
// running until supervisor_flash_flush writes the cached page out, which the tick's
// periodic flush does about a second later. Safe from the main thread and the USB stack's
// thread (the flash layer's mutex orders the block operations).

struct fs_user_mount_t;

// Makes the block device of volume [vfs] the flash drive (as below); the volume's FAT
// record is left alone.
void supervisor_flash_init_vfs(fs_user_mount_t *vfs);

// Makes [blockdev] the flash drive: native calls of the three functions below, with ioctl,
// block size 512. Other flags of the record are cleared.
void supervisor_flash_init_blockdev(xo_vfs_blockdev_t *blockdev);

// Fills the 512 bytes at [dest] with the boot record for a volume of [block_count] blocks.
void supervisor_flash_boot_record(uint8_t *dest, uint32_t block_count);

// Reads [count] disk blocks from disk block [block] into [dest]. Returns 0, or 1 when a
// flash block cannot be read or lies past the end. [self] is unused.
xo_uint_t flash_read_blocks(xo_obj_t self, uint8_t *dest, uint32_t block, uint32_t count);

// Writes [count] disk blocks from [src] at disk block [block]. Block 0 alone is accepted
// and changes nothing; a write from block 0 over more blocks fails. Returns 0, or 1 on a
// flash failure or a block past the end. [self] is unused.
xo_uint_t flash_write_blocks(xo_obj_t self, const uint8_t *src, uint32_t block, uint32_t count);

// Block-device control [cmd] (XO_BLOCKDEV_IOCTL_...): init runs supervisor_flash_init,
// deinit and sync flush, block count answers the disk's blocks (the flash blocks + 1),
// block size 512. Stores the answer (0 for commands without one, 1 when a flush failed) in
// [out] and returns true; returns false for commands it does not handle. [arg] and [self]
// are unused.
bool flash_ioctl(xo_obj_t self, uint32_t cmd, uint32_t arg, xo_uint_t *out);

// Writes the cached page to flash (keeping the cache); when the drive was dirty it is
// clean again and gives up its use of the tick. Returns 0, or 1 when the flush failed (the
// drive then stays dirty and the tick keeps running, so the flush is tried again).
[[nodiscard]] uint32_t supervisor_flash_flush(void);

// Returns whether writes have reached the cache since the last flush.
bool supervisor_flash_is_dirty(void);
