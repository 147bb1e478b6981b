// Volumes of the FAT library: finding and mounting a volume, unmounting, sync, free space
// and the view of sectors written past the library.
#include <cstring>

#include "lib/fat/tfat.h"
#include "lib/fat/tfat_disk.h"

// Turns a raw disk into a usable FAT volume and keeps its cached state in step with the disk. A
// mount passes one sector window, vol->win, down a chain of helpers: find_volume leaves the boot
// sector there, read_bpb parses it without further reads, and read_fsinfo then replaces it, so the
// order is fixed. A nonzero fs_type marks a mounted volume, and the id from this counter tells one
// mount from the next. tfat_disk_written must be told of writes that bypass the library, or the
// window and free count go stale.
static uint16_t last_mount_id;

// Returns whether the window holds a FAT boot sector with a BPB we can use.
static bool is_boot_sector(const uint8_t *b) {
    if (b[510] != 0x55 || b[511] != 0xAA) return false;
    // A partitioned disk's boot record ends in the same 0x55 0xAA, so the signature alone can't
    // tell the two apart. The jump opcode and the field checks below do that.
    if (b[0] != 0xEB && b[0] != 0xE9 && b[0] != 0xE8) return false;
    uint8_t spc = b[13];
    // spc & (spc - 1) clears the lowest set bit, so 8 gives 0 and passes while 6 gives 4 and
    // fails. The sector total and the FAT size each have a 16-bit and a 32-bit field, and one
    // nonzero field of each pair is enough.
    return tfat_ld16(b + 11) == TFAT_SECTOR_SIZE && spc && !(spc & (spc - 1)) && tfat_ld16(b + 14) &&
           (b[16] == 1 || b[16] == 2) && (tfat_ld16(b + 19) || tfat_ld32(b + 32)) &&
           (tfat_ld16(b + 22) || tfat_ld32(b + 36));
}

// Sets [*base] to the first sector of partition [part] (1-4) of the boot record in the
// window.
static tfat_result_t partition_start(const uint8_t *b, uint8_t part, uint32_t *base) {
    if (b[510] != 0x55 || b[511] != 0xAA) return FR_NO_FILESYSTEM;
    // Entries are 16 bytes each from offset 446, so partition 4 starts at 494 and the table ends
    // right before the signature at 510.
    const uint8_t *pe = b + 446 + 16 * (part - 1);
    if (pe[4] == 0 || tfat_ld32(pe + 8) == 0) return FR_NO_FILESYSTEM;
    *base = tfat_ld32(pe + 8);
    return FR_OK;
}

// Part 0 means automatic: a volume that starts at sector 0, else partition 1. Parts 1 to 4 go
// straight to the partition table. On success the window holds the volume's boot sector, which
// read_bpb relies on.
static tfat_result_t find_volume(tfat_volume_t *vol, uint8_t part, uint32_t *base) {
    if (part > 4) return FR_INVALID_DRIVE;
    tfat_result_t r = tfat_win_load(vol, 0);
    if (r != FR_OK) return r;
    *base = 0;
    if (part == 0 && is_boot_sector(vol->win)) return FR_OK;
    r = partition_start(vol->win, part ? part : 1, base);
    if (r == FR_OK) r = tfat_win_load(vol, *base);
    if (r == FR_OK && !is_boot_sector(vol->win)) r = FR_NO_FILESYSTEM;
    return r;
}

// Reads the FSInfo sector's free count and allocation hint when they are plausible.
static void read_fsinfo(tfat_volume_t *vol) {
    // A failed read is not an error here, since the values are only hints and the mount goes on
    // with the count unknown.
    if (!vol->fsi_sector || tfat_win_load(vol, vol->fsi_sector) != FR_OK) return;
    const uint8_t *w = vol->win;
    if (tfat_ld32(w) != 0x41615252 || tfat_ld32(w + 484) != 0x61417272 || tfat_ld32(w + 508) != 0xAA550000) return;
    uint32_t free_clst = tfat_ld32(w + 488), next = tfat_ld32(w + 492);
    // Two FAT entries belong to no cluster, so at most n_fatent - 2 can be free. An all-ones count
    // fails this test too.
    if (free_clst <= vol->n_fatent - 2) vol->free_clst = free_clst;
    if (next >= 2 && next < vol->n_fatent) vol->last_clst = next;
}

