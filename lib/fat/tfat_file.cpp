// Open files of the FAT library: open, read, write, seek, truncate, sync, close and the
// cluster map.
#include <cstring>

#include "lib/fat/tfat.h"
#include "lib/fat/tfat_dir.h"
#include "lib/fat/tfat_disk.h"
#include "lib/fat/tfat_slot.h"

// Implements open files as a byte position over a cluster chain. tfat_open resolves the path,
// takes a slot and fills the file object; reads and writes then turn the position into a sector
// through sector_at and cluster_at, using the cluster map if one is set. A changed size or first
// cluster stays in the object, flagged MODIFIED, until tfat_sync or tfat_close stores it in the
// directory entry. BROKEN is set when a read, write or truncate meets an inconsistent chain, and
// file_check then refuses further use.
enum : uint8_t { MODIFIED = 0x01, BROKEN = 0x02 };

static uint32_t cluster_bytes(const tfat_volume_t *vol) { return (uint32_t)vol->csize * TFAT_SECTOR_SIZE; }

static tfat_result_t file_check(tfat_file_t *fp) {
    // The id copied at open must still match the volume's, so a file object from before an id
    // change is refused. The disk is checked for reading only; functions that write call
    // tfat_vol_check again with write set.
    if (!fp || !fp->vol || !fp->vol->fs_type || fp->vol->id != fp->id) return FR_INVALID_OBJECT;
    if (fp->flags & BROKEN) return FR_INT_ERR;
    return tfat_vol_check(fp->vol, false);
}

// Looks cluster [idx] of the file up in its cluster map.
static tfat_result_t map_lookup(const tfat_file_t *fp, uint32_t idx, uint32_t *out) {
    // The map holds pairs of run length and first cluster, ended by a 0 length. With {3, 10, 2,
    // 50, 0}, index 4 skips the first run, becomes 1 and gives cluster 51. An index past the last
    // run is FR_INT_ERR.
    for (const uint32_t *m = fp->map; m[0]; m += 2) {
        if (idx < m[0]) {
            *out = m[1] + idx;
            return FR_OK;
        }
        idx -= m[0];
    }
    return FR_INT_ERR;
}

// Finds cluster number [idx] of the file's chain, extending the chain when [grow]
// (FR_DENIED when the disk is full). The last cluster found is remembered, so sequential
// access walks the FAT once.
static tfat_result_t cluster_at(tfat_file_t *fp, uint32_t idx, bool grow, uint32_t *out) {
    tfat_volume_t *vol = fp->vol;
    if (fp->map) return map_lookup(fp, idx, out);
    uint32_t c = fp->sclust, at = 0;
    // Links only lead forward, so the remembered cluster helps only at or before the wanted index.
    // With index 5 remembered, asking for 7 takes two steps, while asking for 3 starts over from
    // sclust. A clust of 0 means nothing is remembered.
    if (fp->clust && idx >= fp->clust_idx) {
        c = fp->clust;
        at = fp->clust_idx;
    }
    // An empty file has no cluster at all. The first one is recorded only in fp, so MODIFIED is
    // needed for tfat_sync to store it in the directory entry.
    if (c == 0) {
        if (!grow) return FR_INT_ERR;
        tfat_result_t r = tfat_chain_grow(vol, 0, &c);
        if (r != FR_OK) return r;
        fp->sclust = c;
        fp->flags |= MODIFIED;
    }
    while (at < idx) {
        uint32_t next;
        tfat_result_t r = tfat_chain_next(vol, c, &next);
        // Growth happens at every step past the end, so a distant index allocates all the clusters
        // up to it.
        if (r == FR_OK && next == 0) r = grow ? tfat_chain_grow(vol, c, &next) : FR_INT_ERR;
        if (r != FR_OK) return r;
        c = next;
        at++;
    }
    fp->clust = c;
    fp->clust_idx = idx;
    *out = c;
    return FR_OK;
}

// Returns the sector holding byte [pos] of the file, extending it when [grow].
static tfat_result_t sector_at(tfat_file_t *fp, uint32_t pos, bool grow, uint32_t *sect) {
    // With 2048-byte clusters and 512-byte sectors, position 5000 is in cluster index 2, 904 bytes
    // in, and therefore in that cluster's second sector.
    uint32_t cb = cluster_bytes(fp->vol), c;
    tfat_result_t r = cluster_at(fp, pos / cb, grow, &c);
    if (r == FR_OK) *sect = tfat_clust2sect(fp->vol, c) + (pos % cb) / TFAT_SECTOR_SIZE;
    return r;
}

