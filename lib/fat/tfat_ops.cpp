// Named operations of the FAT library: stat, directory reading, mkdir, unlink, rename,
// utime, the current directory and the volume label.
#include <cstring>

#include "lib/fat/tfat.h"
#include "lib/fat/tfat_dir.h"
#include "lib/fat/tfat_disk.h"
#include "lib/fat/tfat_name.h"
#include "lib/fat/tfat_slot.h"

// Walks [path] and requires it to name an entry (not a directory by itself).
static tfat_result_t walk_entry(tfat_volume_t *vol, const char *path, tfat_path_t *res) {
    tfat_result_t r = tfat_path_walk(vol, path, res);
    // A path that names a directory by itself yields no directory entry, so there is nothing to
    // stat, delete, rename or stamp.
    if (r == FR_OK && res->is_dir_self) return FR_INVALID_NAME;
    return r;
}

// Walks [path] to the directory it names; sets [*dclust].
static tfat_result_t walk_dir(tfat_volume_t *vol, const char *path, uint32_t *dclust) {
    tfat_path_t res;
    tfat_result_t r = tfat_path_walk(vol, path, &res);
    // For these callers the last component must exist as well, so a missing one counts as a bad
    // path.
    if (r == FR_NO_FILE) return FR_NO_PATH;
    if (r != FR_OK) return r;
    if (res.is_dir_self) {
        *dclust = res.dclust;
        return FR_OK;
    }
    if (!(res.item.sfn[11] & TFAT_AM_DIR)) return FR_NO_PATH;
    *dclust = tfat_entry_clust(vol, res.item.sfn);
    return FR_OK;
}

// info may be null, which makes this a plain test for existence.
tfat_result_t tfat_stat(tfat_volume_t *vol, const char *path, tfat_info_t *info) {
    tfat_result_t r = tfat_vol_check(vol, false);
    if (r != FR_OK) return r;
    tfat_path_t res;
    r = walk_entry(vol, path, &res);
    if (r == FR_OK && info) tfat_item_info(&res.item, info);
    return r;
}

tfat_result_t tfat_opendir(tfat_volume_t *vol, tfat_dir_t *dp, const char *path) {
    // Cleared first, so that after a failed open tfat_readdir and tfat_closedir refuse the handle.
    dp->vol = nullptr;
    tfat_result_t r = tfat_vol_check(vol, false);
    uint32_t dclust;
    if (r == FR_OK) r = walk_dir(vol, path, &dclust);
    if (r != FR_OK) return r;
    // An open directory is registered under sector 0 and its first cluster. removable looks for
    // the same pair, which keeps an open directory from being deleted or moved.
    int slot = tfat_slot_take(vol, 0, dclust, false);
    // A negative slot is a negated result code.
    if (slot < 0) return (tfat_result_t)-slot;
    dp->vol = vol;
    dp->id = vol->id;
    dp->slot = (int8_t)slot;
    dp->sclust = dclust;
    dp->index = 0;
    return FR_OK;
}

// Returns one entry per call. The end of the directory is FR_OK with an empty name, so callers
// must test info->name and not wait for an error.
tfat_result_t tfat_readdir(tfat_dir_t *dp, tfat_info_t *info) {
    if (!dp || !dp->vol || dp->vol->id != dp->id || !dp->vol->fs_type) return FR_INVALID_OBJECT;
    tfat_volume_t *vol = dp->vol;
    tfat_result_t r = tfat_vol_check(vol, false);
    info->name[0] = info->altname[0] = 0;
    if (r != FR_OK) return r;
    tfat_dcur_t cur;
    // The cursor is rebuilt from sclust and index on each call, so the handle keeps no pointer
    // into the window, which other calls may reload in between.
    tfat_dcur_start(vol, &cur, dp->sclust);
    r = tfat_dcur_seek(vol, &cur, dp->index);
    tfat_item_t item;
    while (r == FR_OK) {
        r = tfat_dir_next(vol, &cur, &item);
        if (r != FR_OK) break;
        // item.index is where the found entry sits, so the next call resumes just after it. It is
        // saved before the dot test so that skipped entries are not read again.
        dp->index = item.index + 1;
        if (item.sfn[0] != '.') {  // "." and ".." are not reported
            tfat_item_info(&item, info);
            return FR_OK;
        }
        r = tfat_dcur_next(vol, &cur, false);
    }
    return r == FR_NO_FILE ? FR_OK : r;
}

