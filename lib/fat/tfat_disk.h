// The sector window, FAT entries and cluster chains of a mounted volume (library-internal).
#pragma once

#include "lib/fat/tfat.h"

// Little-endian loads and stores of directory entries and boot sectors.
inline uint16_t tfat_ld16(const uint8_t *p) { return (uint16_t)(p[0] | p[1] << 8); }
inline uint32_t tfat_ld32(const uint8_t *p) {
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}
inline void tfat_st16(uint8_t *p, uint32_t v) { p[0] = (uint8_t)v; p[1] = (uint8_t)(v >> 8); }
inline void tfat_st32(uint8_t *p, uint32_t v) {
    tfat_st16(p, v);
    tfat_st16(p + 2, v >> 16);
}

#define TFAT_NO_SECTOR 0xFFFFFFFFu
#define TFAT_UNKNOWN 0xFFFFFFFFu

// Checks that [vol] is mounted and its disk ready, and writable when [write]. Returns
// FR_OK, FR_NOT_ENABLED, FR_NOT_READY or FR_WRITE_PROTECTED.
tfat_result_t tfat_vol_check(tfat_volume_t *vol, bool write);

// Returns the time stamp for a write from the disk's clock callback.
uint32_t tfat_now(const tfat_volume_t *vol);

// Writes the window back when it is dirty, to every copy of the FAT when it holds a FAT
// sector.
tfat_result_t tfat_win_flush(tfat_volume_t *vol);

// Makes the window hold [sector], writing back the old one first.
tfat_result_t tfat_win_load(tfat_volume_t *vol, uint32_t sector);

// Makes the window hold [sector] filled with zeros (not read), marked dirty.
tfat_result_t tfat_win_zero(tfat_volume_t *vol, uint32_t sector);

// Reads or writes whole sectors past the window, keeping the window consistent with them.
tfat_result_t tfat_read_sectors(tfat_volume_t *vol, uint8_t *buf, uint32_t sector, uint32_t n);
tfat_result_t tfat_write_sectors(tfat_volume_t *vol, const uint8_t *buf, uint32_t sector, uint32_t n);

// Returns the first sector of cluster [clst] (which must exist).
inline uint32_t tfat_clust2sect(const tfat_volume_t *vol, uint32_t clst) {
    return vol->database + (clst - 2) * vol->csize;
}

// Returns whether [val] read from the FAT ends a chain.
bool tfat_is_eoc(const tfat_volume_t *vol, uint32_t val);

// Reads FAT entry [clst] into [*val] (FAT32 entries without their top 4 bits).
tfat_result_t tfat_fat_get(tfat_volume_t *vol, uint32_t clst, uint32_t *val);

// Sets FAT entry [clst] to [val] (FAT32 keeps the entry's top 4 bits).
tfat_result_t tfat_fat_put(tfat_volume_t *vol, uint32_t clst, uint32_t val);

// Reads the cluster after [clst] into [*next]: 0 at the end of the chain. A link to a
// cluster that does not exist (free, reserved, bad, out of range) is FR_INT_ERR.
tfat_result_t tfat_chain_next(tfat_volume_t *vol, uint32_t clst, uint32_t *next);

// Allocates a free cluster, marks it as the end of a chain and links it after [prev]
// (0: a new chain). Sets [*out]. FR_DENIED when the disk is full.
tfat_result_t tfat_chain_grow(tfat_volume_t *vol, uint32_t prev, uint32_t *out);

// Frees the chain starting at [clst]; when [prev] is not 0 it becomes the chain's end.
tfat_result_t tfat_chain_free(tfat_volume_t *vol, uint32_t clst, uint32_t prev);

// Fills every sector of cluster [clst] with zeros.
tfat_result_t tfat_cluster_zero(tfat_volume_t *vol, uint32_t clst);

// Counts the free clusters by reading the whole FAT.
tfat_result_t tfat_count_free(tfat_volume_t *vol, uint32_t *out);

// Writes back the window and, when due, the FSInfo sector (no disk sync).
tfat_result_t tfat_vol_flush(tfat_volume_t *vol);
