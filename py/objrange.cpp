// The range type: construction, length, truth, subscription, printing, attributes and the
// range iterator.
#include "py/objrange.h"

#include "py/objslice.h"
#include "py/runtime.h"
#include "py/sequence.h"
#include "py/objfun_native.h"
#include "py/runtime.h"
#include "supervisor/shared/translate/translate.h"
#include "py/objdict.h"

// ---------------------------------------------------------------------------------------
// Iterator

static xo_obj_t range_it_iternext(xo_obj_t self_in) {
    xo_obj_range_it_t *it = (xo_obj_range_it_t *)self_in;
    xo_int_t value = it->cur;
    // The stop is exclusive in both directions, so the sign of the step picks the comparison.
    if (it->step > 0 ? value < it->stop : value > it->stop) {  // the step is never 0
        // The next value may lie beyond the word's range; stop there instead of wrapping.
        xo_int_t next;
        // On overflow the true next value would lie past stop, which itself fits a word, so
        // setting cur to stop loses no item and ends the iteration at the next call.
        it->cur = __builtin_add_overflow(value, it->step, &next) ? it->stop : next;
        // A word can hold values too large for a small int; those get an int object instead.
        return xo_small_int_fits(value) ? xo_obj_new_small_int(value) : xo_obj_new_int(value);
    }
    // cur is left as it is, so further calls on a finished iterator end again.
    return XO_OBJ_STOP_ITERATION;
}

XO_DEFINE_CONST_OBJ_TYPE(
    xo_type_range_it, XO_QSTR_iterator, XO_TYPE_FLAG_ITER_NEXT,
    iternext, range_it_iternext);

static xo_obj_t range_getiter(xo_obj_t o, xo_obj_iter_buf_t *iter_buf) {
    static_assert(sizeof(xo_obj_range_it_t) <= sizeof(xo_obj_iter_buf_t), "fits the caller's buffer");
    xo_obj_range_t *self = (xo_obj_range_t *)o;
    // With a caller's buffer the iterator needs no heap allocation; without one it gets a heap
    // block of the same size.
    xo_obj_range_it_t *it = iter_buf != nullptr
                                ? (xo_obj_range_it_t *)iter_buf
                                : (xo_obj_range_it_t *)xo_obj_malloc_helper(sizeof(xo_obj_iter_buf_t),
                                                                            &xo_type_range_it);
    // Needed for the caller's buffer, which does not pass through the allocator that is given the
    // type.
    it->base.type = &xo_type_range_it;
    // The numbers are copied, so the iterator keeps no pointer to the range.
    it->cur = self->start;
    it->stop = self->stop;
    it->step = self->step;
    return (xo_obj_t)it;
}

// ---------------------------------------------------------------------------------------
// Range

int64_t xo_obj_range_len(const xo_obj_range_t *range) {
    // Widened to 64 bits so that the differences below cannot overflow when a word has 32 bits.
    int64_t start = range->start;
    int64_t stop = range->stop;
    int64_t step = range->step;
    if (step == 1) {
        return stop > start ? stop - start : 0;  // the usual range, without a division
    }
    // Division rounded up, away from zero by one step less one. range(0, 10, 3) gives (10 + 3 - 1)
    // / 3 = 4 items: 0, 3, 6, 9. range(10, 0, -3) gives (-10 - 3 + 1) / -3 = 4 items: 10, 7, 4, 1.
    // A range that runs the wrong way gives a negative or zero result, which counts as empty.
    int64_t len = step > 0 ? (stop - start + step - 1) / step : (stop - start + step + 1) / step;
    return len < 0 ? 0 : len;
}

// The length of [self] as a machine word for indexing; raises OverflowError when the range
// is too long for one.
static size_t range_len_word(const xo_obj_range_t *self) {
    int64_t len = xo_obj_range_len(self);
    // Possible although each bound fits a word: with 32-bit words, a range from the lowest to the
    // highest value has 2^32 - 1 items.
    if (len > INTPTR_MAX) {
        xo_raise_OverflowError_varg(XO_ERROR_TEXT("small int overflow"));
    }
    return (size_t)len;
}

// Narrows to words without checking, so callers must pass values that fit and a step other than 0.
static xo_obj_t new_range(int64_t start, int64_t stop, int64_t step) {
    xo_obj_range_t *r = xo_obj_malloc(xo_obj_range_t, &xo_type_range);
    r->start = (xo_int_t)start;
    r->stop = (xo_int_t)stop;
    r->step = (xo_int_t)step;
    return (xo_obj_t)r;
}

static bool fits_word(int64_t v) {
    return v >= INTPTR_MIN && v <= INTPTR_MAX;
}

static xo_obj_t range_make_new(const xo_obj_type_t *type, size_t n_args, size_t n_kw,
                               const xo_obj_t *args) {
    (void)type;
    xo_arg_check_num_sig(n_args, n_kw, XO_OBJ_FUN_MAKE_SIG(1, 3, false));
    xo_int_t start = 0;
    xo_int_t stop;
    xo_int_t step = 1;
    if (n_args == 1) {
        stop = xo_obj_get_int(args[0]);
    } else {
        start = xo_obj_get_int(args[0]);
        stop = xo_obj_get_int(args[1]);
        if (n_args == 3) {
            step = xo_obj_get_int(args[2]);
            // The length calculation divides by the step and the iterator takes its direction from
            // it, so zero must be stopped here.
            if (step == 0) {
                xo_raise_ValueError_varg(XO_ERROR_TEXT("%q step cannot be zero"), XO_QSTR_range);
            }
        }
    }
    return new_range(start, stop, step);
}

