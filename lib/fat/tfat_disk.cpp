// The sector window, FAT entries and cluster chains of a mounted volume.
#include "lib/fat/tfat_disk.h"

#include <cstring>

// Keeps one sector of the volume in memory, vol->win, and builds the FAT and cluster chain
// operations on it. Entry reads and writes bring the right FAT sector in through tfat_win_load,
// change it there and set wflag. The change reaches the disk later, when another sector displaces
// it or tfat_win_flush runs. Chain functions use the entry functions, while bulk transfers bypass
// the window but reconcile with it. Any call that moves the window invalidates pointers into
// vol->win, and tfat_vol_flush must run before the disk can be considered up to date.
tfat_result_t tfat_vol_check(tfat_volume_t *vol, bool write) {
    if (!vol || !vol->fs_type) return FR_NOT_ENABLED;
    uint8_t sta = vol->ops->status(vol->drv);
    if (sta & (TFAT_STA_NOINIT | TFAT_STA_NODISK)) return FR_NOT_READY;
    if (write && (sta & TFAT_STA_PROTECT)) return FR_WRITE_PROTECTED;
    return FR_OK;
}

uint32_t tfat_now(const tfat_volume_t *vol) {
    // Without a clock the stamp is day 1 of month 1 in year 0 of the packed FAT date, because a
    // month or day of 0 would not be a valid date.
    return vol->ops->get_fattime ? vol->ops->get_fattime() : (1u << 21 | 1u << 16);
}

static tfat_result_t disk_write(tfat_volume_t *vol, const uint8_t *buf, uint32_t sector, uint32_t n) {
    tfat_disk_result_t r = vol->ops->write(vol->drv, buf, sector, n);
    if (r == TFAT_DISK_WRPRT) return FR_WRITE_PROTECTED;
    return r == TFAT_DISK_OK ? FR_OK : FR_DISK_ERR;
}

tfat_result_t tfat_win_flush(tfat_volume_t *vol) {
    if (!vol->wflag) return FR_OK;
    // wflag is cleared only after every copy has been written, so a failure part way leaves the
    // window dirty and the next flush repeats all of them. With fatbase 32, fsize 100 and two
    // FATs, window sector 40 is written to 40 and then to 140.
    tfat_result_t r = disk_write(vol, vol->win, vol->winsect, 1);
    if (r != FR_OK) return r;
    // The copies of the FAT follow the first one; keep them identical.
    if (vol->winsect >= vol->fatbase && vol->winsect < vol->fatbase + vol->fsize) {
        for (uint32_t i = 1; i < vol->n_fats; i++) {
            r = disk_write(vol, vol->win, vol->winsect + i * vol->fsize, 1);
            if (r != FR_OK) return r;
        }
    }
    vol->wflag = 0;
    return FR_OK;
}

tfat_result_t tfat_win_load(tfat_volume_t *vol, uint32_t sector) {
    if (sector == vol->winsect) return FR_OK;
    // The old sector has to go out before the read overwrites its only up-to-date copy. If that
    // write fails, the window still holds it, dirty.
    tfat_result_t r = tfat_win_flush(vol);
    if (r != FR_OK) return r;
    if (vol->ops->read(vol->drv, vol->win, sector, 1) != TFAT_DISK_OK) {
        vol->winsect = TFAT_NO_SECTOR;  // the window's contents are undefined now
        return FR_DISK_ERR;
    }
    vol->winsect = sector;
    return FR_OK;
}

tfat_result_t tfat_win_zero(tfat_volume_t *vol, uint32_t sector) {
    tfat_result_t r = tfat_win_flush(vol);
    if (r != FR_OK) return r;
    memset(vol->win, 0, sizeof vol->win);
    vol->winsect = sector;
    vol->wflag = 1;
    return FR_OK;
}

static bool win_in(const tfat_volume_t *vol, uint32_t sector, uint32_t n) {
    // Subtracting instead of computing sector + n avoids a 32-bit overflow near the top of the
    // range.
    return vol->winsect != TFAT_NO_SECTOR && vol->winsect >= sector && vol->winsect - sector < n;
}

