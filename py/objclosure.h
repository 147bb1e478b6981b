// Closures: a bytecode function together with the cells it closes over.
#pragma once

#include <cstddef>

#include "py/obj.h"

typedef struct _xo_obj_closure_t {
    xo_obj_base_t base;
    xo_obj_t fun;
    size_t n_closed;
    xo_obj_t closed[];
} xo_obj_closure_t;

extern const xo_obj_type_t xo_type_closure;

// A closure calling [fun] with the [n_closed] cells at [closed] in front of its arguments.
xo_obj_t xo_obj_new_closure(xo_obj_t fun, size_t n_closed, const xo_obj_t *closed);
