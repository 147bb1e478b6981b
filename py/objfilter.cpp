// The filter iterator adaptor.
#include "py/objfilter.h"

#include "py/argcheck.h"
#include "py/runtime.h"

// Yields on demand the items of an iterable that pass a test. Construction stores the test and an
// iterator over the second argument and pulls no item itself; each step then pulls items until one
// passes, so one step may consume many.
static xo_obj_t filter_make_new(const xo_obj_type_t *type, size_t n_args, size_t n_kw,
                                const xo_obj_t *args) {
    xo_arg_check_num_sig(n_args, n_kw, XO_OBJ_FUN_MAKE_SIG(2, 2, false));
    xo_obj_filter_t *o = xo_obj_malloc(xo_obj_filter_t, type);
    o->fun = args[0];
    o->iter = xo_getiter(args[1], nullptr);
    return o;
}

static xo_obj_t filter_iternext(xo_obj_t self_in) {
    xo_obj_filter_t *self = (xo_obj_filter_t *)self_in;
    xo_obj_t next;
    while ((next = xo_iternext(self->iter)) != XO_OBJ_STOP_ITERATION) {
        xo_obj_t verdict = next;
        // With None no call is made: over [0, 3], 0 is pulled and rejected, then 3 is returned.
        if (self->fun != xo_const_none) {
            verdict = xo_call_function_1(self->fun, next);
        }
        if (xo_obj_is_true(verdict)) {
            return next;
        }
    }
    return XO_OBJ_STOP_ITERATION;
}

XO_DEFINE_CONST_OBJ_TYPE(xo_type_filter, XO_QSTR_filter, XO_TYPE_FLAG_ITER_NEXT,
                         make_new, filter_make_new, iternext, filter_iternext);