tfat_result_t tfat_closedir(tfat_dir_t *dp) {
    // Unlike tfat_readdir this doesn't ask for a mounted volume, so the slot can still be given
    // back after tfat_unmount, as long as the id is unchanged.
    if (!dp || !dp->vol || dp->vol->id != dp->id) return FR_INVALID_OBJECT;
    tfat_slot_drop(dp->vol, dp->slot);
    dp->vol = nullptr;
    return FR_OK;
}

// Fills [e] as an 8.3 entry with [attr], first cluster [clust] and the current time.
static void fresh_entry(tfat_volume_t *vol, uint8_t *e, uint8_t attr, uint32_t clust) {
    memset(e, 0, 32);
    memset(e, ' ', 11);
    e[11] = attr;
    // The time is in the low half and the date in the high half. Both go to the creation stamp at
    // 14 and the modification stamp at 22, while the access field at 18 takes only the date.
    uint32_t t = tfat_now(vol);
    tfat_st32(e + 14, t);
    tfat_st16(e + 18, t >> 16);
    tfat_st32(e + 22, t);
    tfat_entry_set_clust(e, clust);
}

// Writes the "." and ".." entries into the zeroed first cluster [clust] of a new directory.
static tfat_result_t write_dots(tfat_volume_t *vol, uint32_t clust, uint32_t parent) {
    // Only changes the window and marks it dirty. The caller's flush, or a later window load, has
    // to bring it to disk. A parent of 0 stands for the root directory.
    tfat_result_t r = tfat_win_load(vol, tfat_clust2sect(vol, clust));
    if (r != FR_OK) return r;
    fresh_entry(vol, vol->win, TFAT_AM_DIR, clust);
    vol->win[0] = '.';
    fresh_entry(vol, vol->win + 32, TFAT_AM_DIR, parent);
    vol->win[32] = vol->win[33] = '.';
    vol->wflag = 1;
    return FR_OK;
}

tfat_result_t tfat_mkdir(tfat_volume_t *vol, const char *path) {
    tfat_result_t r = tfat_vol_check(vol, true);
    if (r != FR_OK) return r;
    tfat_path_t res;
    r = tfat_path_walk(vol, path, &res);
    if (r == FR_OK) return FR_EXIST;
    // FR_NO_FILE is the wanted answer here: the parent exists, the name is free, and res holds the
    // parent's cluster and the name for tfat_dir_add.
    if (r != FR_NO_FILE) return r;
    uint32_t clust;
    r = tfat_chain_grow(vol, 0, &clust);
    // Old data in the cluster would read as directory entries. A zero first byte marks the end of
    // a directory.
    if (r == FR_OK) r = tfat_cluster_zero(vol, clust);
    // The new directory is completed before its entry is added to the parent, so no entry leads to
    // a half-made one.
    if (r == FR_OK) r = write_dots(vol, clust, res.dclust);
    if (r == FR_OK) {
        uint8_t proto[32];
        fresh_entry(vol, proto, TFAT_AM_DIR, clust);
        uint32_t sect;
        uint16_t ofs;
        r = tfat_dir_add(vol, res.dclust, res.name, res.len, proto, nullptr, &sect, &ofs);
        if (r != FR_OK) tfat_chain_free(vol, clust, 0);  // give the cluster back
    }
    // Flushes even after a failure, because earlier steps may have changed sectors. The first
    // error is the one reported.
    tfat_result_t f = tfat_vol_flush(vol);
    return r != FR_OK ? r : f;
}

