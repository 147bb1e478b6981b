// map(function, iterable, ...): the function applied to the items of the iterables.
#pragma once

#include "py/obj.h"

// A map iterator: the function and [n_iters] iterators inline.
typedef struct _xo_obj_map_t {
    xo_obj_base_t base;
    size_t n_iters;
    xo_obj_t fun;
    xo_obj_t iters[];
} xo_obj_map_t;

// The map type: make_new takes the function and at least one iterable (the count errors of
// the argument checks otherwise); each step yields fun(*items) and stops when any iterator
// is exhausted.
extern const xo_obj_type_t xo_type_map;
