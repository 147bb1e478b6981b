// Directories of the FAT library: entry cursors, long-name assembly, lookup, path walking,
// creating and removing entries.
#include "lib/fat/tfat_dir.h"

#include <cstring>

#include "lib/fat/tfat_disk.h"
#include "lib/fat/tfat_name.h"

#define ENTRIES_PER_SECTOR (TFAT_SECTOR_SIZE / 32)
#define MAX_DIR_ENTRIES 65536  // a directory never grows past 2 MiB
// This value sets the volume-label bit along with three others, so readers must test for it before
// they test TFAT_AM_VOL alone.
#define ATTR_LFN 0x0F
#define DELETED 0xE5

// Positions of the 13 UTF-16 units of a long-name entry.
static const uint8_t lfn_pos[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};

// The meaning of vol->dirbase depends on the type: a sector on FAT12/16, a cluster on FAT32.
// Leaving clust at 0 marks the fixed root area, which tfat_dcur_next walks by sector instead of by
// cluster chain.
void tfat_dcur_start(tfat_volume_t *vol, tfat_dcur_t *cur, uint32_t dclust) {
    cur->dclust = dclust;
    cur->index = 0;
    if (dclust == 0 && vol->fs_type != TFAT_FAT32) {
        cur->clust = 0;
        cur->sect = vol->dirbase;
    } else {
        cur->clust = dclust ? dclust : vol->dirbase;
        cur->sect = tfat_clust2sect(vol, cur->clust);
    }
}

// The cursor changes only on success, so after an error or the end it still stands on the last
// entry reached. Three cases follow from the new index: same sector, next sector of the cluster,
// or next cluster.
tfat_result_t tfat_dcur_next(tfat_volume_t *vol, tfat_dcur_t *cur, bool grow) {
    uint32_t i = cur->index + 1;
    if (i >= MAX_DIR_ENTRIES) return grow ? FR_DENIED : FR_NO_FILE;
    if (i % ENTRIES_PER_SECTOR) {
        cur->index = i;
        return FR_OK;
    }
    if (cur->clust == 0) {  // the fixed root area
        // The fixed root has a set number of entries and no chain, so it can't grow even when
        // asked to.
        if (i >= vol->n_rootdir) return grow ? FR_DENIED : FR_NO_FILE;
        cur->index = i;
        cur->sect++;
        return FR_OK;
    }
    // With 16 entries per sector and csize 4, index 48 gives 3 and stays in the cluster, while
    // index 64 gives 4 % 4 = 0 and must follow the chain.
    if ((i / ENTRIES_PER_SECTOR) % vol->csize) {
        cur->index = i;
        cur->sect++;
        return FR_OK;
    }
    uint32_t next;
    tfat_result_t r = tfat_chain_next(vol, cur->clust, &next);
    if (r != FR_OK) return r;
    if (next == 0) {
        if (!grow) return FR_NO_FILE;
        r = tfat_chain_grow(vol, cur->clust, &next);
        // Zeroed entries read as the end of the directory. Without this, old cluster contents
        // would be taken for entries.
        if (r == FR_OK) r = tfat_cluster_zero(vol, next);
        if (r != FR_OK) return r;
    }
    cur->index = i;
    cur->clust = next;
    cur->sect = tfat_clust2sect(vol, next);
    return FR_OK;
}

// The pointer leads into the volume's one shared window, so it holds only until another sector is
// loaded. Callers that change the entry set vol->wflag.
tfat_result_t tfat_dcur_entry(tfat_volume_t *vol, tfat_dcur_t *cur, uint8_t **ent) {
    tfat_result_t r = tfat_win_load(vol, cur->sect);
    if (r == FR_OK) *ent = vol->win + (cur->index % ENTRIES_PER_SECTOR) * 32;
    return r;
}

tfat_result_t tfat_dcur_seek(tfat_volume_t *vol, tfat_dcur_t *cur, uint32_t index) {
    // The cursor can only step forward, so an earlier index means starting over from entry 0.
    if (index < cur->index) tfat_dcur_start(vol, cur, cur->dclust);
    while (cur->index < index) {
        tfat_result_t r = tfat_dcur_next(vol, cur, false);
        // Callers seek only to entries they expect to exist, so running out of directory here is
        // reported as damage, not as a missing file.
        if (r != FR_OK) return r == FR_NO_FILE ? FR_INT_ERR : r;
    }
    return FR_OK;
}

