// The attribute cache (py/attrcache.cpp): where loads and stores of an attribute by name
// found their answer last time, per (type, name), so that a repeated access to an
// instance's own attribute, a method of its class or a method of a built-in type skips
// the walk through the member map and the class dicts. Entries are checked against the
// object at hand on every use (py/attrcache0.h says how each kind is trusted); any change
// to a class dict and every new class bump one class version, which retires every class
// answer at once.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/attrcache0.h"
#include "py/map.h"
#include "py/obj.h"
#include "py/objtype.h"
#include "py/state.h"

// The pair of entries that may hold [q] on [key] (a type; the class object itself for
// class-attribute loads, told apart by [salt]). The cache is two-way: an answer lives in
// either entry of its pair, the one filled last first.
static inline xo_attr_cache_entry_t *xo_attr_cache_set(const void *key, qstr q, uint32_t salt) {
    uint32_t h = ((uint32_t)q + (uint32_t)((uintptr_t)key >> 3) + salt) * 2654435761u;
    return &XO_STATE_VM(attr_cache)[(h >> (32 - XO_ATTR_CACHE_BITS)) & ~(uint32_t)1];
}

// The entry holding [q] on [key], or null.
static inline xo_attr_cache_entry_t *xo_attr_cache_find(const void *key, qstr q, uint32_t salt) {
    xo_attr_cache_entry_t *e = xo_attr_cache_set(key, q, salt);
    if (e->type == key && e->q == q) {
        return e;
    }
    e += 1;
    if (e->type == key && e->q == q) {
        return e;
    }
    return nullptr;
}

#define XO_ATTR_CACHE_SALT_TYPE (0x9E37u)

// Whether the member map [map] surely lacks the interned [key]; false also when the map's
// form does not allow the quick probe.
bool xo_attr_cache_map_lacks(const xo_map_t *map, xo_obj_t key);

static inline xo_obj_t xo_attr_cache_bound_self(uint8_t bind, xo_obj_t obj, const xo_obj_type_t *type) {
    return bind == XO_ATTR_CACHE_BIND_SELF   ? obj
           : bind == XO_ATTR_CACHE_BIND_TYPE ? (xo_obj_t)type
                                             : XO_OBJ_NULL;
}

// An attribute load of [q] on the class object [cls] from the cache.
__attribute__((always_inline)) static inline bool xo_attr_cache_load_type(const xo_obj_type_t *cls, qstr q, xo_obj_t *dest) {
    if (!(cls->flags & XO_TYPE_FLAG_USER_CLASS)) {
        return false;
    }
    const xo_attr_cache_entry_t *e = xo_attr_cache_find(cls, q, XO_ATTR_CACHE_SALT_TYPE);
    if (e == nullptr || e->kind != XO_ATTR_CACHE_TYPE || e->version != (uint16_t)XO_STATE_VM(attr_cache_version)) {
        return false;
    }
    dest[0] = e->value;
    dest[1] = xo_attr_cache_bound_self(e->bind, XO_OBJ_NULL, cls);
    return true;
}

// The method load of [q] on [obj] from the cache: fills [dest][0..1] as xo_load_method
// does and returns true, or returns false (dest untouched) when the cache cannot answer.
__attribute__((always_inline)) static inline bool xo_attr_cache_load(xo_obj_t obj, qstr q, xo_obj_t *dest) {
    if (!xo_obj_is_obj(obj)) {
        return false;
    }
    const xo_obj_type_t *type = ((const xo_obj_base_t *)obj)->type;
    if (type == &xo_type_type) {
        return xo_attr_cache_load_type((const xo_obj_type_t *)obj, q, dest);
    }
    const xo_attr_cache_entry_t *e = xo_attr_cache_find(type, q, 0);
    if (e == nullptr) {
        return false;
    }
    if (e->kind == XO_ATTR_CACHE_NATIVE) {
        dest[0] = e->value;
        dest[1] = xo_attr_cache_bound_self(e->bind, obj, type);
        return true;
    }
    if (!(type->flags & XO_TYPE_FLAG_USER_CLASS)) {
        return false;
    }
    const xo_map_t *members = &((const xo_obj_instance_t *)obj)->members;
    xo_obj_t key = XO_OBJ_NEW_QSTR(q);
    if (e->slot < members->alloc && members->table[e->slot].key == key) {
        dest[0] = members->table[e->slot].value;
        dest[1] = XO_OBJ_NULL;
        return true;
    }
    if (e->kind == XO_ATTR_CACHE_CLASS && e->version == (uint16_t)XO_STATE_VM(attr_cache_version)
        && (!xo_obj_class_may_hold(type, q) || xo_attr_cache_map_lacks(members, key))) {
        dest[0] = e->value;
        dest[1] = xo_attr_cache_bound_self(e->bind, obj, type);
        return true;
    }
    return false;
}

// The store of [value] (not null) into the attribute [q] of [obj] through the cache: true
// when done, false when the general store has to do it.
__attribute__((always_inline)) static inline bool xo_attr_cache_store(xo_obj_t obj, qstr q, xo_obj_t value) {
    if (!xo_obj_is_obj(obj) || value == XO_OBJ_NULL) {
        return false;
    }
    const xo_obj_type_t *type = ((const xo_obj_base_t *)obj)->type;
    if ((type->flags & (XO_TYPE_FLAG_USER_CLASS | XO_TYPE_FLAG_ACCESSORS)) != XO_TYPE_FLAG_USER_CLASS) {
        return false;  // built-in objects, and classes whose stores may go through accessors
    }
    const xo_attr_cache_entry_t *e = xo_attr_cache_find(type, q, 0);
    if (e == nullptr) {
        return false;
    }
    xo_map_t *members = &((xo_obj_instance_t *)obj)->members;
    xo_obj_t key = XO_OBJ_NEW_QSTR(q);
    if (e->slot < members->alloc && members->table[e->slot].key == key) {
        members->table[e->slot].value = value;
        return true;
    }
    return false;
}

// Records that an instance of the class [type] holds [q] in [elem] of its [members].
void xo_attr_cache_note_member(const xo_obj_type_t *type, qstr q, const xo_map_t *members,
                               const xo_map_elem_t *elem);

// Records the answer [dest][0..1] of the class lookup of [q] for the instance [self] of
// [type], which does not hold [q] itself. The caller vouches that the answer depends on
// nothing but the class and its bases (no accessors, no native base).
void xo_attr_cache_note_class(const xo_obj_type_t *type, qstr q, xo_obj_t self, const xo_obj_t *dest);

// Records the answer [dest][0..1] of the attribute load of [q] on the class object [cls].
void xo_attr_cache_note_type_attr(const xo_obj_type_t *cls, qstr q, const xo_obj_t *dest);

// Records the answer [dest][0..1] of the method load of [q] on [self], an object of the
// built-in [type] whose read-only method table holds [q].
void xo_attr_cache_note_native(const xo_obj_type_t *type, qstr q, xo_obj_t self, const xo_obj_t *dest);

// Retires every class answer: a class dict changed, or a class was made.
void xo_attr_cache_invalidate();

// Empties the cache (interpreter start).
void xo_attr_cache_init();
