// Cells: the boxes through which a function and its inner functions share a variable.
#pragma once

#include "py/obj.h"

typedef struct _xo_obj_cell_t {
    xo_obj_base_t base;
    xo_obj_t obj;  // null while the variable is unbound
} xo_obj_cell_t;

extern const xo_obj_type_t xo_type_cell;

// A new cell holding [obj] (null for an unbound variable).
xo_obj_t xo_obj_new_cell(xo_obj_t obj);

// The value held by [cell], null when unbound.
static inline xo_obj_t xo_obj_cell_get(xo_obj_t cell) { return ((xo_obj_cell_t *)cell)->obj; }
// Stores [obj] into [cell].
static inline void xo_obj_cell_set(xo_obj_t cell, xo_obj_t obj) { ((xo_obj_cell_t *)cell)->obj = obj; }
