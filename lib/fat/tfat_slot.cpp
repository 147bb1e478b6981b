// The table of objects open on a volume, which keeps writers and removals apart.
#include "lib/fat/tfat_slot.h"

// Tracks open objects in a fixed array per volume, searched linearly by sector and key. An object
// holds either several readers or one writer. A slot with zero users is free, and its leftover key
// is ignored, so dropping needs no wipe.
static int find(const tfat_volume_t *vol, uint32_t sect, uint32_t key) {
    for (int i = 0; i < TFAT_MAX_OPEN; i++) {
        const tfat_open_slot_t *s = &vol->open[i];
        if (s->users && s->dir_sect == sect && s->key == key) return i;
    }
    return -1;
}

bool tfat_slot_room(const tfat_volume_t *vol) {
    for (int i = 0; i < TFAT_MAX_OPEN; i++) {
        if (!vol->open[i].users) return true;
    }
    return false;
}

int tfat_slot_take(tfat_volume_t *vol, uint32_t sect, uint32_t key, bool write) {
    int i = find(vol, sect, key);
    if (i >= 0) {
        tfat_open_slot_t *s = &vol->open[i];
        // A second opener gets in only as a reader beside readers; the count also stops at 0xFF.
        if (write || s->writer || s->users == 0xFF) return -FR_LOCKED;
        s->users++;
        return i;
    }
    for (i = 0; i < TFAT_MAX_OPEN; i++) {
        tfat_open_slot_t *s = &vol->open[i];
        if (s->users) continue;
        s->dir_sect = sect;
        s->key = key;
        s->users = 1;
        s->writer = write;
        return i;
    }
    return -FR_TOO_MANY_OPEN_FILES;
}

void tfat_slot_drop(tfat_volume_t *vol, int idx) {
    if (idx < 0 || idx >= TFAT_MAX_OPEN) return;
    tfat_open_slot_t *s = &vol->open[idx];
    // Testing the count first keeps a repeated drop from taking it below zero.
    if (s->users && --s->users == 0) s->writer = 0;
}

bool tfat_slot_busy(const tfat_volume_t *vol, uint32_t sect, uint32_t key) {
    return find(vol, sect, key) >= 0;
}