uint32_t tfat_entry_clust(const tfat_volume_t *vol, const uint8_t *e) {
    uint32_t c = tfat_ld16(e + 26);
    // The upper half of the cluster number is used on FAT32 only: high 0x0001 and low 0x0005 give
    // 0x00010005. On FAT12/16 that field is ignored.
    if (vol->fs_type == TFAT_FAT32) c |= (uint32_t)tfat_ld16(e + 20) << 16;
    // Some writers point ".." of a FAT32 root's child at the root's cluster.
    if (vol->fs_type == TFAT_FAT32 && c == vol->dirbase) c = 0;
    return c;
}

void tfat_entry_set_clust(uint8_t *e, uint32_t c) {
    tfat_st16(e + 26, c);
    tfat_st16(e + 20, c >> 16);
}

// Long-name assembly state while reading a directory.
typedef struct {
    uint8_t ord;  // ordinal expected next (counting down to 1), 0 when none pending
    uint8_t sum;
    uint16_t len;
} lfn_state_t;

// Adds one long-name entry to the name being built. Parts lie on disk from the highest ordinal
// down to 1, and each must carry the expected ordinal and the same checksum, or the whole name is
// dropped.
static void lfn_take(const uint8_t *e, uint32_t index, lfn_state_t *st, tfat_item_t *item) {
    uint8_t ord = e[0] & 0x3F;
    if (e[0] & 0x40) {  // the last part comes first
        if (ord == 0 || ord > 20) {
            st->ord = 0;
            return;
        }
        st->ord = ord;
        st->sum = e[13];
        // This is the longest length the part count allows. A terminator found below shortens it;
        // a name that fills its last part exactly has none and keeps this value.
        st->len = (uint16_t)(ord * 13);
        item->first = index;
    } else if (ord == 0 || ord != st->ord || e[13] != st->sum) {
        st->ord = 0;
        return;
    }
    for (int i = 0; i < 13; i++) {
        uint16_t c = tfat_ld16(e + lfn_pos[i]);
        uint32_t at = (uint32_t)(ord - 1) * 13 + i;
        // For a 20-unit name in two parts the length starts at 26; part 2 has its zero at 13 + 7 =
        // 20, so the length becomes 20.
        if (c == 0 && at < st->len) st->len = (uint16_t)at;
        if (at < TFAT_NAME_MAX) item->lfn[at] = c;
    }
    st->ord = (uint8_t)(ord - 1);
    // The pending ordinal is now one lower; 0 means every part arrived.
    if (st->ord == 0) st->ord = 0x80;
}

// Takes 8.3 entry [e] at [cur] as the item, with the long name when it is complete and
// belongs to it.
static void item_take(tfat_volume_t *vol, const tfat_dcur_t *cur, const uint8_t *e, const lfn_state_t *st,
                      tfat_item_t *item) {
    // The entry is copied because the window it lies in may be reloaded before the caller uses the
    // item.
    memcpy(item->sfn, e, 32);
    item->index = cur->index;
    item->sect = cur->sect;
    item->ofs = (uint16_t)((cur->index % ENTRIES_PER_SECTOR) * 32);
    // The checksum ties the long name to this 8.3 entry. It fails when the 8.3 entry was renamed
    // or replaced without updating the long-name parts.
    bool ok = st->ord == 0x80 && st->sum == tfat_sfn_sum(e) && st->len > 0 && st->len <= TFAT_NAME_MAX;
    item->len = ok ? st->len : 0;
    // The parts of a rejected name are not counted as belonging to the item, so tfat_dir_remove
    // will start at the 8.3 entry itself.
    if (!ok) item->first = cur->index;
    (void)vol;
}

// The search includes the entry under the cursor. To go on after a hit, the caller must first step
// with tfat_dcur_next, or it gets the same item again.
tfat_result_t tfat_dir_next(tfat_volume_t *vol, tfat_dcur_t *cur, tfat_item_t *item) {
    lfn_state_t st = {0, 0, 0};
    for (;;) {
        uint8_t *e;
        tfat_result_t r = tfat_dcur_entry(vol, cur, &e);
        if (r != FR_OK) return r;
        if (e[0] == 0) return FR_NO_FILE;
        // The order of these tests matters: a deleted long-name entry still has its attribute, and
        // a long-name attribute also contains the volume-label bit.
        if (e[0] == DELETED) {
            st.ord = 0;
        } else if (e[11] == ATTR_LFN) {
            lfn_take(e, cur->index, &st, item);
        } else if (e[11] & TFAT_AM_VOL) {
            st.ord = 0;
        } else {
            item_take(vol, cur, e, &st, item);
            return FR_OK;
        }
        r = tfat_dcur_next(vol, cur, false);
        if (r != FR_OK) return r;
    }
}