// Returns whether the FAT of [sectors] sectors can hold [n] entries of type [type].
static bool fat_fits(uint8_t type, uint32_t n, uint32_t sectors) {
    // FAT12 packs two entries into three bytes, rounded up: 3 entries need (9 + 1) / 2 = 5 bytes.
    uint64_t bytes = type == TFAT_FAT12 ? ((uint64_t)n * 3 + 1) / 2 : (uint64_t)n * (type == TFAT_FAT16 ? 2 : 4);
    return bytes <= (uint64_t)sectors * TFAT_SECTOR_SIZE;
}

// Takes the geometry of the boot sector in the window at [base].
static tfat_result_t read_bpb(tfat_volume_t *vol, uint32_t base) {
    const uint8_t *b = vol->win;
    uint32_t rsvd = tfat_ld16(b + 14), n_root = tfat_ld16(b + 17);
    uint32_t total = tfat_ld16(b + 19) ? tfat_ld16(b + 19) : tfat_ld32(b + 32);
    uint32_t fsize = tfat_ld16(b + 22) ? tfat_ld16(b + 22) : tfat_ld32(b + 36);
    uint32_t csize = b[13], n_fats = b[16];
    // Rounds up to whole sectors: with 512-byte sectors, 100 entries of 32 bytes take (3200 + 511)
    // / 512 = 7.
    uint32_t root_sects = (n_root * 32 + TFAT_SECTOR_SIZE - 1) / TFAT_SECTOR_SIZE;
    // Summed in 64 bits because a damaged FAT size could wrap 32 bits and slip past the next test.
    // Once total > sys holds, the cast to 32 bits further down loses nothing.
    uint64_t sys = rsvd + (uint64_t)n_fats * fsize + root_sects;
    if (total <= sys) return FR_NO_FILESYSTEM;
    uint32_t n_clst = (uint32_t)((total - sys) / csize);
    // The cluster count alone decides the type: 4084 clusters are FAT12, 4085 are FAT16 and 65525
    // are FAT32.
    uint8_t type = n_clst < 4085 ? TFAT_FAT12 : n_clst < 65525 ? TFAT_FAT16 : TFAT_FAT32;
    // Clusters are numbered from 2, hence n_clst + 2 entries. The upper limit keeps the highest
    // cluster number at 0x0FFFFFF6, just below the bad-cluster mark.
    if (n_clst == 0 || n_clst > 0x0FFFFFF5 || !fat_fits(type, n_clst + 2, fsize)) return FR_NO_FILESYSTEM;
    if (type == TFAT_FAT32) {
        if (n_root || tfat_ld16(b + 22) || tfat_ld16(b + 42)) return FR_NO_FILESYSTEM;
        // On FAT32 dirbase is the root directory's first cluster. On FAT12 and FAT16 it is the
        // first sector of the fixed root area, so check fs_type before using it.
        vol->dirbase = tfat_ld32(b + 44);
        if (vol->dirbase < 2 || vol->dirbase >= n_clst + 2) return FR_NO_FILESYSTEM;
        uint32_t fsi = tfat_ld16(b + 48);
        // FSInfo must lie in the reserved area. A value of 0 switches its use off.
        vol->fsi_sector = fsi && fsi < rsvd ? base + fsi : 0;
    } else {
        if (!n_root) return FR_NO_FILESYSTEM;
        vol->dirbase = base + rsvd + n_fats * fsize;
        vol->fsi_sector = 0;
    }
    vol->fs_type = type;
    vol->csize = (uint16_t)csize;
    vol->n_fats = (uint8_t)n_fats;
    vol->n_rootdir = (uint16_t)n_root;
    vol->n_fatent = n_clst + 2;
    vol->fsize = fsize;
    vol->volbase = base;
    vol->fatbase = base + rsvd;
    vol->database = base + (uint32_t)sys;
    return FR_OK;
}

