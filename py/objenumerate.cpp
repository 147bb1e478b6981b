// The enumerate iterator adaptor.
#include "py/objenumerate.h"

#include "py/argcheck.h"
#include "py/objtuple.h"
#include "py/runtime.h"

static xo_obj_t enumerate_make_new(const xo_obj_type_t *type, size_t n_args, size_t n_kw,
                                   const xo_obj_t *args) {
    enum { ARG_iterable, ARG_start };
    // Entries stand in the order of the ARG_ constants, which index the parsed values.
    static const xo_arg_t allowed[] = {
        {XO_QSTR_iterable, XO_ARG_REQUIRED | XO_ARG_OBJ, {.u_obj = XO_OBJ_NULL}},
        {XO_QSTR_start, XO_ARG_INT, {.u_int = 0}},
    };
    xo_arg_val_t vals[2];
    xo_arg_parse_all_kw_array(n_args, n_kw, args, 2, allowed, vals);
    xo_obj_enumerate_t *o = xo_obj_malloc(xo_obj_enumerate_t, type);
    // No caller buffer is offered, as the iterator is kept in the object and outlives this call.
    o->iter = xo_getiter(vals[ARG_iterable].u_obj, nullptr);
    o->cur = vals[ARG_start].u_int;
    return o;
}

static xo_obj_t enumerate_iternext(xo_obj_t self_in) {
    xo_obj_enumerate_t *self = (xo_obj_enumerate_t *)self_in;
    xo_obj_t next = xo_iternext(self->iter);
    if (next == XO_OBJ_STOP_ITERATION) {
        return XO_OBJ_STOP_ITERATION;
    }
    // The count moves on only once an item has arrived, so a stop or an exception leaves it
    // unchanged. With start=5 and two items the pairs carry 5 and 6, and cur ends at 7.
    xo_obj_t pair[2] = {xo_obj_new_int(self->cur++), next};
    return xo_obj_new_tuple(2, pair);
}

XO_DEFINE_CONST_OBJ_TYPE(xo_type_enumerate, XO_QSTR_enumerate, XO_TYPE_FLAG_ITER_NEXT,
                         make_new, enumerate_make_new, iternext, enumerate_iternext);