static bool item_matches(const tfat_item_t *item, const uint16_t *name, uint32_t len) {
    if (item->len == len && tfat_name_equal(item->lfn, name, len)) return true;
    // Twelve units hold the longest 8.3 text: eight, a period and three.
    uint16_t sfn[12];
    uint32_t n = tfat_sfn_text(item->sfn, sfn);
    return n == len && tfat_name_equal(sfn, name, len);
}

tfat_result_t tfat_dir_find(tfat_volume_t *vol, uint32_t dclust, const uint16_t *name, uint32_t len, tfat_item_t *item) {
    tfat_dcur_t cur;
    tfat_dcur_start(vol, &cur, dclust);
    for (;;) {
        tfat_result_t r = tfat_dir_next(vol, &cur, item);
        if (r != FR_OK) return r;
        if (item_matches(item, name, len)) return FR_OK;
        r = tfat_dcur_next(vol, &cur, false);
        if (r != FR_OK) return r;
    }
}

// Splits the next component off [*p]; returns its length (0 at the end of the path).
static uint32_t next_component(const char **p, const char **start) {
    while (**p == '/') (*p)++;
    *start = *p;
    while (**p && **p != '/') (*p)++;
    // For "//a/b" the component starts at "a" with length 1, and the path pointer is left on "/b".
    // The component is not terminated, so callers must use the length.
    return (uint32_t)(*p - *start);
}

tfat_result_t tfat_dir_parent(tfat_volume_t *vol, uint32_t dclust, uint32_t *parent) {
    *parent = 0;
    // The root has no ".." entry to read and counts as its own parent.
    if (dclust == 0) return FR_OK;
    tfat_dcur_t cur;
    tfat_dcur_start(vol, &cur, dclust);
    // In a subdirectory entry 0 is "." and entry 1 is "..".
    tfat_result_t r = tfat_dcur_seek(vol, &cur, 1);
    uint8_t *e;
    if (r == FR_OK) r = tfat_dcur_entry(vol, &cur, &e);
    if (r != FR_OK) return r;
    if (memcmp(e, "..         ", 11) != 0) return FR_INT_ERR;
    *parent = tfat_entry_clust(vol, e);
    return FR_OK;
}

// Converts component [s] of [n] bytes into res->name, dropping trailing spaces and
// periods as other systems do.
static tfat_result_t take_name(const char *s, uint32_t n, tfat_path_t *res) {
    int len = tfat_utf8_to_utf16(s, n, res->name, TFAT_NAME_MAX + 1);
    if (len < 0) return FR_INVALID_NAME;
    while (len > 0 && (res->name[len - 1] == ' ' || res->name[len - 1] == '.')) len--;
    if (!tfat_name_valid(res->name, (uint32_t)len)) return FR_INVALID_NAME;
    res->len = (uint16_t)len;
    return FR_OK;
}

// Steps into the entry just found, which must be a directory, for the next component.
static tfat_result_t enter(tfat_volume_t *vol, tfat_path_t *res) {
    if (!(res->item.sfn[11] & TFAT_AM_DIR)) return FR_NO_PATH;
    res->dclust = tfat_entry_clust(vol, res->item.sfn);
    return FR_OK;
}

// A found entry is entered only when another component follows. For "/a/b" the walk thus ends with
// dclust at directory "a" and the item at "b", which is what callers need to change the entry.
tfat_result_t tfat_path_walk(tfat_volume_t *vol, const char *path, tfat_path_t *res) {
    res->dclust = path[0] == '/' ? 0 : vol->cdir;
    res->is_dir_self = true;
    res->found = false;
    res->len = 0;
    const char *p = path;
    for (;;) {
        const char *s;
        uint32_t n = next_component(&p, &s);
        if (n == 0) return FR_OK;
        if (!res->is_dir_self) {  // the previous component must be a directory
            tfat_result_t r = enter(vol, res);
            if (r != FR_OK) return r;
        }
        tfat_result_t r = FR_OK;
        if (n == 1 && s[0] == '.') {
            res->is_dir_self = true;
        } else if (n == 2 && s[0] == '.' && s[1] == '.') {
            res->is_dir_self = true;
            // The cluster is passed by value, so using the same field for the result doesn't
            // disturb the lookup.
            r = tfat_dir_parent(vol, res->dclust, &res->dclust);
        } else {
            r = take_name(s, n, res);
            if (r == FR_OK) r = tfat_dir_find(vol, res->dclust, res->name, res->len, &res->item);
            // Trailing slashes don't count as a further component: a missing "/new" or "/new/"
            // gives FR_NO_FILE, but "/new/x" gives FR_NO_PATH.
            if (r == FR_NO_FILE) {
                while (*p == '/') p++;
                return *p ? FR_NO_PATH : FR_NO_FILE;
            }
            res->is_dir_self = false;
            res->found = r == FR_OK;
        }
        if (r != FR_OK) return r;
    }
}

