// The table of objects open on a volume, which keeps writers and removals apart
// (library-internal).
#pragma once

#include "lib/fat/tfat.h"

// An object is keyed by its directory entry's sector and byte offset (files) or by
// (0, first cluster) (directories being read).

// Takes a slot for object ([sect], [key]); [write] asks for sole access. Returns the slot
// index, or -FR_LOCKED when the access conflicts, -FR_TOO_MANY_OPEN_FILES when the table
// is full.
int tfat_slot_take(tfat_volume_t *vol, uint32_t sect, uint32_t key, bool write);

// Returns whether a slot is free, so that a take cannot fail for want of room.
bool tfat_slot_room(const tfat_volume_t *vol);

// Gives back slot [idx].
void tfat_slot_drop(tfat_volume_t *vol, int idx);

// Returns whether object ([sect], [key]) is open.
bool tfat_slot_busy(const tfat_volume_t *vol, uint32_t sect, uint32_t key);
