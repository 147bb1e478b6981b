// The internal drive: periodic flush and the flush before and after each run.
#include "supervisor/shared/filesystem.h"

#include <atomic>
#include <cstring>

#include "extmod/vfs.h"
#include "extmod/vfs_fat.h"
#include "py/reader.h"
#include "py/state.h"
#include "shared-bindings/os/urandom.h"
#include "sim/sim_hwinfo.h"
#include "sim/sim_log.h"
#include "sim/sim_mutex.h"
#include "supervisor/internal_flash.h"
#include "supervisor/port_heap.h"
#include "supervisor/shared/flash.h"
#include "supervisor/shared/settings.h"

// The countdown is written by the tick and by the main thread, the request set by the tick
// and cleared by the main thread: single words, relaxed.
static std::atomic<uint32_t> filesystem_flush_interval_ms{FILESYSTEM_FLUSH_INTERVAL_MS};
static std::atomic<bool> filesystem_flush_requested;

void filesystem_tick(void) {
    uint32_t left = filesystem_flush_interval_ms.load(std::memory_order_relaxed);
    if (left > 1) {
        filesystem_flush_interval_ms.store(left - 1, std::memory_order_relaxed);
        return;
    }
    filesystem_flush_requested.store(true, std::memory_order_relaxed);
    filesystem_flush_interval_ms.store(FILESYSTEM_FLUSH_INTERVAL_MS, std::memory_order_relaxed);
}

void filesystem_background(void) {
    if (!filesystem_flush_requested.load(std::memory_order_relaxed)) {
        return;
    }
    filesystem_flush_interval_ms.store(FILESYSTEM_FLUSH_INTERVAL_MS, std::memory_order_relaxed);
    filesystem_flush_requested.store(false, std::memory_order_relaxed);
    // A failed flush leaves the drive dirty, and the tick asks again a second later.
    (void)supervisor_flash_flush();
}

void filesystem_flush(void) {
    filesystem_flush_interval_ms.store(FILESYSTEM_FLUSH_INTERVAL_MS, std::memory_order_relaxed);
    filesystem_flush_requested.store(false, std::memory_order_relaxed);  // done right here
    (void)supervisor_flash_flush();
    // A cache that cannot be written stays (it holds the only copy); the next flush retries.
    (void)supervisor_flash_release_cache();
}

// ---- the volume -------------------------------------------------------------------------

// The internal volume and its mount record; a record length of 0 means not mounted.
static fs_user_mount_t _tarnlight_usermount;
static xo_vfs_mount_t _tarnlight_vfs;

uint32_t get_fattime(void) { return FILESYSTEM_FAT_TIME; }

uint32_t make_volid(void) {
    uint8_t bytes[4];
    if (!common_hal_os_urandom(bytes, sizeof bytes)) {
        // Without randomness the serial still differs from board to board.
        (void)sim_hwinfo_get_device_id(bytes, sizeof bytes);
    }
    return (uint32_t)bytes[0] | (uint32_t)bytes[1] << 8 | (uint32_t)bytes[2] << 16 | (uint32_t)bytes[3] << 24;
}

// Writes [size] bytes of [data] to a new file [path]; true when all of it was written.
static bool write_file(tfat_volume_t *vol, const char *path, const char *data, uint32_t size) {
    tfat_file_t file;
    if (tfat_open(vol, &file, path, TFAT_O_WRITE | TFAT_O_CREATE_ALWAYS) != FR_OK) {
        return false;
    }
    uint32_t put = 0;
    tfat_result_t result = size > 0 ? tfat_write(&file, data, size, &put) : FR_OK;
    return tfat_close(&file) == FR_OK && result == FR_OK && put == size;
}

static bool flush_flash(void) { return supervisor_flash_flush() == 0; }

