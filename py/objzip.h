// zip(iterable, ...): tuples of the items of several iterables taken side by side.
#pragma once

#include "py/obj.h"

// A zip iterator: [n_iters] iterators inline.
typedef struct _xo_obj_zip_t {
    xo_obj_base_t base;
    size_t n_iters;
    xo_obj_t iters[];
} xo_obj_zip_t;

// The zip type: each step yields a tuple of the next item of every iterator; it stops as
// soon as one is exhausted (at once when there are none). No keywords.
extern const xo_obj_type_t xo_type_zip;
