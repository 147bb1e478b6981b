// Ranges and their iterator.
#pragma once

#include "py/obj.h"

// A range: start, stop and a non-zero step, as signed machine words. Its length and every
// step of its iteration are computed so that nothing wraps at the word limits.
typedef struct _xo_obj_range_t {
    xo_obj_base_t base;
    xo_int_t start;
    xo_int_t stop;
    xo_int_t step;
} xo_obj_range_t;

// The iterator, built in the caller's buffer: yields cur while it lies before stop in the
// direction of step.
typedef struct _xo_obj_range_it_t {
    xo_obj_base_t base;
    xo_int_t cur;
    xo_int_t stop;
    xo_int_t step;
} xo_obj_range_it_t;

extern const xo_obj_type_t xo_type_range;
extern const xo_obj_type_t xo_type_range_it;

// The number of items of [range], in 64 bits (it can exceed a machine word).
int64_t xo_obj_range_len(const xo_obj_range_t *range);
