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
    e->start = alloc != 0 && alloc <= UINT16_MAX ? (uint16_t)(qstr_hash(q) % alloc) : 0;
    e->builtin = XO_OBJ_NULL;
}

xo_obj_t xo_global_cache_load_slow(xo_map_t *map, qstr q, xo_global_cache_entry_t *e) {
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
