// Dictionaries (dict and OrderedDict), their views and the static empty dict.
#pragma once

#include "py/map.h"
#include "py/obj.h"

// xo_obj_dict_t (py/obj.h) is a header and an embedded map: a hash map for dict, an
// ordered one for OrderedDict, a fixed one for the read-only attribute tables of built-in
// types and modules (which refuse every change with a TypeError).

typedef enum _xo_dict_view_kind_t {
    XO_DICT_VIEW_ITEMS = 0,
    XO_DICT_VIEW_KEYS = 1,
    XO_DICT_VIEW_VALUES = 2,
} xo_dict_view_kind_t;

// keys(), values() or items() of `dict`: iterates the dict's live slots in slot order.
typedef struct _xo_obj_dict_view_t {
    xo_obj_base_t base;
    xo_obj_t dict;
    xo_dict_view_kind_t kind;
} xo_obj_dict_view_t;

// The iterator of a view, built in the caller's buffer; `cur` is the next slot to look at.
typedef struct _xo_obj_dict_view_it_t {
    xo_obj_base_t base;
    xo_dict_view_kind_t kind;
    xo_obj_t dict;
    size_t cur;
} xo_obj_dict_view_it_t;

extern const xo_obj_type_t xo_type_dict_view;
extern const xo_obj_type_t xo_type_dict_view_it;

// The one static empty dict: fixed, ordered, empty.
extern const xo_obj_dict_t xo_const_empty_dict_obj;
#define xo_const_empty_dict ((xo_obj_t)&xo_const_empty_dict_obj)

// A constant dict over the read-only table [table_name] of xo_rom_map_elem_t, for locals
// dicts and module globals:  XO_DEFINE_CONST_DICT(my_locals_dict, my_locals_dict_table);
#define XO_DEFINE_CONST_DICT(dict_name, table_name) \
    const xo_obj_dict_t dict_name = { \
        {&xo_type_dict}, \
        {1, 1, 1, \
         sizeof(table_name) / sizeof(xo_rom_map_elem_t), \
         sizeof(table_name) / sizeof(xo_rom_map_elem_t), \
         (xo_map_elem_t *)(xo_rom_map_elem_t *)table_name}}

// A new, empty plain dict with room for [n] entries. Raises MemoryError.
xo_obj_t xo_obj_new_dict(size_t n);

// Initialises the caller's record [dict] as an empty plain dict with room for [n].
void xo_obj_dict_init(xo_obj_dict_t *dict, size_t n);

// The number of entries of [dict].
size_t xo_obj_dict_len(xo_obj_t dict);

// The value stored under [key]; raises KeyError(key) when absent.
xo_obj_t xo_obj_dict_get(xo_obj_t dict, xo_obj_t key);

// The value stored under the interned name [name] in [dict], or null. Never raises.
// Inline: name lookups of the interpreter come through here.
static inline xo_obj_t xo_obj_dict_lookup_qstr(xo_obj_dict_t *dict, qstr name) {
    xo_map_elem_t *elem = xo_map_lookup(&dict->map, XO_OBJ_NEW_QSTR(name), XO_MAP_LOOKUP);
    return elem == nullptr ? XO_OBJ_NULL : elem->value;
}

// Stores [value] under [key] (an equal existing key is kept); raises TypeError (no message)
// when the map is fixed. Returns [dict].
xo_obj_t xo_obj_dict_store(xo_obj_t dict, xo_obj_t key, xo_obj_t value);

// Removes [key]; raises KeyError(key) when absent and TypeError when fixed. Returns [dict].
xo_obj_t xo_obj_dict_delete(xo_obj_t dict, xo_obj_t key);

// A new dict of the same type with a slot-for-slot copy of [dict]'s table (never fixed).
xo_obj_t xo_obj_dict_copy(xo_obj_t dict);

// The map inside [dict].
xo_map_t *xo_obj_dict_get_map(xo_obj_t dict);

// Whether [o] is a dict of any kind: its type's make_new is the dict constructor.
bool xo_obj_is_dict_or_ordereddict(xo_obj_t o);