// Fills [e] as a new file's 8.3 entry (name left for tfat_dir_add).
static void new_entry(tfat_volume_t *vol, uint8_t *e, uint8_t attr) {
    memset(e, 0, 32);
    e[11] = attr;
    uint32_t t = tfat_now(vol);
    tfat_st32(e + 14, t);  // created
    // The upper half of the stamp is the date; the access field at offset 18 has no time part.
    tfat_st16(e + 18, t >> 16);
    tfat_st32(e + 22, t);  // written
}

// Creates the file of a walk that ended in FR_NO_FILE.
static tfat_result_t create_file(tfat_volume_t *vol, tfat_path_t *res, tfat_file_t *fp) {
    uint8_t proto[32];
    new_entry(vol, proto, TFAT_AM_ARC);
    // A new file owns no cluster; the first write allocates one through cluster_at.
    fp->sclust = fp->size = 0;
    return tfat_dir_add(vol, res->dclust, res->name, res->len, proto, nullptr, &fp->dir_sect, &fp->dir_ofs);
}

// Empties an existing file being opened with CREATE_ALWAYS.
static tfat_result_t empty_file(tfat_volume_t *vol, tfat_file_t *fp) {
    tfat_result_t r = tfat_win_load(vol, fp->dir_sect);
    if (r != FR_OK) return r;
    uint8_t *e = vol->win + fp->dir_ofs;
    // The first cluster is saved because the entry is cleared before the chain is freed. In that
    // order the entry does not point at clusters already given back. The edits through e must also
    // be finished by then, since tfat_chain_free moves the window.
    uint32_t c = fp->sclust;
    tfat_entry_set_clust(e, 0);
    tfat_st32(e + 28, 0);
    tfat_st32(e + 22, tfat_now(vol));
    e[11] |= TFAT_AM_ARC;
    vol->wflag = 1;
    fp->sclust = fp->size = 0;
    return c ? tfat_chain_free(vol, c, 0) : FR_OK;
}

// The mask 0x3C covers the create, open-always and append modes. Opening with one of them counts
// as writing even without TFAT_O_WRITE, so it needs a writable disk and is refused for a read-only
// file.
static bool mode_writes(uint8_t mode) { return mode & (TFAT_O_WRITE | 0x3C); }

// Checks the entry found for an open in [mode]; takes its slot.
static tfat_result_t open_found(tfat_volume_t *vol, tfat_path_t *res, tfat_file_t *fp, uint8_t mode) {
    const uint8_t *e = res->item.sfn;
    if (mode & TFAT_O_CREATE_NEW) return FR_EXIST;
    if (e[11] & TFAT_AM_DIR) return FR_DENIED;
    if (mode_writes(mode) && (e[11] & TFAT_AM_RDO)) return FR_DENIED;
    fp->dir_sect = res->item.sect;
    fp->dir_ofs = res->item.ofs;
    fp->sclust = tfat_entry_clust(vol, e);
    fp->size = tfat_ld32(e + 28);
    // A negative slot is a negated result code. The slot is taken before the file is emptied, so a
    // refusal leaves its contents intact.
    int slot = tfat_slot_take(vol, fp->dir_sect, fp->dir_ofs, mode_writes(mode));
    if (slot < 0) return (tfat_result_t)-slot;
    fp->slot = (int8_t)slot;
    if ((mode & 0x3C) != TFAT_O_CREATE_ALWAYS) return FR_OK;
    tfat_result_t r = empty_file(vol, fp);
    if (r != FR_OK) tfat_slot_drop(vol, slot);
    return r;
}

static tfat_result_t open_missing(tfat_volume_t *vol, tfat_path_t *res, tfat_file_t *fp, uint8_t mode) {
    if (!(mode & 0x3C)) return FR_NO_FILE;
    // Checked before the entry is created, so that a lack of slots does not leave a new file
    // behind on the disk.
    if (!tfat_slot_room(vol)) return FR_TOO_MANY_OPEN_FILES;
    tfat_result_t r = create_file(vol, res, fp);
    if (r != FR_OK) return r;
    fp->slot = (int8_t)tfat_slot_take(vol, fp->dir_sect, fp->dir_ofs, true);
    return FR_OK;
}

