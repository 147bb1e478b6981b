// The USB host's disk: status, reads, writes and sync of the internal drive.
#include "supervisor/usb_disk.h"

#include <atomic>

#include "extmod/vfs_fat.h"
#include "py/xoerrno.h"
#include "sim/sim_disk.h"
#include "sim/sim_log.h"
#include "supervisor/shared/filesystem.h"
#include "supervisor/shared/reload.h"

// Set by a host write into the FAT or after it, cleared at the host's sync. Touched by the
// USB stack's thread only, as is `usb_holds_volume`.
static bool content_changed;
// Tells this driver's own claim from another holder's, as both show up as the same
// BLOCKDEV_HELD_BY_USB bit in the volume's flags.
static bool usb_holds_volume;

static int disk_init(void) {
    sim_printk("Initializing disk\n");
    return 0;
}

// Besides reporting, the first call that finds a volume writable by USB and not yet held claims it
// for the host. Later calls skip the claim but still repeat the checks for presence and
// writability.
static int disk_status(void) {
    fs_user_mount_t *vol = filesystem_tarnlight();
    if (vol == nullptr) {
        return SIM_DISK_STATUS_NOMEDIA;
    }
    if (!filesystem_is_writable_by_usb(vol)) {
        return SIM_DISK_STATUS_WR_PROTECT;
    }
    if (!usb_holds_volume) {
        if (vol->blockdev.flags & BLOCKDEV_HELD_BY_USB) {
            return SIM_DISK_STATUS_WR_PROTECT;  // someone else holds it
        }
        vol->blockdev.flags |= BLOCKDEV_HELD_BY_USB;
        usb_holds_volume = true;
    }
    return SIM_DISK_STATUS_OK;
}

// A failed block-count query yields 0, which makes in_range refuse every transfer of one block or
// more.
static uint32_t disk_blocks(fs_user_mount_t *vol) {
    xo_uint_t count = 0;
    return xo_vfs_blockdev_ioctl(&vol->blockdev, XO_BLOCKDEV_IOCTL_BLOCK_COUNT, 0, &count) ? (uint32_t)count : 0;
}

static bool in_range(fs_user_mount_t *vol, uint32_t start, uint32_t count) {
    uint32_t blocks = disk_blocks(vol);
    // Compares by subtraction because start + count could wrap in 32 bits. With 100 blocks, start
    // 98 and count 3 fail, since 3 > 100 - 98; the first test keeps the subtraction from going
    // below zero.
    return start <= blocks && count <= blocks - start;
}

static int disk_read(uint8_t *buffer, uint32_t start, uint32_t count) {
    fs_user_mount_t *vol = filesystem_tarnlight();
    if (vol == nullptr || !in_range(vol, start, count)) {
        return -XO_EIO;
    }
    return xo_vfs_blockdev_read(&vol->blockdev, start, count, buffer) == 0 ? 0 : -XO_EIO;
}

static int disk_write(const uint8_t *buffer, uint32_t start, uint32_t count) {
    autoreload_suspend(AUTORELOAD_SUSPEND_USB);
    fs_user_mount_t *vol = filesystem_tarnlight();
    if (vol == nullptr || !in_range(vol, start, count)) {
        return -XO_EIO;
    }
    if (!filesystem_is_writable_by_usb(vol)) {
        return -XO_EROFS;  // programs own the volume now: a write would corrupt their FAT
    }
    // One lock covers both the device write and the update of the library's window, so another
    // holder of the lock cannot see the first without the second.
    filesystem_lock_volume();
    int rc = xo_vfs_blockdev_write(&vol->blockdev, start, count, buffer) == 0 ? 0 : -XO_EIO;
    if (rc == 0) {
        // Every sector the library may hold in its window takes the host's contents.
        tfat_disk_written(&vol->fatfs, start, count, buffer);
        // True when the write's last sector is at or past fatbase. With fatbase 1, writing sector
        // 0 alone gives 1 > 1 and leaves the flag unset, while sector 1 gives 2 > 1 and sets it.
        // The sum cannot wrap, as in_range has bounded it.
        if (start + count > vol->fatfs.fatbase) {
            content_changed = true;
        }
    }
    filesystem_unlock_volume();
    if (rc != 0) {
        sim_printk("usb disk: write of %u blocks at %u failed\n", (unsigned)count, (unsigned)start);
    }
    return rc;
}

static int disk_ioctl(uint8_t cmd, void *buffer) {
    fs_user_mount_t *vol = filesystem_tarnlight();
    switch (cmd) {
        case SIM_DISK_IOCTL_GET_SECTOR_COUNT:
            *(uint32_t *)buffer = vol != nullptr ? disk_blocks(vol) : 0;
            return 0;
        case SIM_DISK_IOCTL_GET_SECTOR_SIZE:
            *(uint32_t *)buffer = 512;
            return 0;
        case SIM_DISK_IOCTL_CTRL_SYNC: {
            filesystem_lock_volume();
            // Stays 0 when there is no volume, so the sync then reports success.
            xo_uint_t failed = 0;
            if (vol != nullptr) {
                (void)xo_vfs_blockdev_ioctl(&vol->blockdev, XO_BLOCKDEV_IOCTL_SYNC, 0, &failed);
            }
            filesystem_unlock_volume();
            autoreload_resume(AUTORELOAD_SUSPEND_USB);
            if (content_changed) {
                // Cleared before triggering, so several writes between two syncs lead to a single
                // reload, and a sync with nothing new triggers none.
                content_changed = false;
                autoreload_trigger();
            }
            return failed == 0 ? 0 : -XO_EIO;
        }
        default:
            sim_printk("Unsupported disk ioctl %02x\n", cmd);
            return -XO_ENOTSUP;
    }
}

static const sim_disk_ops_t usb_disk_ops = {disk_init, disk_status, disk_read, disk_write, disk_ioctl};

int usb_disk_register(void) { return sim_disk_register(USB_DISK_NAME, &usb_disk_ops); }