// Checks that the entry of [res] may be removed or moved.
static tfat_result_t removable(tfat_volume_t *vol, const tfat_path_t *res, bool need_empty) {
    const uint8_t *e = res->item.sfn;
    if (e[11] & TFAT_AM_RDO) return FR_DENIED;
    // Open files are tracked by the sector and offset of their entry, directories by 0 and their
    // first cluster.
    if (!(e[11] & TFAT_AM_DIR)) return tfat_slot_busy(vol, res->item.sect, res->item.ofs) ? FR_LOCKED : FR_OK;
    uint32_t dclust = tfat_entry_clust(vol, e);
    if (tfat_slot_busy(vol, 0, dclust)) return FR_LOCKED;
    // A rename stops here, since a directory may move with its contents. Its cluster stays the
    // same, so vol->cdir remains right too.
    if (!need_empty) return FR_OK;
    // Deleting the current directory would leave vol->cdir naming a freed cluster.
    if (dclust == vol->cdir) return FR_DENIED;
    bool empty;
    tfat_result_t r = tfat_dir_empty(vol, dclust, &empty);
    return r != FR_OK ? r : empty ? FR_OK : FR_DENIED;
}

tfat_result_t tfat_unlink(tfat_volume_t *vol, const char *path) {
    tfat_result_t r = tfat_vol_check(vol, true);
    if (r != FR_OK) return r;
    tfat_path_t res;
    r = walk_entry(vol, path, &res);
    if (r == FR_OK) r = removable(vol, &res, true);
    // The entry goes before its clusters are freed. Stopping in between only loses space, while
    // the other order could leave an entry that points at clusters given to another file.
    if (r == FR_OK) r = tfat_dir_remove(vol, res.dclust, &res.item);
    if (r != FR_OK) return r;
    uint32_t clust = tfat_entry_clust(vol, res.item.sfn);
    // An empty file has first cluster 0 and no chain to free.
    if (clust) r = tfat_chain_free(vol, clust, 0);
    tfat_result_t f = tfat_vol_flush(vol);
    return r != FR_OK ? r : f;
}

// Refuses to move directory [moved] below itself: [dest] and its ancestors must differ.
static tfat_result_t not_inside(tfat_volume_t *vol, uint32_t moved, uint32_t dest) {
    // Climbs from dest to the root, which is 0. Moving /a into /a/b first compares b, then its
    // parent a, and is refused. The count bounds the climb if damaged ".." entries form a loop, as
    // there can't be more ancestors than clusters.
    for (uint32_t n = 0; dest && n < vol->n_fatent; n++) {
        if (dest == moved) return FR_INVALID_NAME;
        tfat_result_t r = tfat_dir_parent(vol, dest, &dest);
        if (r != FR_OK) return r;
    }
    return FR_OK;
}

// Points the ".." entry of directory [dclust] at [parent].
static tfat_result_t set_dotdot(tfat_volume_t *vol, uint32_t dclust, uint32_t parent) {
    tfat_dcur_t cur;
    tfat_dcur_start(vol, &cur, dclust);
    uint8_t *e;
    // Index 1 is where write_dots puts "..". The name is compared before the entry is changed, so
    // a damaged directory gives FR_INT_ERR instead of a corrupted file entry.
    tfat_result_t r = tfat_dcur_seek(vol, &cur, 1);
    if (r == FR_OK) r = tfat_dcur_entry(vol, &cur, &e);
    if (r != FR_OK) return r;
    if (memcmp(e, "..         ", 11) != 0) return FR_INT_ERR;
    tfat_entry_set_clust(e, parent);
    vol->wflag = 1;
    return FR_OK;
}

