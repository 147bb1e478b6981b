// The attribute cache: filling its entries after a full lookup, and retiring class answers
// when a class changes (the probes are inline in py/attrcache.h).
#include "py/attrcache.h"

#include <cstring>

#include "py/map.h"
#include "py/qstr.h"

// The entry that a fill of [q] on [key] may take, or null when [q] is not cacheable.
static xo_attr_cache_entry_t *fill_entry(const void *key, qstr q, uint32_t salt) {
    // __class__ is answered before any attribute slot, whatever the object holds.
    if (q > UINT16_MAX || q == XO_QSTR___class__) {
        return nullptr;
    }
    xo_attr_cache_entry_t *e = xo_attr_cache_set(key, q, salt);
    if (e[1].type == key && e[1].q == q) {
        e += 1;  // refresh the answer where it is
    } else if (e[0].type != key || e[0].q != q) {
        e[1] = e[0];  // the older answer moves to the second entry
    }
    e->type = (const xo_obj_type_t *)key;
    e->q = (uint16_t)q;
    e->slot = XO_ATTR_CACHE_NO_SLOT;
    e->version = (uint16_t)XO_STATE_VM(attr_cache_version);
    e->value = XO_OBJ_NULL;
    e->bind = XO_ATTR_CACHE_BIND_NONE;
    return e;
}

// The bind code of [dest][1] for a lookup on [self] of [type]; false when none fits.
static bool bind_code(const xo_obj_t *dest, xo_obj_t self, const xo_obj_type_t *type, uint8_t *code) {
    if (dest[1] == XO_OBJ_NULL) {
        *code = XO_ATTR_CACHE_BIND_NONE;
    } else if (dest[1] == self) {
        *code = XO_ATTR_CACHE_BIND_SELF;
    } else if (dest[1] == (xo_obj_t)type) {
        *code = XO_ATTR_CACHE_BIND_TYPE;
    } else {
        return false;
    }
    return true;
}

// Fills the entry of [q] on [key] as [kind] with the answer [dest] bound per [self]/[type].
static void note_answer(const void *key, uint32_t salt, uint8_t kind, qstr q, xo_obj_t self,
                        const xo_obj_type_t *type, const xo_obj_t *dest) {
    uint8_t bind;
    if (dest[0] == XO_OBJ_NULL || !bind_code(dest, self, type, &bind)) {
        return;
    }
    xo_attr_cache_entry_t *e = fill_entry(key, q, salt);
    if (e != nullptr) {
        e->kind = kind;
        e->value = dest[0];
        e->bind = bind;
    }
}

void xo_attr_cache_note_member(const xo_obj_type_t *type, qstr q, const xo_map_t *members,
                               const xo_map_elem_t *elem) {
    size_t pos = (size_t)(elem - members->table);
    if (pos >= XO_ATTR_CACHE_NO_SLOT) {
        return;
    }
    xo_attr_cache_entry_t *e = fill_entry(type, q, 0);
    if (e != nullptr) {
        e->kind = XO_ATTR_CACHE_MEMBER;
        e->slot = (uint16_t)pos;
    }
}

void xo_attr_cache_note_class(const xo_obj_type_t *type, qstr q, xo_obj_t self, const xo_obj_t *dest) {
    note_answer(type, 0, XO_ATTR_CACHE_CLASS, q, self, type, dest);
}

void xo_attr_cache_note_type_attr(const xo_obj_type_t *cls, qstr q, const xo_obj_t *dest) {
    // Only the program's classes: their lookups allocate nothing and change only with
    // the class version.
    if (cls->flags & XO_TYPE_FLAG_USER_CLASS) {
        note_answer(cls, XO_ATTR_CACHE_SALT_TYPE, XO_ATTR_CACHE_TYPE, q, XO_OBJ_NULL, cls, dest);
    }
}

void xo_attr_cache_note_native(const xo_obj_type_t *type, qstr q, xo_obj_t self, const xo_obj_t *dest) {
    note_answer(type, 0, XO_ATTR_CACHE_NATIVE, q, self, type, dest);
}

bool xo_attr_cache_map_lacks(const xo_map_t *map, xo_obj_t key) {
    size_t alloc = map->alloc;
    if (alloc == 0) {
        return true;
    }
    if (!map->all_keys_are_qstrs || map->is_ordered) {
        return false;
    }
    const xo_map_elem_t *table = map->table;
    size_t pos = xo_map_probe_start(qstr_hash(xo_obj_qstr_value(key)), alloc);
    for (size_t n = alloc; n != 0; n--) {
        xo_obj_t k = table[pos].key;
        if (k == key) {
            return false;
        }
        if (k == XO_OBJ_NULL) {
            return true;
        }
        if (++pos == alloc) {
            pos = 0;
        }
    }
    return true;
}

void xo_attr_cache_invalidate() {
    // Entries keep 16 bits of the version: before those repeat, no entry may remain.
    // (The full version keeps counting: the construction records of classes compare all
    // 32 bits.)
    if ((++XO_STATE_VM(attr_cache_version) & 0xFFFF) == 0) {
        std::memset(XO_STATE_VM(attr_cache), 0, sizeof(XO_STATE_VM(attr_cache)));
    }
}

void xo_attr_cache_init() {
    std::memset(XO_STATE_VM(attr_cache), 0, sizeof(XO_STATE_VM(attr_cache)));
    XO_STATE_VM(attr_cache_version) = 1;
}