// Returns whether 8.3 name [name] is taken in directory [dclust] (into [*taken]).
static tfat_result_t sfn_taken(tfat_volume_t *vol, uint32_t dclust, const uint8_t name[11], const tfat_item_t *ignore,
                               bool *taken) {
    tfat_dcur_t cur;
    tfat_dcur_start(vol, &cur, dclust);
    tfat_item_t item;
    *taken = false;
    for (;;) {
        tfat_result_t r = tfat_dir_next(vol, &cur, &item);
        if (r == FR_NO_FILE) return FR_OK;
        if (r != FR_OK) return r;
        // Sector and offset identify an entry across the whole volume, so the ignored entry may
        // lie in another directory.
        bool ignored = ignore && item.sect == ignore->sect && item.ofs == ignore->ofs;
        if (!ignored && memcmp(item.sfn, name, 11) == 0) {
            *taken = true;
            return FR_OK;
        }
        r = tfat_dcur_next(vol, &cur, false);
        if (r == FR_NO_FILE) return FR_OK;
        if (r != FR_OK) return r;
    }
}

// Chooses the 8.3 name of [name]: its basis when that is exact and free, else the basis
// with the first free numeric tail.
static tfat_result_t choose_sfn(tfat_volume_t *vol, uint32_t dclust, const uint16_t *name, uint32_t len,
                                const tfat_item_t *ignore, tfat_sfn_t *sfn) {
    tfat_sfn_make(name, len, sfn);
    uint8_t basis[11];
    memcpy(basis, sfn->name, 11);
    bool taken = false;
    if (!sfn->need_tail) {
        tfat_result_t r = sfn_taken(vol, dclust, sfn->name, ignore, &taken);
        if (r != FR_OK || !taken) return r;
        sfn->need_lfn = true;  // the 8.3 name will differ from the name
    }
    // Each attempt scans the directory again and starts from the saved basis, because
    // tfat_sfn_tail edits the name in place.
    for (uint32_t seq = 1; seq < 1000000; seq++) {
        memcpy(sfn->name, basis, 11);
        tfat_sfn_tail(sfn->name, seq);
        tfat_result_t r = sfn_taken(vol, dclust, sfn->name, ignore, &taken);
        if (r != FR_OK || !taken) return r;
    }
    return FR_DENIED;
}

tfat_result_t tfat_dir_alloc(tfat_volume_t *vol, uint32_t dclust, uint32_t n, tfat_dcur_t *cur) {
    tfat_dcur_t run;
    tfat_dcur_start(vol, cur, dclust);
    run = *cur;
    uint32_t have = 0;
    for (;;) {
        uint8_t *e;
        tfat_result_t r = tfat_dcur_entry(vol, cur, &e);
        if (r != FR_OK) return r;
        if (e[0] == 0 || e[0] == DELETED) {
            // The whole cursor is saved at the start of a run, so the caller can write from there
            // without seeking. For n = 2 and entries free, used, free, free, the result is entry
            // 2.
            if (have++ == 0) run = *cur;
            if (have == n) {
                *cur = run;
                return FR_OK;
            }
        } else {
            have = 0;
        }
        r = tfat_dcur_next(vol, cur, true);
        if (r != FR_OK) return r;
    }
}

static void lfn_entry(uint8_t *e, const uint16_t *name, uint32_t len, uint32_t ord, bool last, uint8_t sum) {
    memset(e, 0, 32);
    e[0] = (uint8_t)(ord | (last ? 0x40 : 0));
    e[11] = ATTR_LFN;
    e[13] = sum;
    for (uint32_t i = 0; i < 13; i++) {
        uint32_t at = (ord - 1) * 13 + i;
        // A 15-unit name puts units 13 and 14 in part 2, then a zero at 15 and 0xFFFF in the
        // remaining ten places. A 13-unit name fills its part and gets no terminator.
        uint16_t c = at < len ? name[at] : at == len ? 0 : 0xFFFF;
        tfat_st16(e + lfn_pos[i], c);
    }
}