// Checks the destination of a rename: free, or the very entry being renamed (a change of
// letter case).
static tfat_result_t rename_target(tfat_volume_t *vol, const char *to, const tfat_path_t *from, tfat_path_t *dst) {
    // When the name is free, dst still comes back with the target directory and the new name,
    // which tfat_rename passes to tfat_dir_add.
    tfat_result_t r = tfat_path_walk(vol, to, dst);
    if (r == FR_NO_FILE) return FR_OK;
    if (r != FR_OK) return r;
    if (dst->is_dir_self) return FR_INVALID_NAME;
    // Sector and offset identify an entry on disk. They match when "readme" is renamed to
    // "README", as lookups ignore letter case.
    bool same = dst->item.sect == from->item.sect && dst->item.ofs == from->item.ofs;
    return same ? FR_OK : FR_EXIST;
}

// Works by adding a second entry for the same clusters and then removing the first, so no file
// data is copied. All checks run before the first change.
tfat_result_t tfat_rename(tfat_volume_t *vol, const char *from, const char *to) {
    tfat_result_t r = tfat_vol_check(vol, true);
    if (r != FR_OK) return r;
    tfat_path_t src, dst;
    r = walk_entry(vol, from, &src);
    if (r == FR_OK) r = removable(vol, &src, false);
    if (r == FR_OK) r = rename_target(vol, to, &src, &dst);
    if (r != FR_OK) return r;
    bool is_dir = src.item.sfn[11] & TFAT_AM_DIR;
    uint32_t clust = tfat_entry_clust(vol, src.item.sfn);
    // Only a directory that changes parent can end up inside itself.
    if (is_dir && dst.dclust != src.dclust) r = not_inside(vol, clust, dst.dclust);
    uint32_t sect;
    uint16_t ofs;
    uint8_t proto[32];
    // Carries over the attributes, times, size and first cluster of the old entry.
    memcpy(proto, src.item.sfn, 32);
    proto[11] |= is_dir ? 0 : TFAT_AM_ARC;
    // The new entries go in first, so an interruption leaves two names, never none.
    if (r == FR_OK) r = tfat_dir_add(vol, dst.dclust, dst.name, dst.len, proto, &src.item, &sect, &ofs);
    if (r == FR_OK) r = tfat_dir_remove(vol, src.dclust, &src.item);
    // A rename within the same directory leaves ".." correct, so only a move rewrites it.
    if (r == FR_OK && is_dir && dst.dclust != src.dclust) r = set_dotdot(vol, clust, dst.dclust);
    tfat_result_t f = tfat_vol_flush(vol);
    return r != FR_OK ? r : f;
}

tfat_result_t tfat_utime(tfat_volume_t *vol, const char *path, uint32_t fattime) {
    tfat_result_t r = tfat_vol_check(vol, true);
    if (r != FR_OK) return r;
    tfat_path_t res;
    r = walk_entry(vol, path, &res);
    if (r == FR_OK) r = tfat_win_load(vol, res.item.sect);
    if (r != FR_OK) return r;
    // Stores only the modification stamp, with the time in the low half and the date in the high
    // half, as tfat_now gives it. The creation and access fields stay as they are.
    tfat_st32(vol->win + res.item.ofs + 22, fattime);
    vol->wflag = 1;
    return tfat_vol_flush(vol);
}

tfat_result_t tfat_chdir(tfat_volume_t *vol, const char *path) {
    tfat_result_t r = tfat_vol_check(vol, false);
    uint32_t dclust;
    if (r == FR_OK) r = walk_dir(vol, path, &dclust);
    // Changed only on success, so a failed call leaves the old current directory in force. The
    // directory is kept as a cluster number, with 0 for the root.
    if (r == FR_OK) vol->cdir = dclust;
    return r;
}

