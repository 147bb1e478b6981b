// The slice type: construction, printing, attributes, indices() and resolution.
#include "py/objslice.h"

#include "py/objtuple.h"
#include "py/runtime.h"
#include "py/objfun_native.h"
#include "py/runtime.h"
#include "supervisor/shared/translate/translate.h"
#include "py/objdict.h"

// Implements slice objects, which hold start, stop and step just as given, each possibly None.
// Nothing is checked or converted on construction; that waits until xo_obj_slice_indices resolves
// the slice against a length. That function turns the three values into machine integers, fills in
// defaults and clamps the bounds, and the Python method indices() is a thin wrapper around it.
xo_obj_t xo_obj_new_slice(xo_obj_t start, xo_obj_t stop, xo_obj_t step) {
    xo_obj_slice_t *s = xo_obj_malloc(xo_obj_slice_t, &xo_type_slice);
    s->start = start;
    s->stop = stop;
    s->step = step;
    return (xo_obj_t)s;
}

// One bound: None gives [if_none]; otherwise a negative value counts from the end, and the
// result is clamped into [lo, hi]. Computed in 64 bits so that no bound wraps.
static xo_int_t resolve_bound(xo_obj_t value, int64_t length, int64_t if_none, int64_t lo, int64_t hi) {
    // The default is returned without clamping, so callers must pass one that is already within
    // range.
    if (value == xo_const_none) {
        return (xo_int_t)if_none;
    }
    int64_t v = xo_obj_get_int(value);
    if (v < 0) {
        v += length;
    }
    // Clamping must follow the adjustment for negative values. With length 5 and lo 0, -2 becomes
    // 3, while -7 becomes -2 and is then raised to 0.
    if (v < lo) {
        v = lo;
    } else if (v > hi) {
        v = hi;
    }
    return (xo_int_t)v;
}

void xo_obj_slice_indices(xo_obj_t slice, size_t length, xo_bound_slice_t *bound) {
    xo_obj_slice_t *self = (xo_obj_slice_t *)slice;
    xo_int_t step = 1;
    // A missing step means 1. Zero is refused before anything is written to bound, since it gives
    // no direction to choose the limits by.
    if (self->step != xo_const_none) {
        step = xo_obj_get_int(self->step);
        if (step == 0) {
            xo_raise_ValueError_varg(XO_ERROR_TEXT("%q step cannot be zero"), XO_QSTR_slice);
        }
    }
    int64_t len = (int64_t)length;
    if (step > 0) {
        bound->start = resolve_bound(self->start, len, 0, 0, len);
        bound->stop = resolve_bound(self->stop, len, len, 0, len);
    } else {
        // Going backwards, the limits shift down by one: the first index is at most len - 1, and a
        // stop of -1 means just before item 0. For length 5, slice(None, None, -1) gives 4, -1,
        // -1, whereas an explicit stop of -1 counts from the end and gives 4.
        bound->start = resolve_bound(self->start, len, len - 1, -1, len - 1);
        bound->stop = resolve_bound(self->stop, len, -1, -1, len - 1);
    }
    bound->step = step;
}

static xo_obj_t slice_make_new(const xo_obj_type_t *type, size_t n_args, size_t n_kw,
                               const xo_obj_t *args) {
    if (type != &xo_type_slice) {
        xo_raise_NotImplementedError(XO_ERROR_TEXT("Cannot subclass slice"));
    }
    xo_arg_check_num_sig(n_args, n_kw, XO_OBJ_FUN_MAKE_SIG(1, 3, false));
    // A single argument is the stop, as with range(): slice(5) has None for start and step.
    if (n_args == 1) {
        return xo_obj_new_slice(xo_const_none, args[0], xo_const_none);
    }
    return xo_obj_new_slice(args[0], args[1], n_args == 3 ? args[2] : xo_const_none);
}

static void slice_print(const xo_print_t *print, xo_obj_t o, xo_print_kind_t kind) {
    (void)kind;
    xo_obj_slice_t *self = (xo_obj_slice_t *)o;
    xo_print_str(print, "slice(");
    xo_obj_print_helper(print, self->start, PRINT_REPR);
    xo_print_str(print, ", ");
    xo_obj_print_helper(print, self->stop, PRINT_REPR);
    xo_print_str(print, ", ");
    xo_obj_print_helper(print, self->step, PRINT_REPR);
    xo_print_str(print, ")");
}

// Every unary operation is unsupported, which makes slices unhashable.
static xo_obj_t slice_unary_op(xo_unary_op_t op, xo_obj_t o) {
    (void)op;
    (void)o;
    return XO_OBJ_NULL;
}

static void slice_attr(xo_obj_t self_in, qstr attr, xo_obj_t *dest) {
    // A null dest[0] marks a load.
    if (dest[0] != XO_OBJ_NULL) {
        return;  // read-only: a store or delete is not handled
    }
    xo_obj_slice_t *self = (xo_obj_slice_t *)self_in;
    if (attr == XO_QSTR_start) {
        dest[0] = self->start;
    } else if (attr == XO_QSTR_stop) {
        dest[0] = self->stop;
    } else if (attr == XO_QSTR_step) {
        dest[0] = self->step;
    } else {
        dest[1] = XO_OBJ_SENTINEL;  // go on to the methods
    }
}

// slice.indices(length) -> (start, stop, step)
static xo_obj_t slice_indices_m(xo_obj_t self_in, xo_obj_t length_in) {
    xo_int_t length = xo_obj_get_int(length_in);
    // The sign is checked before the cast below, which would turn a negative length into a huge
    // unsigned one.
    if (length < 0) {
        xo_raise_ValueError(XO_ERROR_TEXT("length should not be negative"));
    }
    xo_bound_slice_t bound;
    xo_obj_slice_indices(self_in, (size_t)length, &bound);
    // These numbers suit range(), not a new slice: a resolved stop of -1 would be read there as
    // counting from the end.
    xo_obj_t items[3] = {
        xo_obj_new_int(bound.start), xo_obj_new_int(bound.stop), xo_obj_new_int(bound.step)};
    return xo_obj_new_tuple(3, items);
}
static XO_DEFINE_CONST_FUN_OBJ_2(slice_indices_obj, slice_indices_m);

static const xo_rom_map_elem_t slice_locals_dict_table[] = {
    {XO_ROM_QSTR(XO_QSTR_indices), XO_ROM_PTR(&slice_indices_obj)},
};
static XO_DEFINE_CONST_DICT(slice_locals_dict, slice_locals_dict_table);

XO_DEFINE_CONST_OBJ_TYPE(
    xo_type_slice, XO_QSTR_slice, 0,
    make_new, slice_make_new,
    print, slice_print,
    unary_op, slice_unary_op,
    attr, slice_attr,
    locals_dict, &slice_locals_dict);
