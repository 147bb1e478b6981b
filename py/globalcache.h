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

// The full lookup of [q] in [map], then the built-in names, that refills the cache entry
// [e]. Returns the value; raises NameError "name '%q' isn't defined" when neither has it.
xo_obj_t xo_global_cache_load_slow(xo_map_t *map, qstr q, xo_global_cache_entry_t *e);

// The value of the global [q] of the globals map [map], or the built-in of that name, as
// xo_load_global finds it. Raises NameError when neither has it.
__attribute__((always_inline)) static inline xo_obj_t xo_global_cache_load(xo_map_t *map, qstr q) {
    xo_global_cache_entry_t *e = xo_global_cache_entry(map, q);
    if (e->map_tag == (uintptr_t)map && e->q == q) {
        xo_obj_t key = XO_OBJ_NEW_QSTR(q);
        xo_map_elem_t *table = map->table;
        size_t alloc = map->alloc;
        if (e->pos < alloc && table[e->pos].key == key) {
            return table[e->pos].value;  // a map holds no two equal keys
        }
        // Probe the map again, as the lookup would, from where the name's hash leads.
        if (e->alloc == alloc && map->all_keys_are_qstrs && !map->is_ordered) {
            size_t pos = e->start;
            for (size_t n = alloc; n != 0; n--) {
                xo_obj_t k = table[pos].key;
                if (k == key) {
                    e->pos = (uint16_t)pos;
                    return table[pos].value;
                }
                if (k == XO_OBJ_NULL) {
                    break;
                }
                if (++pos == alloc) {
                    pos = 0;
                }
            }
            // Absent from the globals: the built-in, while no override dict may shadow it.
            if (e->builtin != XO_OBJ_NULL && XO_STATE_VM(xo_module_builtins_override_dict) == nullptr) {
                return e->builtin;
            }
        }
    }
    return xo_global_cache_load_slow(map, q, e);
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