// Finds the name of directory [dclust] in [parent] as UTF-8 into [name].
static tfat_result_t name_in_parent(tfat_volume_t *vol, uint32_t dclust, uint32_t parent, tfat_info_t *info) {
    // A directory doesn't store its own name, so the parent is searched for the entry with the
    // same first cluster. Not finding one means the tree is damaged, hence FR_INT_ERR in place of
    // FR_NO_FILE.
    tfat_dcur_t cur;
    tfat_dcur_start(vol, &cur, parent);
    tfat_item_t item;
    for (;;) {
        tfat_result_t r = tfat_dir_next(vol, &cur, &item);
        if (r != FR_OK) return r == FR_NO_FILE ? FR_INT_ERR : r;
        if ((item.sfn[11] & TFAT_AM_DIR) && item.sfn[0] != '.' && tfat_entry_clust(vol, item.sfn) == dclust) {
            tfat_item_info(&item, info);
            return FR_OK;
        }
        r = tfat_dcur_next(vol, &cur, false);
        if (r != FR_OK) return r == FR_NO_FILE ? FR_INT_ERR : r;
    }
}

tfat_result_t tfat_getcwd(tfat_volume_t *vol, char *buf, uint32_t len) {
    tfat_result_t r = tfat_vol_check(vol, false);
    if (r != FR_OK) return r;
    // The shortest result, "/" with its NUL, takes two bytes.
    if (len < 2) return FR_NOT_ENOUGH_CORE;
    // The path is built from its end, one ancestor at a time.
    uint32_t at = len - 1;
    // With len 16 and the path /a/bc, the NUL goes to 15, "bc" to 13, its slash to 12, "a" to 11
    // and its slash to 10. The final move then brings 6 bytes from 10 to the front.
    buf[at] = 0;
    tfat_info_t info;
    // Ends at the root, cluster 0. The count stops a loop of damaged parent links.
    for (uint32_t c = vol->cdir, n = 0; c && n < vol->n_fatent; n++) {
        uint32_t parent;
        r = tfat_dir_parent(vol, c, &parent);
        if (r == FR_OK) r = name_in_parent(vol, c, parent, &info);
        if (r != FR_OK) return r;
        uint32_t k = (uint32_t)strlen(info.name);
        // The 1 is for the slash in front of the name.
        if (k + 1 > at) return FR_NOT_ENOUGH_CORE;
        at -= k;
        memcpy(buf + at, info.name, k);
        buf[--at] = '/';
        c = parent;
    }
    // Nothing was written, so the current directory is the root itself.
    if (at == len - 1) buf[--at] = '/';
    // Source and target can overlap, which memcpy does not allow.
    memmove(buf, buf + at, len - at);
    return FR_OK;
}

// Places [cur] on the root directory's label entry; FR_NO_FILE when there is none.
static tfat_result_t find_label(tfat_volume_t *vol, tfat_dcur_t *cur, uint8_t **ent) {
    // On FR_OK, *ent points into the sector window, so it must be used before anything loads
    // another sector.
    tfat_dcur_start(vol, cur, 0);
    for (;;) {
        tfat_result_t r = tfat_dcur_entry(vol, cur, ent);
        if (r != FR_OK) return r;
        uint8_t *e = *ent;
        if (e[0] == 0) return FR_NO_FILE;
        // Long-name entries have attribute 0x0F, which includes the volume bit, so they must be
        // ruled out or one could be taken for the label.
        if (e[0] != 0xE5 && e[11] != 0x0F && (e[11] & TFAT_AM_VOL)) return FR_OK;
        r = tfat_dcur_next(vol, cur, false);
        if (r != FR_OK) return r;
    }
}

