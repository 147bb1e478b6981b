// Tidying a volume after an interrupted update: FAT copies made equal, clusters nothing uses freed.
#include <cstring>

#include "lib/fat/tfat.h"
#include "lib/fat/tfat_dir.h"
#include "lib/fat/tfat_disk.h"

// Directories waiting to be walked; a tree with more pending than this is left alone.
constexpr uint32_t PENDING_MAX = 256;

struct reclaim_t {
    tfat_volume_t *vol;
    uint8_t *map;  // one bit per cluster: reached from a directory entry
    uint32_t pending[PENDING_MAX];
    uint32_t n_pending;
    uint32_t freed;
};

static bool marked(const reclaim_t &rc, uint32_t c) { return rc.map[c / 8] & (1u << (c % 8)); }
static void mark(reclaim_t &rc, uint32_t c) { rc.map[c / 8] |= (uint8_t)(1u << (c % 8)); }

// Writes the first FAT over every other copy where they differ (a cut between the copies).
static tfat_result_t equalise_fats(tfat_volume_t *vol) {
    uint8_t copy[TFAT_SECTOR_SIZE];
    for (uint32_t s = 0; s < vol->fsize; s++) {
        tfat_result_t r = tfat_win_load(vol, vol->fatbase + s);
        for (uint32_t i = 1; r == FR_OK && i < vol->n_fats && !vol->wflag; i++) {
            r = tfat_read_sectors(vol, copy, vol->fatbase + i * vol->fsize + s, 1);
            if (r == FR_OK && std::memcmp(copy, vol->win, TFAT_SECTOR_SIZE) != 0) {
                vol->wflag = 1;  // written to every copy by the flush
            }
        }
        if (r == FR_OK) r = tfat_win_flush(vol);
        if (r != FR_OK) return r;
    }
    return FR_OK;
}

// Frees the chain of the entry at [item] from [c] on; [prev] is the cluster before (0: the
// entry's first cluster, which the entry then stops naming).
static tfat_result_t cut_chain(reclaim_t &rc, const tfat_item_t &item, uint32_t c, uint32_t prev) {
    tfat_volume_t *vol = rc.vol;
    if (prev == 0) {
        tfat_result_t r = tfat_win_load(vol, item.sect);
        if (r != FR_OK) return r;
        tfat_entry_set_clust(vol->win + item.ofs, 0);
        vol->wflag = 1;
    }
    uint32_t before = vol->free_clst;  // known: counted at the start
    tfat_result_t r = tfat_chain_free(vol, c, prev);
    rc.freed += vol->free_clst - before;
    return r;
}

// Marks the clusters of the chain from [c]: all of them for a directory ([limit] 0), the
// first [limit] for a file; a file's chain past that is freed. A chain into marked
// clusters (shared with another entry) ends the walk there, untouched.
static tfat_result_t walk_chain(reclaim_t &rc, const tfat_item_t *item, uint32_t c, uint32_t limit) {
    uint32_t prev = 0;
    for (uint32_t n = 0; c != 0 && !marked(rc, c); n++) {
        if (item != nullptr && n == limit) return cut_chain(rc, *item, c, prev);
        mark(rc, c);
        prev = c;
        tfat_result_t r = tfat_chain_next(rc.vol, c, &c);
        if (r != FR_OK) return r;
    }
    return FR_OK;
}

static bool is_dot_entry(const uint8_t *sfn) {
    return sfn[0] == '.' && (sfn[1] == ' ' || (sfn[1] == '.' && sfn[2] == ' '));
}

// Marks what the entries of directory [dclust] use; queues its subdirectories.
static tfat_result_t walk_directory(reclaim_t &rc, uint32_t dclust) {
    tfat_volume_t *vol = rc.vol;
    uint32_t cluster_bytes = (uint32_t)vol->csize * TFAT_SECTOR_SIZE;
    tfat_dcur_t cur;
    tfat_item_t item;
    tfat_dcur_start(vol, &cur, dclust);
    for (;;) {
        tfat_result_t r = tfat_dir_next(vol, &cur, &item);
        if (r == FR_NO_FILE) return FR_OK;
        if (r != FR_OK) return r;
        if (!is_dot_entry(item.sfn)) {
            uint32_t c = tfat_entry_clust(vol, item.sfn);
            bool dir = item.sfn[11] & TFAT_AM_DIR;
            if (dir && c != 0 && !marked(rc, c)) {
                if (rc.n_pending == PENDING_MAX) return FR_NOT_ENOUGH_CORE;
                rc.pending[rc.n_pending++] = c;
            }
            uint32_t size = tfat_ld32(item.sfn + 28);
            r = dir ? walk_chain(rc, nullptr, c, 0)
                    : walk_chain(rc, &item, c, (uint32_t)(((uint64_t)size + cluster_bytes - 1) / cluster_bytes));
            if (r != FR_OK) return r;
        }
        r = tfat_dcur_next(vol, &cur, false);
        if (r == FR_NO_FILE) return FR_OK;
        if (r != FR_OK) return r;
    }
}

// Frees every allocated cluster that no entry reached (bad clusters stay).
static tfat_result_t free_unreached(reclaim_t &rc) {
    tfat_volume_t *vol = rc.vol;
    uint32_t bad = vol->fs_type == TFAT_FAT12 ? 0xFF7 : vol->fs_type == TFAT_FAT16 ? 0xFFF7 : 0x0FFFFFF7;
    for (uint32_t c = 2; c < vol->n_fatent; c++) {
        uint32_t val;
        tfat_result_t r = tfat_fat_get(vol, c, &val);
        if (r == FR_OK && val != 0 && val != bad && !marked(rc, c)) {
            r = tfat_fat_put(vol, c, 0);
            rc.freed++;
            vol->free_clst++;
        }
        if (r != FR_OK) return r;
    }
    return FR_OK;
}

tfat_result_t tfat_reclaim(tfat_volume_t *vol, uint8_t *map, uint32_t map_bytes, uint32_t *freed) {
    *freed = 0;
    tfat_result_t r = tfat_vol_check(vol, true);
    if (r != FR_OK) return r;
    if (map_bytes < vol->n_fatent / 8 + 1) return FR_NOT_ENOUGH_CORE;
    std::memset(map, 0, vol->n_fatent / 8 + 1);
    reclaim_t rc = {vol, map, {}, 0, 0};
    // The free count is made exact first (FSInfo may be stale after a cut).
    uint32_t count = 0;
    r = tfat_count_free(vol, &count);
    if (r == FR_OK && count != vol->free_clst) {
        vol->free_clst = count;
        vol->fsi_dirty = vol->fs_type == TFAT_FAT32;
    }
    if (r == FR_OK) r = equalise_fats(vol);
    if (r == FR_OK && vol->fs_type == TFAT_FAT32) r = walk_chain(rc, nullptr, vol->dirbase, 0);
    if (r == FR_OK) r = walk_directory(rc, 0);
    while (r == FR_OK && rc.n_pending > 0) {
        r = walk_directory(rc, rc.pending[--rc.n_pending]);
    }
    // Only a complete walk knows which clusters are unused.
    if (r == FR_OK) r = free_unreached(rc);
    if (rc.freed > 0 && vol->fs_type == TFAT_FAT32) vol->fsi_dirty = 1;
    tfat_result_t f = tfat_vol_flush(vol);
    *freed = rc.freed;
    return r != FR_OK ? r : f;
}
