// The global-name cache: filling its entries after a full lookup (the probes are inline in
// py/globalcache.h).
#include "py/globalcache.h"

#include <cstring>

#include "py/objdict.h"
#include "py/runtime.h"

// Points the entry [e] at [q] in [map], with the probe start for the map's current size
// and nothing known yet about the built-ins.
static void fill_entry(xo_global_cache_entry_t *e, const xo_map_t *map, qstr q, const xo_map_elem_t *elem) {
    size_t alloc = map->alloc;
    e->map_tag = (uintptr_t)map;
    e->q = (uint16_t)q;
    // Any slot number is safe: a hint is trusted only while its slot holds the key.
    e->pos = elem != nullptr ? (uint16_t)(elem - map->table) : UINT16_MAX;
    // A table too large to note counts as size 0, which no live table of that size has:
    // only an emptied map matches it, and an empty map lacks every name.
    e->alloc = alloc <= UINT16_MAX ? (uint16_t)alloc : 0;
    e->start = alloc != 0 && alloc <= UINT16_MAX ? (uint16_t)xo_map_probe_start(qstr_hash(q), alloc) : 0;
    e->builtin = XO_OBJ_NULL;
}

// The full lookup of [q] in [map], then the built-in names, refilling [e].
static xo_obj_t load_slow(xo_map_t *map, qstr q, xo_global_cache_entry_t *e) {
    xo_map_elem_t *elem = xo_map_lookup(map, XO_OBJ_NEW_QSTR(q), XO_MAP_LOOKUP);
    if (q > UINT16_MAX) {
        return elem != nullptr ? elem->value : xo_load_builtin(q);
    }
    fill_entry(e, map, q, elem);
    if (elem != nullptr) {
        return elem->value;
    }
    xo_obj_t v = xo_load_builtin(q);
    if (XO_STATE_VM(xo_module_builtins_override_dict) == nullptr) {
        e->builtin = v;
    }
    return v;
}

xo_obj_t xo_global_cache_load_probe(xo_map_t *map, qstr q, xo_global_cache_entry_t *e) {
    size_t alloc = map->alloc;
    if (e->map_tag == (uintptr_t)map && e->q == q && e->alloc == alloc && map->all_keys_are_qstrs
        && !map->is_ordered) {
        // Probe again, as the lookup would, from where the name's hash leads.
        xo_obj_t key = XO_OBJ_NEW_QSTR(q);
        const xo_map_elem_t *table = map->table;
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
    return load_slow(map, q, e);
}

void xo_global_cache_store_slow(xo_obj_dict_t *dict, qstr q, xo_obj_t value) {
    xo_obj_t key = XO_OBJ_NEW_QSTR(q);
    xo_obj_dict_store((xo_obj_t)dict, key, value);
    if (q <= UINT16_MAX) {
        xo_map_t *map = &dict->map;
        fill_entry(xo_global_cache_entry(map, q), map, q, xo_map_lookup(map, key, XO_MAP_LOOKUP));
    }
}

void xo_global_cache_init() {
    std::memset(XO_STATE_VM(global_cache), 0, sizeof(XO_STATE_VM(global_cache)));
}