// Either output may be null. label needs room for 12 bytes: 11 characters and the NUL.
tfat_result_t tfat_getlabel(tfat_volume_t *vol, char *label, uint32_t *serial) {
    tfat_result_t r = tfat_vol_check(vol, false);
    if (r != FR_OK) return r;
    if (label) {
        tfat_dcur_t cur;
        uint8_t *e;
        label[0] = 0;
        r = find_label(vol, &cur, &e);
        // A volume without a label is no error, and the caller gets an empty string.
        if (r == FR_NO_FILE) r = FR_OK;
        else if (r == FR_OK) {
            uint32_t n = 11;
            while (n > 0 && e[n - 1] == ' ') n--;
            memcpy(label, e, n);  // label bytes kept as stored (ASCII in practice)
            label[n] = 0;
        }
        if (r != FR_OK) return r;
    }
    if (serial) {
        // The label search left a root directory sector in the window, so the boot sector has to
        // be loaded again.
        r = tfat_win_load(vol, vol->volbase);
        if (r == FR_OK) *serial = tfat_ld32(vol->win + (vol->fs_type == TFAT_FAT32 ? 67 : 39));
    }
    return r;
}

// Writes [name] into the label field of the boot sector at [sect].
static tfat_result_t label_in_boot(tfat_volume_t *vol, uint32_t sect, const uint8_t name[11]) {
    tfat_result_t r = tfat_win_load(vol, sect);
    if (r != FR_OK) return r;
    uint8_t *b = vol->win;
    // The field layout starts 28 bytes later on FAT32. The byte five before the label is the 0x29
    // marker, with the four-byte serial number between them.
    uint32_t at = vol->fs_type == TFAT_FAT32 ? 71 : 43;
    if (b[at - 5] != 0x29) return FR_OK;  // an old BPB without the label field
    memcpy(b + at, name, 11);
    vol->wflag = 1;
    return FR_OK;
}

// Writes [name] as the root directory's label entry, making or removing it.
static tfat_result_t label_in_root(tfat_volume_t *vol, const uint8_t name[11], bool remove) {
    tfat_dcur_t cur;
    uint8_t *e;
    tfat_result_t r = find_label(vol, &cur, &e);
    if (r == FR_NO_FILE && remove) return FR_OK;
    if (r == FR_NO_FILE) {
        // Takes one free entry in the root and leaves cur on it, ready for tfat_dcur_entry.
        r = tfat_dir_alloc(vol, 0, 1, &cur);
        if (r == FR_OK) r = tfat_dcur_entry(vol, &cur, &e);
        if (r == FR_OK) fresh_entry(vol, e, TFAT_AM_VOL, 0);
    }
    if (r != FR_OK) return r;
    if (remove) {
        // Only the first byte changes, which marks the entry as deleted and free for reuse.
        e[0] = 0xE5;
    } else {
        memcpy(e, name, 11);
        tfat_st32(e + 22, tfat_now(vol));
    }
    vol->wflag = 1;
    return FR_OK;
}

// Stores the label in the root directory first, then in the boot sector and, on FAT32, its backup.
// An empty string removes the root entry and puts the usual "NO NAME" filler in the boot sectors.
tfat_result_t tfat_setlabel(tfat_volume_t *vol, const char *label) {
    tfat_result_t r = tfat_vol_check(vol, true);
    if (r != FR_OK) return r;
    uint8_t name[11];
    if (!tfat_label_make(label, name)) return FR_INVALID_NAME;
    bool remove = label[0] == 0;
    r = label_in_root(vol, name, remove);
    static const uint8_t no_name[11] = {'N', 'O', ' ', 'N', 'A', 'M', 'E', ' ', ' ', ' ', ' '};
    const uint8_t *boot = remove ? no_name : name;
    if (r == FR_OK) r = label_in_boot(vol, vol->volbase, boot);
    if (r == FR_OK && vol->fs_type == TFAT_FAT32) {  // the backup boot sector too
        // Reads the backup's position from the window, which still holds the main boot sector that
        // label_in_boot just loaded. Any load placed in between would break this.
        uint32_t backup = tfat_ld16(vol->win + 50);
        // 0 means there is no backup, and one outside the reserved area is ignored so that the
        // label can't be written over the FAT.
        if (backup && vol->volbase + backup < vol->fatbase) r = label_in_boot(vol, vol->volbase + backup, boot);
    }
    tfat_result_t f = tfat_vol_flush(vol);
    return r != FR_OK ? r : f;
}