tfat_result_t tfat_read_sectors(tfat_volume_t *vol, uint8_t *buf, uint32_t sector, uint32_t n) {
    if (vol->ops->read(vol->drv, buf, sector, n) != TFAT_DISK_OK) return FR_DISK_ERR;
    // A dirty window is newer than the disk.
    if (vol->wflag && win_in(vol, sector, n)) {
        memcpy(buf + (vol->winsect - sector) * TFAT_SECTOR_SIZE, vol->win, TFAT_SECTOR_SIZE);
    }
    return FR_OK;
}

tfat_result_t tfat_write_sectors(tfat_volume_t *vol, const uint8_t *buf, uint32_t sector, uint32_t n) {
    tfat_result_t r = disk_write(vol, buf, sector, n);
    if (r != FR_OK) return r;
    // Refreshing the window stops a later load from returning stale data or a later flush from
    // writing old contents over the new. It is clean afterwards because the disk already holds the
    // same bytes.
    if (win_in(vol, sector, n)) {
        memcpy(vol->win, buf + (vol->winsect - sector) * TFAT_SECTOR_SIZE, TFAT_SECTOR_SIZE);
        vol->wflag = 0;
    }
    return FR_OK;
}

bool tfat_is_eoc(const tfat_volume_t *vol, uint32_t val) {
    switch (vol->fs_type) {
        // End marks form a range up to 0xFFF. The bad cluster mark 0xFF7 lies just below it and so
        // does not count as an end; the wider types follow the same pattern.
        case TFAT_FAT12: return val >= 0xFF8;
        case TFAT_FAT16: return val >= 0xFFF8;
        default: return val >= 0x0FFFFFF8;
    }
}

// Reads byte [ofs] of the first FAT.
static tfat_result_t fat_byte(tfat_volume_t *vol, uint32_t ofs, uint8_t *out) {
    tfat_result_t r = tfat_win_load(vol, vol->fatbase + ofs / TFAT_SECTOR_SIZE);
    if (r == FR_OK) *out = vol->win[ofs % TFAT_SECTOR_SIZE];
    return r;
}

static tfat_result_t fat_set_byte(tfat_volume_t *vol, uint32_t ofs, uint8_t v) {
    tfat_result_t r = tfat_win_load(vol, vol->fatbase + ofs / TFAT_SECTOR_SIZE);
    if (r != FR_OK) return r;
    vol->win[ofs % TFAT_SECTOR_SIZE] = v;
    vol->wflag = 1;
    return FR_OK;
}

// A FAT12 entry spans 1.5 bytes and may straddle two sectors, so it goes byte by byte.
static tfat_result_t fat12_get(tfat_volume_t *vol, uint32_t clst, uint32_t *val) {
    // Cluster 4 starts at byte 6 and takes the low 12 bits of bytes 6 and 7; cluster 5 starts at
    // byte 7 and takes the high 12 bits of bytes 7 and 8. With 512-byte sectors, cluster 341 uses
    // bytes 511 and 512, which lie in different sectors.
    uint32_t ofs = clst + clst / 2;
    uint8_t lo, hi;
    tfat_result_t r = fat_byte(vol, ofs, &lo);
    if (r == FR_OK) r = fat_byte(vol, ofs + 1, &hi);
    if (r != FR_OK) return r;
    uint32_t w = (uint32_t)lo | (uint32_t)hi << 8;
    *val = (clst & 1) ? w >> 4 : w & 0xFFF;
    return FR_OK;
}

