// The zip iterator adaptor.
#include "py/objzip.h"

#include "py/argcheck.h"
#include "py/objtuple.h"
#include "py/runtime.h"

// Turns its arguments into iterators stored inline in the zip object, then on each step takes one
// item from each, left to right, and hands them back as a new tuple.
static xo_obj_t zip_make_new(const xo_obj_type_t *type, size_t n_args, size_t n_kw,
                             const xo_obj_t *args) {
    xo_arg_check_num_sig(n_args, n_kw, XO_OBJ_FUN_MAKE_SIG(0, XO_OBJ_FUN_ARGS_MAX, false));
    xo_obj_zip_t *o = xo_obj_malloc_var(xo_obj_zip_t, xo_obj_t, n_args, type);
    o->n_iters = n_args;
    for (size_t i = 0; i < n_args; i++) {
        o->iters[i] = xo_getiter(args[i], nullptr);
    }
    return o;
}

static xo_obj_t zip_iternext(xo_obj_t self_in) {
    xo_obj_zip_t *self = (xo_obj_zip_t *)self_in;
    if (self->n_iters == 0) {
        return XO_OBJ_STOP_ITERATION;
    }
    xo_obj_t tuple = xo_obj_new_tuple(self->n_iters, nullptr);
    xo_obj_tuple_t *t = (xo_obj_tuple_t *)tuple;
    for (size_t i = 0; i < self->n_iters; i++) {
        xo_obj_t next = xo_iternext(self->iters[i]);
        if (next == XO_OBJ_STOP_ITERATION) {
            // The unfinished tuple goes, and with it the items already taken in this round:
            // zip([1, 2], []) takes the 1 from the first iterator and yields nothing.
            xo_obj_tuple_del(tuple);
            return XO_OBJ_STOP_ITERATION;
        }
        t->items[i] = next;
    }
    return tuple;
}

XO_DEFINE_CONST_OBJ_TYPE(xo_type_zip, XO_QSTR_zip, XO_TYPE_FLAG_ITER_NEXT,
                         make_new, zip_make_new, iternext, zip_iternext);