// Makes the volume with its label and default files. Only the format, the label and the
// two directories that must exist are required; the marker files are best effort.
static bool make_volume(tfat_volume_t *vol, fs_user_mount_t *owner) {
    static const char placeholder[] = "SD cards mounted at /sd will hide this file from Python.\n";
    static const char code[] = "print(\"Hello World!\")\n";
    uint8_t work[TFAT_SECTOR_SIZE];
    tfat_mkfs_opts_t opts = {TFAT_FMT_ANY, 1, 0, 0, 0};
    if (tfat_mkfs(&xo_vfs_fat_disk_ops, owner, &opts, work, sizeof work) != FR_OK ||
        tfat_mount(vol, &xo_vfs_fat_disk_ops, owner, 1) != FR_OK) {
        return false;
    }
    (void)flush_flash();
    if (tfat_setlabel(vol, "TARNLIGHT") != FR_OK || tfat_mkdir(vol, "/.fseventsd") != FR_OK) {
        return false;
    }
    (void)write_file(vol, "/.fseventsd/no_log", nullptr, 0);
    (void)write_file(vol, "/.metadata_never_index", nullptr, 0);
    (void)write_file(vol, "/.Trashes", nullptr, 0);
    (void)write_file(vol, "/.Trash-1000", nullptr, 0);
    (void)tfat_mkdir(vol, "/sd");
    (void)write_file(vol, "/sd/placeholder.txt", placeholder, sizeof placeholder - 1);
    (void)write_file(vol, "/settings.toml", nullptr, 0);
    (void)write_file(vol, "/code.py", code, sizeof code - 1);
    if (tfat_mkdir(vol, "/lib") != FR_OK || tfat_volume_sync(vol) != FR_OK) {
        return false;
    }
    return flush_flash();
}

// Frees what a power cut in the middle of an update left allocated and unused (the flash
// layer has already completed or dropped the page rewrite it interrupted), so the volume
// is whole again before anyone writes to it. Writes nothing to a tidy volume.
static void tidy_volume(tfat_volume_t *vol) {
    uint32_t map_bytes = vol->n_fatent / 8 + 1, freed = 0;
    uint8_t *map = (uint8_t *)port_malloc(map_bytes, false);
    if (map == nullptr) {
        return;
    }
    tfat_result_t result = tfat_reclaim(vol, map, map_bytes, &freed);
    port_free(map);
    if (freed > 0 || result != FR_OK) {
        sim_printk("filesystem: tidied after an interrupted update: %u clusters freed (result %d)\n",
                   (unsigned)freed, (int)result);
    }
    (void)flush_flash();
}

// The settings file of the internal volume, one lookup at a time.
static tfat_file_t settings_file;

// Each library call holds the volume lock: a program's lookup may run while the USB
// host's thread writes the volume.
static xo_uint_t settings_read_byte(void *data) {
    uint8_t byte;
    uint32_t got = 0;
    filesystem_lock_volume();
    tfat_result_t result = tfat_read((tfat_file_t *)data, &byte, 1, &got);
    filesystem_unlock_volume();
    return result != FR_OK || got != 1 ? XO_READER_EOF : byte;
}

static void settings_close(void *data) {
    filesystem_lock_volume();
    (void)tfat_close((tfat_file_t *)data);
    filesystem_unlock_volume();
}

static bool settings_open_file(xo_reader_t *reader) {
    fs_user_mount_t *vol = filesystem_tarnlight();
    if (vol == nullptr) {
        return false;
    }
    filesystem_lock_volume();
    tfat_result_t result = tfat_open(&vol->fatfs, &settings_file, "/settings.toml", TFAT_O_READ);
    filesystem_unlock_volume();
    if (result != FR_OK) {
        return false;
    }
    *reader = {&settings_file, settings_read_byte, settings_close};
    return true;
}

static bool mount_or_make(fs_user_mount_t *vol, bool create_allowed, bool force_create);

// The volume lock is held throughout: storage.erase_filesystem makes the volume again
// while the USB host's thread may be serving it.
bool filesystem_init(bool create_allowed, bool force_create) {
    filesystem_lock_volume();
    bool ok = mount_or_make(&_tarnlight_usermount, create_allowed, force_create);
    filesystem_unlock_volume();
    return ok;
}

