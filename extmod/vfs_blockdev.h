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

// Who may write a volume, from its block device's flags: with concurrent-write protection
// on (0x20) exactly one side may, the USB host when 0x10 is set, programs otherwise;
// 0x80 lets programs write regardless; with protection off both may.
inline bool xo_vfs_blockdev_writable_by_python(uint16_t flags) {
    return (flags & (BLOCKDEV_USB_WRITABLE | BLOCKDEV_WRITE_PROTECTED_FOR_SHARING)) !=
               (BLOCKDEV_USB_WRITABLE | BLOCKDEV_WRITE_PROTECTED_FOR_SHARING) ||
           (flags & BLOCKDEV_IGNORE_WRITE_PROTECTION) != 0;
}
inline bool xo_vfs_blockdev_writable_by_usb(uint16_t flags) {
    return (flags & BLOCKDEV_WRITE_PROTECTED_FOR_SHARING) == 0 ||
           (flags & (BLOCKDEV_USB_WRITABLE | BLOCKDEV_IGNORE_WRITE_PROTECTION)) != 0;
}

// Reads [count] blocks from [block] into [buf] through [bdev]. Returns 0 or a negative
// error number (-XO_EIO for a failed read, -XO_ENODEV for a device this build cannot call).
[[nodiscard]] int xo_vfs_blockdev_read(xo_vfs_blockdev_t *bdev, uint32_t block, uint32_t count, uint8_t *buf);

// Writes [count] blocks from [buf] at [block]. Returns 0, -XO_EROFS for a device without
// writeblocks, -XO_EIO for a failed write, -XO_ENODEV as above.
[[nodiscard]] int xo_vfs_blockdev_write(xo_vfs_blockdev_t *bdev, uint32_t block, uint32_t count, const uint8_t *buf);

// Performs control command [cmd] with [arg]; stores the answer in [out] (0 when the device
// has none). Returns false when the device does not handle the command.
bool xo_vfs_blockdev_ioctl(xo_vfs_blockdev_t *bdev, uint32_t cmd, uint32_t arg, xo_uint_t *out);