// Whatever vol held is wiped, including an unwritten window, so unmount a mounted volume before
// mounting over it.
tfat_result_t tfat_mount(tfat_volume_t *vol, const tfat_disk_ops_t *ops, void *drv, uint8_t part) {
    memset(vol, 0, sizeof *vol);
    vol->ops = ops;
    vol->drv = drv;
    // The zero left by memset would claim that sector 0 is already in the window.
    vol->winsect = TFAT_NO_SECTOR;
    if (ops->init(drv) & (TFAT_STA_NOINIT | TFAT_STA_NODISK)) return FR_NOT_READY;
    uint32_t ss = TFAT_SECTOR_SIZE;
    // A driver that can't report its sector size is taken to use TFAT_SECTOR_SIZE.
    if (ops->ioctl(drv, TFAT_IOCTL_SECTOR_SIZE, &ss) == TFAT_DISK_OK && ss != TFAT_SECTOR_SIZE) return FR_NO_FILESYSTEM;
    uint32_t base;
    tfat_result_t r = find_volume(vol, part, &base);
    if (r == FR_OK) r = read_bpb(vol, base);
    if (r != FR_OK) {
        vol->fs_type = 0;
        return r;
    }
    // Set before read_fsinfo, which overwrites them only with plausible values. The zero from
    // memset would mean a full disk.
    vol->free_clst = TFAT_UNKNOWN;
    vol->last_clst = 1;
    read_fsinfo(vol);
    // The id skips 0 when the counter wraps from 65535. A remount changes the id, so tfat_readdir
    // turns away directories opened before it.
    if (++last_mount_id == 0) last_mount_id = 1;
    vol->id = last_mount_id;
    return FR_OK;
}

tfat_result_t tfat_unmount(tfat_volume_t *vol) {
    if (!vol || !vol->fs_type) return FR_NOT_ENABLED;
    tfat_result_t r = tfat_vol_flush(vol);
    // Cleared even when the flush fails, so the volume is unmounted either way and the result only
    // reports the loss.
    vol->fs_type = 0;
    return r;
}

tfat_result_t tfat_volume_sync(tfat_volume_t *vol) {
    tfat_result_t r = tfat_vol_check(vol, false);
    if (r == FR_OK) r = tfat_vol_flush(vol);
    // The flush must come first, so that the driver has the library's last changes before it is
    // asked to sync.
    if (r == FR_OK && vol->ops->ioctl(vol->drv, TFAT_IOCTL_SYNC, nullptr) != TFAT_DISK_OK) r = FR_DISK_ERR;
    return r;
}

tfat_result_t tfat_getfree(tfat_volume_t *vol, uint32_t *nclst) {
    tfat_result_t r = tfat_vol_check(vol, false);
    if (r != FR_OK) return r;
    // The count is made once and then kept, so only a call that finds it unknown pays for
    // tfat_count_free.
    if (vol->free_clst == TFAT_UNKNOWN) {
        uint32_t n;
        r = tfat_count_free(vol, &n);
        if (r != FR_OK) return r;
        vol->free_clst = n;
        vol->fsi_dirty = 1;
    }
    *nclst = vol->free_clst;
    return FR_OK;
}

void tfat_disk_written(tfat_volume_t *vol, uint32_t sector, uint32_t count, const uint8_t *data) {
    if (!vol || !vol->fs_type) return;
    // Testing winsect >= sector first keeps the subtraction from wrapping. With sector 100, count
    // 8 and winsect 103, the offset 3 is below 8 and the copy starts 3 sectors into data.
    if (vol->winsect != TFAT_NO_SECTOR && vol->winsect >= sector && vol->winsect - sector < count) {
        if (data) {
            memcpy(vol->win, data + (vol->winsect - sector) * TFAT_SECTOR_SIZE, TFAT_SECTOR_SIZE);
        } else {
            // Without the data the new contents are unknown, so the window is emptied and the
            // sector is read again when needed.
            vol->winsect = TFAT_NO_SECTOR;
        }
        // The outside write wins: flushing an older window later would overwrite it.
        vol->wflag = 0;
    }
    // Another writer of the FAT or of FSInfo makes our free count stale: count again
    // when it is next needed, and leave their FSInfo alone until then.
    uint32_t fat_end = vol->fatbase + vol->n_fats * vol->fsize;
    bool fat = sector < fat_end && sector + count > vol->fatbase;
    bool fsi = vol->fsi_sector && sector <= vol->fsi_sector && sector + count > vol->fsi_sector;
    if (fat || fsi) {
        vol->free_clst = TFAT_UNKNOWN;
        vol->last_clst = 1;
        vol->fsi_dirty = 0;
    }
}