static bool mount_or_make(fs_user_mount_t *vol, bool create_allowed, bool force_create) {
    if (vol->fatfs.fs_type != 0) {
        (void)tfat_unmount(&vol->fatfs);
    }
    std::memset(vol, 0, sizeof *vol);
    vol->base.type = &xo_fat_vfs_type;
    supervisor_flash_init_vfs(vol);
    _tarnlight_vfs.len = 0;
    settings_set_source(nullptr);
    supervisor_flash_init();
    if (supervisor_flash_get_block_count() == 0) {
        return false;
    }
    tfat_result_t mounted = tfat_mount(&vol->fatfs, &xo_vfs_fat_disk_ops, vol, 1);
    if (force_create || (mounted == FR_NO_FILESYSTEM && create_allowed)) {
        if (mounted == FR_OK) {
            (void)tfat_unmount(&vol->fatfs);
        }
        if (!make_volume(&vol->fatfs, vol)) {
            sim_printk("filesystem: cannot make the volume\n");
            (void)tfat_unmount(&vol->fatfs);
            return false;
        }
    } else if (mounted != FR_OK) {
        return false;
    } else {
        tidy_volume(&vol->fatfs);
    }
    _tarnlight_vfs = {"/", 1, (xo_obj_t)vol, nullptr};
    // The record enters the mount table (as the whole table and the current mount) once
    // the volume object has its VfsFat type: the table's users call the object's methods.
    if (vol->base.type != nullptr) {
        XO_STATE_VM(vfs_mount_table) = &_tarnlight_vfs;
        XO_STATE_VM(vfs_cur) = &_tarnlight_vfs;
    }
    settings_set_source(settings_open_file);
    return true;
}

bool filesystem_present(void) { return _tarnlight_vfs.len > 0; }

fs_user_mount_t *filesystem_for_path(const char *path_in, const char **path_under_mount) {
    xo_vfs_mount_t *vfs = xo_vfs_lookup_path(path_in, path_under_mount);
    if (vfs == XO_VFS_ROOT) {
        *path_under_mount = "/";
        return filesystem_tarnlight();
    }
    if (vfs == XO_VFS_NONE || !xo_obj_type_is(vfs->obj, &xo_fat_vfs_type)) {
        return nullptr;
    }
    return (fs_user_mount_t *)vfs->obj;
}

fs_user_mount_t *filesystem_tarnlight(void) { return filesystem_present() ? &_tarnlight_usermount : nullptr; }

static void set_flag(fs_user_mount_t *vol, uint16_t flag, bool on) {
    vol->blockdev.flags = on ? (uint16_t)(vol->blockdev.flags | flag) : (uint16_t)(vol->blockdev.flags & ~flag);
}

void filesystem_set_writable_by_usb(fs_user_mount_t *vol, bool usb_writable) {
    set_flag(vol, BLOCKDEV_USB_WRITABLE, usb_writable);
}

void filesystem_set_concurrent_write_protection(fs_user_mount_t *vol, bool concurrent_write_protection) {
    set_flag(vol, BLOCKDEV_WRITE_PROTECTED_FOR_SHARING, concurrent_write_protection);
}

void filesystem_set_ignore_write_protection(fs_user_mount_t *vol, bool ignore_write_protection) {
    set_flag(vol, BLOCKDEV_IGNORE_WRITE_PROTECTION, ignore_write_protection);
}

bool filesystem_is_writable_by_python(fs_user_mount_t *vol) {
    return xo_vfs_blockdev_writable_by_python(vol->blockdev.flags);
}

bool filesystem_is_writable_by_usb(fs_user_mount_t *vol) { return xo_vfs_blockdev_writable_by_usb(vol->blockdev.flags); }

void filesystem_set_internal_writable_by_usb(bool usb_writable) {
    if (filesystem_present()) {
        filesystem_set_writable_by_usb(&_tarnlight_usermount, usb_writable);
    }
}

void filesystem_set_internal_concurrent_write_protection(bool concurrent_write_protection) {
    if (filesystem_present()) {
        filesystem_set_concurrent_write_protection(&_tarnlight_usermount, concurrent_write_protection);
    }
}

static sim_mutex_t volume_mutex = SIM_MUTEX_INITIALIZER;

void filesystem_lock_volume(void) { (void)sim_mutex_lock(&volume_mutex, SIM_FOREVER); }

void filesystem_unlock_volume(void) { (void)sim_mutex_unlock(&volume_mutex); }
