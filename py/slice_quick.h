// Quick slices: a slice whose bounds are small ints or None, resolved against a sequence
// length without making a slice object.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/obj.h"

// The items a slice selects: [count] of them, from index [start] in steps of [step].
struct xo_slice_run_t {
    xo_int_t start;
    xo_int_t step;
    size_t count;
};

// Clamps one bound [v] (a small int or None) against [len] as a slice does, with [dflt]
// for None and the range -1..len-1 for a negative step or 0..len for a positive one.
static inline int64_t xo_slice_quick_bound(xo_obj_t v, int64_t len, int64_t dflt, bool negative_step) {
    if (v == xo_const_none) {
        return dflt;
    }
    int64_t i = xo_obj_small_int_value(v);
    if (i < 0) {
        i += len;
        if (i < 0) {
            return negative_step ? -1 : 0;
        }
    } else if (i >= len) {
        return negative_step ? len - 1 : len;
    }
    return i;
}

// Resolves [start]:[stop]:[step] against a sequence of [len] items into [*run] when each of
// the three is None or a small int and the step is not zero. Returns false otherwise: the
// general slice resolution must do it (and raise what it raises).
static inline bool xo_slice_quick(xo_obj_t start, xo_obj_t stop, xo_obj_t step, size_t len, xo_slice_run_t *run) {
    bool start_ok = start == xo_const_none || xo_obj_is_small_int(start);
    bool stop_ok = stop == xo_const_none || xo_obj_is_small_int(stop);
    bool step_ok = step == xo_const_none || (xo_obj_is_small_int(step) && xo_obj_small_int_value(step) != 0);
    if (!(start_ok && stop_ok && step_ok)) {
        return false;
    }
    int64_t n = (int64_t)len;
    int64_t st = step == xo_const_none ? 1 : xo_obj_small_int_value(step);
    // The bounds end up within -1..len and the step is a small int, so the count is
    // worked out in 32 bits.
    int64_t a, b;
    uint32_t count = 0;
    if (st > 0) {
        a = xo_slice_quick_bound(start, n, 0, false);
        b = xo_slice_quick_bound(stop, n, n, false);
        if (b > a) {
            count = st == 1 ? (uint32_t)(b - a) : (uint32_t)(b - a - 1) / (uint32_t)st + 1;
        }
    } else {
        a = xo_slice_quick_bound(start, n, n - 1, true);
        b = xo_slice_quick_bound(stop, n, -1, true);
        if (a > b) {
            count = (uint32_t)(a - b - 1) / (uint32_t)-st + 1;
        }
    }
    run->start = (xo_int_t)a;
    run->step = (xo_int_t)st;
    run->count = (size_t)count;
    return true;
}
