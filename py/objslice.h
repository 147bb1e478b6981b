// Slice objects and their resolution against a sequence length.
#pragma once

#include "py/obj.h"
#include "py/sequence.h"

// A slice: three handles, None where omitted. Immutable once made; unhashable.
typedef struct _xo_obj_slice_t {
    xo_obj_base_t base;
    xo_obj_t start;
    xo_obj_t stop;
    xo_obj_t step;
} xo_obj_slice_t;

extern const xo_obj_type_t xo_type_slice;

// Whether [o] is a slice object.
static inline bool xo_obj_is_slice(xo_const_obj_t o) {
    return xo_obj_type_is(o, &xo_type_slice);
}

// A new slice of [start], [stop] and [step] (None where omitted). Raises MemoryError.
xo_obj_t xo_obj_new_slice(xo_obj_t start, xo_obj_t stop, xo_obj_t step);

// Resolves [slice] against [length] into [*bound]: step None is 1 and 0 raises ValueError
// "%q step cannot be zero"; a positive step clamps start and stop into 0..length (negative
// ones counted from the end), a negative step into -1..length-1, with None standing for the
// far end in the direction of the step. Bounds are converted with xo_obj_get_int.
void xo_obj_slice_indices(xo_obj_t slice, size_t length, xo_bound_slice_t *bound);