tfat_result_t tfat_open(tfat_volume_t *vol, tfat_file_t *fp, const char *path, uint8_t mode) {
    if (!fp) return FR_INVALID_OBJECT;
    // Cleared first, so that after a failed open file_check and tfat_close reject the object.
    fp->vol = nullptr;
    if ((mode & 0x3C) != 0 && (mode & 0x3C) != TFAT_O_CREATE_NEW && (mode & 0x3C) != TFAT_O_CREATE_ALWAYS &&
        (mode & 0x3C) != TFAT_O_OPEN_ALWAYS && (mode & 0x3C) != TFAT_O_APPEND) {
        return FR_INVALID_PARAMETER;
    }
    tfat_result_t r = tfat_vol_check(vol, mode_writes(mode));
    if (r != FR_OK) return r;
    tfat_path_t res;
    r = tfat_path_walk(vol, path, &res);
    if (r == FR_OK && res.is_dir_self) return FR_INVALID_NAME;
    if (r == FR_OK) {
        r = open_found(vol, &res, fp, mode);
    } else if (r == FR_NO_FILE) {
        r = open_missing(vol, &res, fp, mode);
    }
    if (r == FR_OK && mode_writes(mode)) r = tfat_vol_flush(vol);
    if (r != FR_OK) return r;
    fp->vol = vol;
    fp->id = vol->id;
    fp->mode = mode & (TFAT_O_READ | TFAT_O_WRITE);
    fp->flags = 0;
    // Append only sets the starting position. Writes go wherever fp->pos is, so a seek afterwards
    // moves them away from the end.
    fp->pos = (mode & 0x3C) == TFAT_O_APPEND ? fp->size : 0;
    fp->clust = fp->clust_idx = 0;
    fp->map = nullptr;
    return FR_OK;
}

tfat_result_t tfat_read(tfat_file_t *fp, void *buf, uint32_t n, uint32_t *got) {
    *got = 0;
    tfat_result_t r = file_check(fp);
    if (r != FR_OK) return r;
    if (!(fp->mode & TFAT_O_READ)) return FR_DENIED;
    // A seek may have put the position past the end. Returning here reports zero bytes and keeps
    // the subtraction below from wrapping.
    if (fp->pos >= fp->size) return FR_OK;
    if (n > fp->size - fp->pos) n = fp->size - fp->pos;
    tfat_volume_t *vol = fp->vol;
    uint8_t *out = (uint8_t *)buf;
    while (n) {
        uint32_t sect, k;
        r = sector_at(fp, fp->pos, false, &sect);
        if (r != FR_OK) break;
        uint32_t in_sect = fp->pos % TFAT_SECTOR_SIZE;
        // A direct transfer must stop at the cluster's end, because the next cluster may be
        // elsewhere on the disk. With 8 sectors per cluster, file sector 13 is number 5 in its
        // cluster, which leaves 3.
        uint32_t left_in_clust = vol->csize - (fp->pos / TFAT_SECTOR_SIZE) % vol->csize;
        if (in_sect == 0 && n >= TFAT_SECTOR_SIZE) {  // whole sectors go straight to the caller
            uint32_t ns = n / TFAT_SECTOR_SIZE < left_in_clust ? n / TFAT_SECTOR_SIZE : left_in_clust;
            k = ns * TFAT_SECTOR_SIZE;
            r = tfat_read_sectors(vol, out, sect, ns);
        } else {
            k = TFAT_SECTOR_SIZE - in_sect < n ? TFAT_SECTOR_SIZE - in_sect : n;
            r = tfat_win_load(vol, sect);
            if (r == FR_OK) memcpy(out, vol->win + in_sect, k);
        }
        if (r != FR_OK) break;
        out += k;
        n -= k;
        fp->pos += k;
        *got += k;
    }
    // Only a chain inconsistency is made permanent; after a disk error the caller may try again
    // from the position reached.
    if (r == FR_INT_ERR) fp->flags |= BROKEN;
    return r;
}

