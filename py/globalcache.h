// The global-name cache (py/globalcache.cpp): where loads and stores of a module-level name
// found it last time, per (globals map, name), so that a repeated LOAD_GLOBAL costs one slot
// comparison for a global and a short probe without hashing for a built-in. Every answer
// is checked against the current map at each use (py/globalcache0.h says how).
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/globalcache0.h"
#include "py/map.h"
#include "py/obj.h"
#include "py/qstr.h"
#include "py/state.h"

// The entry that may hold [q] for the globals map [map].
static inline xo_global_cache_entry_t *xo_global_cache_entry(const xo_map_t *map, qstr q) {
    uint32_t h = ((uint32_t)q + (uint32_t)((uintptr_t)map >> 3)) * 2654435761u;
    return &XO_STATE_VM(global_cache)[h >> (32 - XO_GLOBAL_CACHE_BITS)];
}

// The rest of xo_global_cache_load once the slot hint of [e] failed: the probe from the
// noted start (which also finds a built-in's absence from the globals without hashing),
// else the full lookup of [q] in [map] and then the built-in names, which refills [e].
// Returns the value; raises NameError "name '%q' isn't defined" when neither has it.
xo_obj_t xo_global_cache_load_probe(xo_map_t *map, qstr q, xo_global_cache_entry_t *e);

// The value of the global [q] of the globals map [map], or the built-in of that name, as
// xo_load_global finds it. Raises NameError when neither has it.
__attribute__((always_inline)) static inline xo_obj_t xo_global_cache_load(xo_map_t *map, qstr q) {
    xo_global_cache_entry_t *e = xo_global_cache_entry(map, q);
    size_t pos = e->pos;
    // A slot holding the name is its entry, whatever map the hint was noted for: a map
    // holds no two equal keys.
    if (e->q == q && pos < map->alloc && map->table[pos].key == XO_OBJ_NEW_QSTR(q)) {
        return map->table[pos].value;
    }
    return xo_global_cache_load_probe(map, q, e);
}

// Stores [value] into the global [q] of the globals dict [dict], as xo_store_global does.
void xo_global_cache_store_slow(xo_obj_dict_t *dict, qstr q, xo_obj_t value);

__attribute__((always_inline)) static inline void xo_global_cache_store(xo_obj_dict_t *dict, qstr q, xo_obj_t value) {
    xo_map_t *map = &dict->map;
    xo_global_cache_entry_t *e = xo_global_cache_entry(map, q);
    if (e->map_tag == (uintptr_t)map && e->q == q && e->pos < map->alloc && !map->is_fixed
        && map->table[e->pos].key == XO_OBJ_NEW_QSTR(q)) {
        map->table[e->pos].value = value;
        return;
    }
    xo_global_cache_store_slow(dict, q, value);
}

// Empties the cache (interpreter start: interned-string numbers are given out afresh).
void xo_global_cache_init();
