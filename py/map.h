// The associative tables of the core: xo_map_t (hash table or ordered array) and xo_set_t.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/obj.h"

// xo_map_elem_t, xo_rom_map_elem_t and xo_map_t are laid out in py/obj.h (the interpreter
// state embeds maps). A map is either
// - a hash table (is_ordered clear): `alloc` slots probed linearly from the slot that
//   xo_map_probe_start gives (hash % alloc, permuted in tables over 256 slots); a
//   slot's key is XO_OBJ_NULL (empty, ends a probe chain), XO_OBJ_SENTINEL (deleted, does
//   not end a chain) or a live key. An addition that would take an empty slot and leave
//   more than three quarters of the slots live first grows the table, to the next size of
//   the size table in map.cpp that keeps it within that load, so probe chains stay short; or
// - an ordered array (is_ordered set): the first `used` of `alloc` elements are the live
//   entries in insertion order, searched linearly; the rest have null keys.
// is_fixed: the table is read-only (a xo_rom_map_elem_t array in flash); only plain lookups
// are allowed and the table is never freed.
// all_keys_are_qstrs: every key stored since the last rehash or clear is an interned-string
// handle, so keys compare by handle alone and a lookup of another kind of key (other than
// a str object) answers "absent" without hashing.

// A set is always a hash table of keys only, probed as a map and compared with full
// equality; slots hold XO_OBJ_NULL, XO_OBJ_SENTINEL or a live element.
typedef struct _xo_set_t {
    size_t alloc;
    size_t used;
    xo_obj_t *table;
} xo_set_t;

// One entry of the lookup cache in the interpreter state: map [map_tag] (its address, as a
// number) was last seen to hold interned string [q] at slot [pos]. A hit is trusted only
// while that slot still holds that key, so moves, deletions and freed maps need no upkeep.
typedef struct _xo_map_cache_entry_t {
    uintptr_t map_tag;
    uint16_t q;
    uint16_t pos;
} xo_map_cache_entry_t;

typedef enum _xo_map_lookup_kind_t {
    XO_MAP_LOOKUP = 0,
    XO_MAP_LOOKUP_ADD_IF_NOT_FOUND = 1,
    XO_MAP_LOOKUP_REMOVE_IF_FOUND = 2,
    XO_MAP_LOOKUP_ADD_IF_NOT_FOUND_OR_REMOVE_IF_FOUND = 3,  // sets only: toggle
} xo_map_lookup_kind_t;

// A fixed, ordered, all-qstr map over a read-only table, for constant initialisation:
//   XO_DEFINE_CONST_MAP(my_map, my_table);
#define XO_DEFINE_CONST_MAP(map_name, table_name) \
    const xo_map_t map_name = { \
        1, 1, 1, \
        sizeof(table_name) / sizeof(xo_rom_map_elem_t), \
        sizeof(table_name) / sizeof(xo_rom_map_elem_t), \
        (xo_map_elem_t *)(xo_rom_map_elem_t *)table_name, \
    }

// The slot where the probe for a key of hash [hash] starts in a hash table of [alloc]
// slots. Up to 256 slots it is hash % alloc. Beyond, that slot number is multiplied by
// 2^k mod alloc, 2^k the least power of two with 256 * 2^k >= alloc; every size there is
// odd, so this only permutes the slots. Plain hash % alloc would start every string (8-bit
// hashes) in the first 256 slots, where their probe runs merge into one, and would give
// the slots below (range of the keys) - alloc two keys each, whose runs merge the same way.
static inline size_t xo_map_probe_start(size_t hash, size_t alloc) {
    size_t pos = hash % alloc;
    if (alloc <= 256) {
        return pos;
    }
    unsigned k = 32 - (unsigned)__builtin_clz((uint32_t)((alloc - 1) >> 8));
    if (alloc <= (UINT32_MAX >> k)) {
        return ((uint32_t)pos << k) % (uint32_t)alloc;
    }
    return (size_t)(((uint64_t)pos << k) % alloc);
}

// True when slot [pos] of [map] holds a live entry (not empty, not deleted).
static inline bool xo_map_slot_is_filled(const xo_map_t *map, size_t pos) {
    xo_obj_t key = map->table[pos].key;
    return key != XO_OBJ_NULL && key != XO_OBJ_SENTINEL;
}

// True when slot [pos] of [set] holds a live element.
static inline bool xo_set_slot_is_filled(const xo_set_t *set, size_t pos) {
    xo_obj_t item = set->table[pos];
    return item != XO_OBJ_NULL && item != XO_OBJ_SENTINEL;
}

// The first entry of the allocation-size table that is >= [x]; beyond the table,
// (x + x / 2) | 1.
size_t xo_map_hash_alloc_at_least(size_t x);

// Initialises [map] as an empty hash map with a zeroed table of [n] slots (none when 0).
// Raises MemoryError.
void xo_map_init(xo_map_t *map, size_t n);

// Wraps the read-only [table] of [n] entries in [map]: fixed, ordered, all-qstr.
void xo_map_init_fixed_table(xo_map_t *map, size_t n, const void *table);

// Frees the table of [map] unless fixed; alloc and used become 0, the flags stay.
void xo_map_deinit(xo_map_t *map);

// Empties [map]: frees the table unless fixed, clears is_fixed, sets all_keys_are_qstrs,
// keeps is_ordered. Callers that must refuse a read-only map check is_fixed first.
void xo_map_clear(xo_map_t *map);

// Looks [index] up in [map] according to [kind] and returns its element, or null.
// ADD returns the existing element or a new one whose value is XO_OBJ_NULL for the caller
// to fill. REMOVE takes the entry out and returns an element that still holds the removed
// value (the caller clears that field once read). Only XO_MAP_LOOKUP is allowed on a fixed
// map. Hashing and key equality may run program code; the lookup starts over when that
// code changed the table. Raises the hash TypeError for an unhashable key, MemoryError when
// growing fails (the map is then unchanged).
xo_map_elem_t *xo_map_lookup(xo_map_t *map, xo_obj_t index, xo_map_lookup_kind_t kind);

// Grows the hash table of [map] to the next size that holds one more entry under the load
// limit and re-inserts its entries in slot order.
void xo_map_rehash(xo_map_t *map);

// Initialises [set] with a zeroed table of [n] slots.
void xo_set_init(xo_set_t *set, size_t n);

// Looks [item] up in [set]: kind bit 0 adds when absent, bit 1 removes when present (so
// kind 3 toggles). Returns the stored element (also when it has just been removed), [item]
// when just added, or null when absent and not added. Raises as xo_map_lookup.
xo_obj_t xo_set_lookup(xo_set_t *set, xo_obj_t item, xo_map_lookup_kind_t kind);

// Grows the table of [set] as xo_map_rehash does.
void xo_set_rehash(xo_set_t *set);

// Grows the table of [set], when needed, to the first size of the size table (from its
// own on) that holds [n] elements within the load limit. Adding the elements of another
// set, which come in its slot order, into a table too small for them all would crowd
// the slots they share a start region with: runs of filled slots would build up there
// long before the table as a whole reaches the limit. Raises MemoryError (unchanged set).
void xo_set_reserve(xo_set_t *set, size_t n);

// Removes and returns the element in the lowest-numbered occupied slot of [set], or
// XO_OBJ_NULL when the set is empty.
xo_obj_t xo_set_remove_first(xo_set_t *set);

// Frees the table of [set]; alloc and used become 0.
void xo_set_clear(xo_set_t *set);