// Writes [n] bytes of [src] (zeros when null) at the position; stops short when the disk
// is full.
static tfat_result_t write_bytes(tfat_file_t *fp, const uint8_t *src, uint32_t n, uint32_t *put) {
    tfat_volume_t *vol = fp->vol;
    tfat_result_t r = FR_OK;
    while (n) {
        uint32_t sect, k;
        r = sector_at(fp, fp->pos, true, &sect);
        if (r != FR_OK) break;
        uint32_t in_sect = fp->pos % TFAT_SECTOR_SIZE;
        uint32_t left_in_clust = vol->csize - (fp->pos / TFAT_SECTOR_SIZE) % vol->csize;
        // Zero filling has no source buffer to hand to the disk, so it goes through the window
        // even for whole sectors.
        if (src && in_sect == 0 && n >= TFAT_SECTOR_SIZE) {
            uint32_t ns = n / TFAT_SECTOR_SIZE < left_in_clust ? n / TFAT_SECTOR_SIZE : left_in_clust;
            k = ns * TFAT_SECTOR_SIZE;
            r = tfat_write_sectors(vol, src, sect, ns);
        } else {
            k = TFAT_SECTOR_SIZE - in_sect < n ? TFAT_SECTOR_SIZE - in_sect : n;
            // A sector wholly past the end holds nothing of the file: no need to read it.
            bool fresh = fp->pos - in_sect >= fp->size;
            // With 512-byte sectors and a size of 1000, a write at 1024 starts a fresh sector, but
            // one at 1000 must load the sector starting at 512 to keep its first 488 bytes.
            // Zeroing a fresh sector also keeps old disk contents out of the part not written.
            r = fresh ? tfat_win_zero(vol, sect) : tfat_win_load(vol, sect);
            if (r == FR_OK) {
                if (src) memcpy(vol->win + in_sect, src, k);
                else memset(vol->win + in_sect, 0, k);
                vol->wflag = 1;
            }
        }
        if (r != FR_OK) break;
        if (src) src += k;
        n -= k;
        fp->pos += k;
        if (fp->pos > fp->size) fp->size = fp->pos;
        fp->flags |= MODIFIED;
        *put += k;
    }
    return r == FR_DENIED ? FR_OK : r;  // a full disk shows as a short count
}

tfat_result_t tfat_write(tfat_file_t *fp, const void *buf, uint32_t n, uint32_t *put) {
    *put = 0;
    tfat_result_t r = file_check(fp);
    if (r != FR_OK) return r;
    if (!(fp->mode & TFAT_O_WRITE)) return FR_DENIED;
    r = tfat_vol_check(fp->vol, true);
    if (r != FR_OK) return r;
    // The end position must fit in 32 bits, as the size field does. From 0xFFFFFFF0 a request for
    // 100 bytes is cut to 15.
    if (n > 0xFFFFFFFFu - fp->pos) n = 0xFFFFFFFFu - fp->pos;
    if (n == 0) return FR_OK;
    if (fp->pos > fp->size) {  // the gap left by a seek past the end reads as zeros
        uint32_t want = fp->pos - fp->size, gap = 0;
        uint32_t pos = fp->pos;
        // Filling starts at the old end and brings the position back to where the caller had it:
        // size 100 and position 600 give 500 zero bytes. If that falls short, the position is
        // restored and no caller data is written; a full disk then shows as FR_OK with a count of
        // 0.
        fp->pos = fp->size;
        r = write_bytes(fp, nullptr, want, &gap);
        if (r != FR_OK || gap < want) {
            fp->pos = pos;
            return r;
        }
    }
    r = write_bytes(fp, (const uint8_t *)buf, n, put);
    if (r == FR_INT_ERR) fp->flags |= BROKEN;
    return r;
}

tfat_result_t tfat_seek(tfat_file_t *fp, uint32_t pos) {
    tfat_result_t r = file_check(fp);
    // No limit is checked and the chain is not touched. A position past the end matters only to a
    // later write, which fills the gap.
    if (r == FR_OK) fp->pos = pos;
    return r;
}

tfat_result_t tfat_truncate(tfat_file_t *fp) {
    tfat_result_t r = file_check(fp);
    if (r != FR_OK) return r;
    if (!(fp->mode & TFAT_O_WRITE)) return FR_DENIED;
    r = tfat_vol_check(fp->vol, true);
    // Truncating at or past the end changes nothing, so this never extends a file.
    if (r != FR_OK || fp->pos >= fp->size) return r;
    tfat_volume_t *vol = fp->vol;
    if (fp->pos == 0) {
        r = tfat_chain_free(vol, fp->sclust, 0);
        fp->sclust = 0;
    } else {
        // Taking pos - 1 finds the cluster of the last byte kept. With 2048-byte clusters,
        // position 2048 keeps one cluster and 2049 keeps two.
        uint32_t last_idx = (fp->pos - 1) / cluster_bytes(vol), c, next;
        r = cluster_at(fp, last_idx, false, &c);
        if (r == FR_OK) r = tfat_chain_next(vol, c, &next);
        if (r == FR_OK && next) r = tfat_chain_free(vol, next, c);
    }
    // The remembered cluster may be among those just freed, so the next lookup has to start from
    // sclust.
    fp->clust = fp->clust_idx = 0;
    fp->size = fp->pos;
    fp->flags |= MODIFIED;
    if (r == FR_INT_ERR) fp->flags |= BROKEN;
    return r;
}

