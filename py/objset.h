// Sets and frozensets.
#pragma once

#include "py/map.h"
#include "py/obj.h"

// A set or frozenset: a header and an embedded hash set of its elements (py/map.h). A
// frozenset's set never changes once built.
typedef struct _xo_obj_set_t {
    xo_obj_base_t base;
    xo_set_t set;
} xo_obj_set_t;

// A new set holding the [n] elements of [items] (duplicates collapse). Raises MemoryError,
// or TypeError for an unhashable element.
xo_obj_t xo_obj_new_set(size_t n, const xo_obj_t *items);

// Adds [item] to the set [set].
void xo_obj_set_store(xo_obj_t set, xo_obj_t item);

// Whether [o] is a set or a frozenset.
bool xo_obj_is_set_or_frozenset(xo_obj_t o);