tfat_result_t tfat_dir_add(tfat_volume_t *vol, uint32_t dclust, const uint16_t *name, uint32_t len,
                           const uint8_t proto[32], const tfat_item_t *ignore, uint32_t *sect, uint16_t *ofs) {
    tfat_sfn_t sfn;
    // The name is chosen before space is allocated, since it decides how many entries are needed
    // and a failure here leaves the directory untouched.
    tfat_result_t r = choose_sfn(vol, dclust, name, len, ignore, &sfn);
    if (r != FR_OK) return r;
    // Rounds up to whole parts: 13 units need one entry, 14 need two.
    uint32_t n_lfn = sfn.need_lfn ? (len + 12) / 13 : 0;
    tfat_dcur_t cur;
    r = tfat_dir_alloc(vol, dclust, n_lfn + 1, &cur);
    if (r != FR_OK) return r;
    uint8_t sum = tfat_sfn_sum(sfn.name);
    // Parts are written from the highest ordinal down, so part 1 ends up directly before the 8.3
    // entry, as lfn_take expects.
    for (uint32_t ord = n_lfn; ord > 0; ord--) {
        uint8_t *e;
        r = tfat_dcur_entry(vol, &cur, &e);
        if (r != FR_OK) return r;
        lfn_entry(e, name, len, ord, ord == n_lfn, sum);
        vol->wflag = 1;
        r = tfat_dcur_next(vol, &cur, false);
        // These entries were just allocated, so reaching the end here means the directory is
        // inconsistent.
        if (r != FR_OK) return r == FR_NO_FILE ? FR_INT_ERR : r;
    }
    uint8_t *e;
    r = tfat_dcur_entry(vol, &cur, &e);
    if (r != FR_OK) return r;
    memcpy(e, proto, 32);
    // The name must be copied after the prototype, whose own name field would otherwise overwrite
    // it.
    memcpy(e, sfn.name, 11);
    e[12] = sfn.need_lfn ? 0 : sfn.ntres;
    vol->wflag = 1;
    *sect = cur.sect;
    *ofs = (uint16_t)((cur.index % ENTRIES_PER_SECTOR) * 32);
    return FR_OK;
}

// Marks everything from item->first to item->index, for example entries 4, 5 and 6 for a name with
// two long parts. Only the directory entries change; the item's cluster chain is left to the
// caller.
tfat_result_t tfat_dir_remove(tfat_volume_t *vol, uint32_t dclust, const tfat_item_t *item) {
    tfat_dcur_t cur;
    tfat_dcur_start(vol, &cur, dclust);
    tfat_result_t r = tfat_dcur_seek(vol, &cur, item->first);
    for (; r == FR_OK; r = tfat_dcur_next(vol, &cur, false)) {
        uint8_t *e;
        r = tfat_dcur_entry(vol, &cur, &e);
        if (r != FR_OK) return r;
        e[0] = DELETED;
        vol->wflag = 1;
        if (cur.index == item->index) return FR_OK;
    }
    return r == FR_NO_FILE ? FR_INT_ERR : r;
}

tfat_result_t tfat_dir_empty(tfat_volume_t *vol, uint32_t dclust, bool *empty) {
    tfat_dcur_t cur;
    tfat_dcur_start(vol, &cur, dclust);
    tfat_item_t item;
    for (;;) {
        tfat_result_t r = tfat_dir_next(vol, &cur, &item);
        if (r == FR_NO_FILE) break;
        if (r != FR_OK) return r;
        // The 8.3 name is tested, not the long one, because "." and ".." are stored as 8.3
        // entries.
        if (item.sfn[0] != '.') {
            *empty = false;
            return FR_OK;
        }
        r = tfat_dcur_next(vol, &cur, false);
        // A directory may fill its last cluster with no end marker, so running out of space also
        // means that nothing was found.
        if (r == FR_NO_FILE) break;
        if (r != FR_OK) return r;
    }
    *empty = true;
    return FR_OK;
}

void tfat_item_info(const tfat_item_t *item, tfat_info_t *info) {
    const uint8_t *e = item->sfn;
    info->size = tfat_ld32(e + 28);
    info->date = tfat_ld16(e + 24);
    info->time = tfat_ld16(e + 22);
    info->attr = e[11];
    uint16_t sfn[12];
    uint32_t n = tfat_sfn_text(e, sfn);
    tfat_utf16_to_utf8(sfn, n, info->altname, sizeof info->altname);
    // The 8.3 name stands in when there is no intact long name or when its conversion fails, so
    // info->name must be at least as large as info->altname.
    if (item->len == 0 || tfat_utf16_to_utf8(item->lfn, item->len, info->name, sizeof info->name) < 0) {
        memcpy(info->name, info->altname, sizeof info->altname);
    }
}