tfat_result_t tfat_sync(tfat_file_t *fp) {
    tfat_result_t r = file_check(fp);
    if (r != FR_OK || !(fp->flags & MODIFIED)) return r;
    tfat_volume_t *vol = fp->vol;
    r = tfat_vol_check(vol, true);
    if (r == FR_OK) r = tfat_win_load(vol, fp->dir_sect);
    if (r != FR_OK) return r;
    uint8_t *e = vol->win + fp->dir_ofs;
    uint32_t t = tfat_now(vol);
    e[11] |= TFAT_AM_ARC;
    tfat_entry_set_clust(e, fp->sclust);
    tfat_st32(e + 28, fp->size);
    tfat_st32(e + 22, t);
    tfat_st16(e + 18, t >> 16);
    vol->wflag = 1;
    r = tfat_vol_flush(vol);
    // The flush only hands the sectors to the driver; this call asks it to commit them. MODIFIED
    // is cleared only when both succeed, so a failed sync can be repeated.
    if (r == FR_OK && vol->ops->ioctl(vol->drv, TFAT_IOCTL_SYNC, nullptr) != TFAT_DISK_OK) r = FR_DISK_ERR;
    if (r == FR_OK) fp->flags &= (uint8_t)~MODIFIED;
    return r;
}

tfat_result_t tfat_close(tfat_file_t *fp) {
    // file_check is not used here, so a BROKEN file can still be closed. The slot is released and
    // the object cleared even if the sync fails, and the sync's error is returned.
    if (!fp || !fp->vol || fp->vol->id != fp->id) return FR_INVALID_OBJECT;
    tfat_result_t r = FR_OK;
    if ((fp->flags & MODIFIED) && fp->vol->fs_type) r = tfat_sync(fp);
    tfat_slot_drop(fp->vol, fp->slot);
    fp->vol = nullptr;
    return r;
}

// Walks the file's chain as runs of consecutive clusters; stores the first [cap] pairs
// into [map] and counts them all into [*runs].
static tfat_result_t chain_runs(tfat_file_t *fp, uint32_t *map, uint32_t cap, uint32_t *runs) {
    // A chain of 10, 11, 12, 50, 51 gives the pairs (3, 10) and (2, 50). Runs beyond cap are still
    // counted, which tells the caller how large the map must be.
    uint32_t c = fp->sclust, start = 0, len = 0;
    *runs = 0;
    for (uint32_t n = 0; c && n < fp->vol->n_fatent; n++) {
        if (len && c == start + len) {
            len++;
        } else {
            if (len && *runs < cap) map[2 * *runs] = len, map[2 * *runs + 1] = start;
            if (len) ++*runs;
            start = c;
            len = 1;
        }
        tfat_result_t r = tfat_chain_next(fp->vol, c, &c);
        if (r != FR_OK) return r;
    }
    // A run is stored when the next one begins, so the last one has to be stored after the loop.
    if (len && *runs < cap) map[2 * *runs] = len, map[2 * *runs + 1] = start;
    if (len) ++*runs;
    return FR_OK;
}

tfat_result_t tfat_cluster_map(tfat_file_t *fp, uint32_t *map, uint32_t len) {
    tfat_result_t r = file_check(fp);
    if (r != FR_OK) return r;
    // The map is a snapshot of the chain, and cluster_at cannot extend a file through it, so files
    // open for writing are refused.
    if (fp->mode & TFAT_O_WRITE) return FR_DENIED;
    uint32_t runs;
    // One word is kept back for the closing 0: a len of 7 has room for 3 pairs. Two runs need 5
    // words, and if there are fewer, map[0] receives the length needed.
    r = chain_runs(fp, map, len ? (len - 1) / 2 : 0, &runs);
    if (r != FR_OK) return r;
    if (2 * runs + 1 > len) {
        if (len) map[0] = 2 * runs + 1;
        return FR_NOT_ENOUGH_CORE;
    }
    map[2 * runs] = 0;
    // Only the pointer is kept, so the caller's array must stay alive and unchanged while the file
    // uses it.
    fp->map = map;
    return FR_OK;
}