static tfat_result_t fat12_put(tfat_volume_t *vol, uint32_t clst, uint32_t val) {
    uint32_t ofs = clst + clst / 2;
    uint8_t lo, hi;
    // Both bytes are needed because one of them shares a nibble with the neighbouring entry.
    // Reading them before storing either means a failed read changes nothing.
    tfat_result_t r = fat_byte(vol, ofs, &lo);
    if (r == FR_OK) r = fat_byte(vol, ofs + 1, &hi);
    if (r != FR_OK) return r;
    if (clst & 1) {
        // For 0xABC an odd cluster gets 0xC in the high nibble of lo and 0xAB in hi; an even one
        // gets 0xBC in lo and 0xA in the low nibble of hi.
        lo = (uint8_t)((lo & 0x0F) | (val << 4));
        hi = (uint8_t)(val >> 4);
    } else {
        lo = (uint8_t)val;
        hi = (uint8_t)((hi & 0xF0) | ((val >> 8) & 0x0F));
    }
    r = fat_set_byte(vol, ofs, lo);
    return r == FR_OK ? fat_set_byte(vol, ofs + 1, hi) : r;
}

tfat_result_t tfat_fat_get(tfat_volume_t *vol, uint32_t clst, uint32_t *val) {
    if (clst >= vol->n_fatent) return FR_INT_ERR;
    if (vol->fs_type == TFAT_FAT12) return fat12_get(vol, clst, val);
    uint32_t width = vol->fs_type == TFAT_FAT16 ? 2 : 4;
    uint32_t ofs = clst * width;
    tfat_result_t r = tfat_win_load(vol, vol->fatbase + ofs / TFAT_SECTOR_SIZE);
    if (r != FR_OK) return r;
    const uint8_t *p = vol->win + ofs % TFAT_SECTOR_SIZE;
    *val = width == 2 ? tfat_ld16(p) : tfat_ld32(p) & 0x0FFFFFFF;
    return FR_OK;
}

tfat_result_t tfat_fat_put(tfat_volume_t *vol, uint32_t clst, uint32_t val) {
    // Entries 0 and 1 describe no cluster, so they can be read but not set here.
    if (clst < 2 || clst >= vol->n_fatent) return FR_INT_ERR;
    if (vol->fs_type == TFAT_FAT12) return fat12_put(vol, clst, val & 0xFFF);
    uint32_t width = vol->fs_type == TFAT_FAT16 ? 2 : 4;
    uint32_t ofs = clst * width;
    tfat_result_t r = tfat_win_load(vol, vol->fatbase + ofs / TFAT_SECTOR_SIZE);
    if (r != FR_OK) return r;
    uint8_t *p = vol->win + ofs % TFAT_SECTOR_SIZE;
    if (width == 2) {
        tfat_st16(p, val);
    } else {
        tfat_st32(p, (tfat_ld32(p) & 0xF0000000) | (val & 0x0FFFFFFF));
    }
    vol->wflag = 1;
    return FR_OK;
}

tfat_result_t tfat_chain_next(tfat_volume_t *vol, uint32_t clst, uint32_t *next) {
    uint32_t val;
    tfat_result_t r = tfat_fat_get(vol, clst, &val);
    if (r != FR_OK) return r;
    // The end test must precede the range test, since end marks also lie above the last valid
    // cluster number.
    if (tfat_is_eoc(vol, val)) {
        *next = 0;
        return FR_OK;
    }
    if (val < 2 || val >= vol->n_fatent) return FR_INT_ERR;
    *next = val;
    return FR_OK;
}

static void free_count_add(tfat_volume_t *vol, int32_t delta) {
    if (vol->free_clst == TFAT_UNKNOWN) return;
    // A delta of -1 becomes 0xFFFFFFFF and the unsigned sum wraps, so 5 turns into 4.
    vol->free_clst += (uint32_t)delta;
    vol->fsi_dirty = 1;
}

// Finds a free cluster, searching on from last_clst and wrapping once.
static tfat_result_t find_free(tfat_volume_t *vol, uint32_t *out) {
    if (vol->free_clst == 0) return FR_DENIED;
    uint32_t c = vol->last_clst;
    if (c < 1 || c >= vol->n_fatent) c = 1;
    // The loop makes n_fatent - 2 probes, one per cluster. With n_fatent 10 and last_clst 7 it
    // tries 8, 9, then 2 to 7, leaving the most recently allocated cluster until last.
    for (uint32_t n = 2; n < vol->n_fatent; n++) {
        if (++c >= vol->n_fatent) c = 2;
        uint32_t val;
        tfat_result_t r = tfat_fat_get(vol, c, &val);
        if (r != FR_OK) return r;
        if (val == 0) {
            *out = c;
            return FR_OK;
        }
    }
    return FR_DENIED;
}

