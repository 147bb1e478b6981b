// enumerate(iterable, start=0): pairs (count, item) from any iterable.
#pragma once

#include "py/obj.h"

// An enumerate iterator: the wrapped iterator and the next count.
typedef struct _xo_obj_enumerate_t {
    xo_obj_base_t base;
    xo_obj_t iter;
    xo_int_t cur;
} xo_obj_enumerate_t;

// The enumerate type: make_new takes (iterable, start=0); each step yields the 2-tuple
// (count, item) and raises whatever the wrapped iterator raises.
extern const xo_obj_type_t xo_type_enumerate;