static void range_print(const xo_print_t *print, xo_obj_t o, xo_print_kind_t kind) {
    (void)kind;
    xo_obj_range_t *self = (xo_obj_range_t *)o;
    xo_printf(print, "range(%d, %d", (int)self->start, (int)self->stop);
    // A step of 1 is left out, whether or not it was given: range(0, 5, 1) prints as range(0, 5).
    if (self->step == 1) {
        xo_print_str(print, ")");
    } else {
        xo_printf(print, ", %d)", (int)self->step);
    }
}

static xo_obj_t range_unary_op(xo_unary_op_t op, xo_obj_t self_in) {
    xo_obj_range_t *self = (xo_obj_range_t *)self_in;
    switch (op) {
        case XO_UNARY_OP_BOOL:
            // Needs only the sign of the length, so it also works for ranges too long for len().
            return xo_obj_new_bool(xo_obj_range_len(self) > 0);
        case XO_UNARY_OP_LEN: {
            int64_t len = xo_obj_range_len(self);
            // The limit is the small int maximum, not the word maximum used for indexing, because
            // the result is made as a small int.
            if (len > XO_SMALL_INT_MAX) {
                xo_raise_OverflowError_varg(XO_ERROR_TEXT("small int overflow"));
            }
            return xo_obj_new_small_int((xo_int_t)len);
        }
        case XO_UNARY_OP_HASH:
            // Ranges compare by identity, so they hash by identity.
            return xo_obj_new_small_int((xo_int_t)(uintptr_t)self_in);
        default:
            return XO_OBJ_NULL;
    }
}

// The range of the items of [self] selected by the slice [index].
static xo_obj_t range_slice(xo_obj_range_t *self, xo_obj_t index) {
    xo_bound_slice_t bound;
    xo_obj_slice_indices(index, range_len_word(self), &bound);
    // Slice bounds are positions and are turned into values here. For range(0, 10, 2)[1:4] the
    // positions 1 and 4 become start 2 and stop 8, with step 2 * 1 = 2, which selects 2, 4, 6.
    int64_t start = (int64_t)self->start + (int64_t)bound.start * self->step;
    int64_t stop = (int64_t)self->start + (int64_t)bound.stop * self->step;
    int64_t step = (int64_t)self->step * bound.step;
    // The step has no substitute as a stop does, so a product beyond a word raises even when few
    // items are selected.
    if (!fits_word(step)) {
        xo_raise_OverflowError_varg(XO_ERROR_TEXT("small int overflow"));
    }
    // With 32-bit words, range(2147483640, 2147483647, 5)[:] has two items and a computed stop of
    // 2147483650, which does not fit. The count is 2, the last item 2147483645, and the stop
    // becomes 2147483646.
    if (!fits_word(start) || !fits_word(stop)) {
        // A bound past the word's range: keep the same items with the tightest stop, just
        // beyond the last item (or an empty range at its start).
        int64_t span = (int64_t)bound.stop - bound.start;
        // The number of selected items, rounded up as in xo_obj_range_len but counted in
        // positions.
        int64_t count = bound.step > 0 ? (span + bound.step - 1) / bound.step
                                       : (span + bound.step + 1) / bound.step;
        // Equal start and stop make the result empty whatever the step.
        if (count <= 0) {
            start = fits_word(start) ? start : self->start;
            stop = start;
        } else {
            int64_t last = start + (count - 1) * step;
            stop = last + (step > 0 ? 1 : -1);
        }
        if (!fits_word(start) || !fits_word(stop)) {
            xo_raise_OverflowError_varg(XO_ERROR_TEXT("small int overflow"));
        }
    }
    return new_range(start, stop, step);
}

static xo_obj_t range_subscr(xo_obj_t self_in, xo_obj_t index, xo_obj_t value) {
    if (value != XO_OBJ_SENTINEL) {
        return XO_OBJ_NULL;  // loads only
    }
    xo_obj_range_t *self = (xo_obj_range_t *)self_in;
    if (xo_obj_is_slice(index)) {
        return range_slice(self, index);
    }
    size_t pos = xo_get_index(&xo_type_range, range_len_word(self), index, false);
    // The multiplication is done in 64 bits before narrowing. For range(10, 0, -3), position 2
    // gives 10 + 2 * -3 = 4.
    return xo_obj_new_int((xo_int_t)((int64_t)self->start + (int64_t)pos * self->step));
}

static void range_attr(xo_obj_t self_in, qstr attr, xo_obj_t *dest) {
    if (dest[0] != XO_OBJ_NULL) {
        return;  // read-only
    }
    xo_obj_range_t *self = (xo_obj_range_t *)self_in;
    // A name other than these three leaves dest untouched.
    if (attr == XO_QSTR_start) {
        dest[0] = xo_obj_new_int(self->start);
    } else if (attr == XO_QSTR_stop) {
        dest[0] = xo_obj_new_int(self->stop);
    } else if (attr == XO_QSTR_step) {
        dest[0] = xo_obj_new_int(self->step);
    }
}

// There is no binary_op slot here, in keeping with the identity hash above.
XO_DEFINE_CONST_OBJ_TYPE(
    xo_type_range, XO_QSTR_range, 0,
    make_new, range_make_new,
    print, range_print,
    unary_op, range_unary_op,
    attr, range_attr,
    subscr, range_subscr,
    getiter, range_getiter);