tfat_result_t tfat_chain_grow(tfat_volume_t *vol, uint32_t prev, uint32_t *out) {
    uint32_t c = 0;
    tfat_result_t r = find_free(vol, &c);
    if (r != FR_OK) return r;
    // The new cluster is marked used before prev points to it, so a chain is not linked to an
    // entry still marked free. The constant suits all types, because tfat_fat_put cuts it to 12,
    // 16 or 28 bits.
    r = tfat_fat_put(vol, c, 0x0FFFFFFF);
    if (r == FR_OK && prev) r = tfat_fat_put(vol, prev, c);
    if (r != FR_OK) return r;
    vol->last_clst = c;
    free_count_add(vol, -1);
    *out = c;
    return FR_OK;
}

tfat_result_t tfat_chain_free(tfat_volume_t *vol, uint32_t clst, uint32_t prev) {
    tfat_result_t r = FR_OK;
    if (prev) r = tfat_fat_put(vol, prev, 0x0FFFFFFF);
    // Bounded by the cluster count, so a looped chain cannot hang the walk.
    for (uint32_t n = 0; r == FR_OK && clst && n < vol->n_fatent; n++) {
        uint32_t next;
        // The link has to be read before the entry is cleared, or the rest of the chain would be
        // lost. A chain that leads back to a cluster freed here finds 0 there and ends in
        // FR_INT_ERR.
        r = tfat_chain_next(vol, clst, &next);
        if (r == FR_OK) r = tfat_fat_put(vol, clst, 0);
        if (r == FR_OK) free_count_add(vol, 1);
        clst = next;
    }
    return r;
}

tfat_result_t tfat_cluster_zero(tfat_volume_t *vol, uint32_t clst) {
    uint32_t sect = tfat_clust2sect(vol, clst);
    for (uint32_t i = 0; i < vol->csize; i++) {
        tfat_result_t r = tfat_win_zero(vol, sect + i);
        // Flushing each sector also gets the last one to disk before returning, so its write error
        // is reported here.
        if (r == FR_OK) r = tfat_win_flush(vol);
        if (r != FR_OK) return r;
    }
    return FR_OK;
}

tfat_result_t tfat_count_free(tfat_volume_t *vol, uint32_t *out) {
    uint32_t n = 0;
    for (uint32_t c = 2; c < vol->n_fatent; c++) {
        uint32_t val;
        tfat_result_t r = tfat_fat_get(vol, c, &val);
        if (r != FR_OK) return r;
        if (val == 0) n++;
    }
    *out = n;
    return FR_OK;
}

static tfat_result_t write_fsinfo(tfat_volume_t *vol) {
    tfat_result_t r = tfat_win_zero(vol, vol->fsi_sector);
    if (r != FR_OK) return r;
    uint8_t *w = vol->win;
    tfat_st32(w, 0x41615252);
    tfat_st32(w + 484, 0x61417272);
    tfat_st32(w + 488, vol->free_clst);
    tfat_st32(w + 492, vol->last_clst);
    tfat_st32(w + 508, 0xAA550000);
    return tfat_win_flush(vol);
}

tfat_result_t tfat_vol_flush(tfat_volume_t *vol) {
    tfat_result_t r = tfat_win_flush(vol);
    // An fsi_sector of 0 means there is no such sector to update. write_fsinfo moves the window,
    // and fsi_dirty stays set when it fails so that the next flush tries again.
    if (r == FR_OK && vol->fsi_dirty && vol->fsi_sector) {
        r = write_fsinfo(vol);
        if (r == FR_OK) vol->fsi_dirty = 0;
    }
    return r;
}
