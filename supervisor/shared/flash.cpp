// The flash drive's block device: boot record, disk block numbering, dirty tracking and flush.
#include "supervisor/shared/flash.h"

#include <atomic>
#include <cstring>

#include "extmod/vfs_fat.h"
#include "supervisor/internal_flash.h"
#include "supervisor/shared/tick.h"

constexpr uint32_t BLOCK_SIZE = 512;

// True from the first write after a flush until the next flush; while true the drive holds
// one use of the 1 ms tick. Written by the main thread and the USB stack's thread.
static std::atomic<bool> filesystem_dirty;

static void put_le32(uint8_t *at, uint32_t value) {
    for (int i = 0; i < 4; i++) {
        at[i] = (uint8_t)(value >> (8 * i));
    }
}

void supervisor_flash_boot_record(uint8_t *dest, uint32_t block_count) {
    std::memset(dest, 0, BLOCK_SIZE);
    uint8_t *entry = dest + 446;
    uint8_t chs = block_count > 0 ? 0xFF : 0x00;
    entry[0] = 0x00;  // not bootable
    std::memset(entry + 1, chs, 3);
    entry[4] = 0x06;
    std::memset(entry + 5, chs, 3);
    put_le32(entry + 8, 1);
    put_le32(entry + 12, block_count);
    dest[510] = 0x55;
    dest[511] = 0xAA;
}

xo_uint_t flash_read_blocks(xo_obj_t self, uint8_t *dest, uint32_t block, uint32_t count) {
    (void)self;
    if (count == 0) {
        return 0;
    }
    if (block == 0) {
        supervisor_flash_boot_record(dest, supervisor_flash_get_block_count());
        return count > 1 ? supervisor_flash_read_blocks(dest + BLOCK_SIZE, 0, count - 1) : 0;
    }
    return supervisor_flash_read_blocks(dest, block - 1, count);
}

// Marks the drive dirty after a write reached the cache, so that a flush running meanwhile
// cannot leave the write unflushed with the drive marked clean.
static void mark_dirty(void) {
    if (!filesystem_dirty.exchange(true)) {
        supervisor_enable_tick();
    }
}

xo_uint_t flash_write_blocks(xo_obj_t self, const uint8_t *src, uint32_t block, uint32_t count) {
    (void)self;
    if (block == 0) {
        return count > 1 ? 1 : 0;
    }
    xo_uint_t result = supervisor_flash_write_blocks(src, block - 1, count);
    mark_dirty();
    return result;
}

bool flash_ioctl(xo_obj_t self, uint32_t cmd, uint32_t arg, xo_uint_t *out) {
    (void)self;
    (void)arg;
    *out = 0;
    switch (cmd) {
        case XO_BLOCKDEV_IOCTL_INIT:
            supervisor_flash_init();
            return true;
        case XO_BLOCKDEV_IOCTL_DEINIT:
        case XO_BLOCKDEV_IOCTL_SYNC:
            *out = supervisor_flash_flush();
            return true;
        case XO_BLOCKDEV_IOCTL_BLOCK_COUNT:
            *out = supervisor_flash_get_block_count() + 1;
            return true;
        case XO_BLOCKDEV_IOCTL_BLOCK_SIZE:
            *out = BLOCK_SIZE;
            return true;
        default:
            return false;
    }
}

uint32_t supervisor_flash_flush(void) {
    // Cleared first: a write that lands during the flush marks the drive dirty again.
    bool was_dirty = filesystem_dirty.exchange(false);
    uint32_t result = port_internal_flash_flush();
    if (result != 0) {
        if (was_dirty && filesystem_dirty.exchange(true)) {
            supervisor_disable_tick();  // a concurrent write took a use already
        }
        return result;
    }
    if (was_dirty) {
        supervisor_disable_tick();
    }
    return 0;
}

bool supervisor_flash_is_dirty(void) { return filesystem_dirty.load(); }

void supervisor_flash_init_blockdev(xo_vfs_blockdev_t *blockdev) {
    std::memset(blockdev, 0, sizeof *blockdev);
    blockdev->flags = XO_BLOCKDEV_FLAG_NATIVE | XO_BLOCKDEV_FLAG_HAVE_IOCTL;
    blockdev->block_size = BLOCK_SIZE;
    // The first slot of each triple only has to be set: a zero writeblocks[0] would mean
    // a device that cannot be written.
    blockdev->readblocks[0] = blockdev->readblocks[2] = (xo_obj_t)flash_read_blocks;
    blockdev->writeblocks[0] = blockdev->writeblocks[2] = (xo_obj_t)flash_write_blocks;
    blockdev->u.ioctl[0] = blockdev->u.ioctl[2] = (xo_obj_t)flash_ioctl;
}

void supervisor_flash_init_vfs(fs_user_mount_t *vfs) { supervisor_flash_init_blockdev(&vfs->blockdev); }
