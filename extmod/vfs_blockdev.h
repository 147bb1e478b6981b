// The block-device record a FAT volume reads and writes through, its flags and commands.
#pragma once

#include <cstdint>

#include "py/obj.h"

// Flags of xo_vfs_blockdev_t.flags.
constexpr uint16_t XO_BLOCKDEV_FLAG_NATIVE = 0x01;         // third slots are C functions, called directly
constexpr uint16_t XO_BLOCKDEV_FLAG_FREE_OBJ = 0x02;       // the record belongs to its filesystem object
constexpr uint16_t XO_BLOCKDEV_FLAG_HAVE_IOCTL = 0x04;     // the device answers ioctl (else sync/count)
constexpr uint16_t XO_BLOCKDEV_FLAG_NO_FILESYSTEM = 0x08;  // construction found no filesystem
// The write-permission flags (see supervisor/shared/filesystem.h for what they decide).
constexpr uint16_t BLOCKDEV_USB_WRITABLE = 0x10;
constexpr uint16_t BLOCKDEV_WRITE_PROTECTED_FOR_SHARING = 0x20;
constexpr uint16_t BLOCKDEV_HELD_BY_USB = 0x40;
constexpr uint16_t BLOCKDEV_IGNORE_WRITE_PROTECTION = 0x80;

// Block-device control commands.
constexpr uint32_t XO_BLOCKDEV_IOCTL_INIT = 1;
constexpr uint32_t XO_BLOCKDEV_IOCTL_DEINIT = 2;
constexpr uint32_t XO_BLOCKDEV_IOCTL_SYNC = 3;
constexpr uint32_t XO_BLOCKDEV_IOCTL_BLOCK_COUNT = 4;
constexpr uint32_t XO_BLOCKDEV_IOCTL_BLOCK_SIZE = 5;
constexpr uint32_t XO_BLOCKDEV_IOCTL_BLOCK_ERASE = 6;

// The C forms of a native device's operations, kept in the third slot of readblocks,
// writeblocks and ioctl. Reads and writes take [count] blocks from block [block] and
// return 0 on success; ioctl performs [cmd] with [arg], stores an answer in [out] and
// returns whether it handled the command.
typedef xo_uint_t (*xo_blockdev_read_fun_t)(xo_obj_t self, uint8_t *dest, uint32_t block, uint32_t count);
typedef xo_uint_t (*xo_blockdev_write_fun_t)(xo_obj_t self, const uint8_t *src, uint32_t block, uint32_t count);
typedef bool (*xo_blockdev_ioctl_fun_t)(xo_obj_t self, uint32_t cmd, uint32_t arg, xo_uint_t *out);

// A block device as its filesystem sees it. readblocks and writeblocks are (method, self,
// native function) triples; writeblocks[0] is 0 when the device cannot be written. `u`
// holds either the ioctl call (method, self, command, argument, spare) when
// XO_BLOCKDEV_FLAG_HAVE_IOCTL is set, or the older sync and count methods.
struct xo_vfs_blockdev_t {
    uint16_t flags;
    size_t block_size;
    xo_obj_t readblocks[3];
    xo_obj_t writeblocks[3];
    union {
        xo_obj_t ioctl[5];
        struct {
            xo_obj_t sync[2];
            xo_obj_t count[2];
        } old;
    } u;
};
