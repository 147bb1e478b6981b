// Directories of the FAT library: entry cursors, long-name assembly, lookup, path walking,
// creating and removing entries (library-internal).
#pragma once

#include "lib/fat/tfat.h"

// A directory is named by its first cluster, 0 for the root of any FAT type.

// A position in a directory: entry [index] lies in sector [sect]; [clust] is the cluster
// holding it (0 in a FAT12/16 root).
typedef struct {
    uint32_t dclust;
    uint32_t index;
    uint32_t clust;
    uint32_t sect;
} tfat_dcur_t;

// A live entry found by tfat_dir_next: its 8.3 entry, where it and its long-name entries
// lie, and the long name (len 0 when it has none that is intact).
typedef struct {
    uint8_t sfn[32];
    uint32_t first;     // index of the first long-name entry (or of the 8.3 entry)
    uint32_t index;     // index of the 8.3 entry
    uint32_t sect;      // sector and byte offset of the 8.3 entry
    uint16_t ofs;
    uint16_t len;
    uint16_t lfn[TFAT_NAME_MAX + 1];
} tfat_item_t;

// The result of walking a path: the directory holding the last component and, when the
// path names an entry, that entry.
typedef struct {
    uint32_t dclust;    // directory of the last component
    bool is_dir_self;   // the path ends in the root, "." or "..": [dclust] itself is named
    bool found;         // [item] is the entry named
    uint16_t len;       // the last component
    uint16_t name[TFAT_NAME_MAX + 1];
    tfat_item_t item;
} tfat_path_t;

// Places [cur] at entry 0 of directory [dclust].
void tfat_dcur_start(tfat_volume_t *vol, tfat_dcur_t *cur, uint32_t dclust);

// Moves [cur] to the next entry. At the end of the directory's space: FR_NO_FILE, or when
// [grow], a new zeroed cluster is added (FR_DENIED when that is impossible).
tfat_result_t tfat_dcur_next(tfat_volume_t *vol, tfat_dcur_t *cur, bool grow);

// Loads the entry under [cur] into the window; [*ent] points at its 32 bytes there.
tfat_result_t tfat_dcur_entry(tfat_volume_t *vol, tfat_dcur_t *cur, uint8_t **ent);

// Moves [cur] to entry [index] of its directory (which must exist).
tfat_result_t tfat_dcur_seek(tfat_volume_t *vol, tfat_dcur_t *cur, uint32_t index);

// Returns the first cluster recorded in 8.3 entry [e] (0 for the root).
uint32_t tfat_entry_clust(const tfat_volume_t *vol, const uint8_t *e);

// Stores first cluster [c] in 8.3 entry [e].
void tfat_entry_set_clust(uint8_t *e, uint32_t c);

// Reads from [cur] on to the next live entry (not deleted, not the volume label) into
// [item], leaving [cur] on its 8.3 entry. FR_NO_FILE at the end.
tfat_result_t tfat_dir_next(tfat_volume_t *vol, tfat_dcur_t *cur, tfat_item_t *item);

// Finds [name] of [len] units in directory [dclust], by long name or 8.3 name.
// FR_NO_FILE when absent.
tfat_result_t tfat_dir_find(tfat_volume_t *vol, uint32_t dclust, const uint16_t *name, uint32_t len, tfat_item_t *item);

// Sets [*parent] to the parent of directory [dclust] (the root's parent is the root).
tfat_result_t tfat_dir_parent(tfat_volume_t *vol, uint32_t dclust, uint32_t *parent);

// Finds [n] consecutive free entries in [dclust], growing it when needed; [cur] ends on
// the first of them. FR_DENIED when the directory cannot grow.
tfat_result_t tfat_dir_alloc(tfat_volume_t *vol, uint32_t dclust, uint32_t n, tfat_dcur_t *cur);

// Walks [path] from the root or the current directory. Returns FR_OK when it names an
// existing entry or a directory itself, FR_NO_FILE when only the last component is
// missing (res->dclust and res->name are then valid), FR_NO_PATH, FR_INVALID_NAME.
tfat_result_t tfat_path_walk(tfat_volume_t *vol, const char *path, tfat_path_t *res);

// Makes the entries of [name] in directory [dclust]: long-name entries when needed and the
// 8.3 entry [proto] (attribute, times, cluster, size; its name is set here), growing the
// directory when it is full. The 8.3 name of [ignore] (may be null: an entry about to be
// removed) does not count as taken. Sets [*sect]/[*ofs] to the 8.3 entry's place.
tfat_result_t tfat_dir_add(tfat_volume_t *vol, uint32_t dclust, const uint16_t *name, uint32_t len,
                           const uint8_t proto[32], const tfat_item_t *ignore, uint32_t *sect, uint16_t *ofs);

// Marks the entries of [item] in directory [dclust] deleted.
tfat_result_t tfat_dir_remove(tfat_volume_t *vol, uint32_t dclust, const tfat_item_t *item);

// Returns whether directory [dclust] holds nothing but "." and "..".
tfat_result_t tfat_dir_empty(tfat_volume_t *vol, uint32_t dclust, bool *empty);

// Fills [info] from [item].
void tfat_item_info(const tfat_item_t *item, tfat_info_t *info);
