// The map iterator adaptor.
#include "py/objmap.h"

#include "py/argcheck.h"
#include "py/misc.h"
#include "py/runtime.h"

// Construction turns each iterable argument into an iterator once and stores them inline after the
// function. Each later step pulls one item from every iterator and calls the function on that row.
static xo_obj_t map_make_new(const xo_obj_type_t *type, size_t n_args, size_t n_kw,
                             const xo_obj_t *args) {
    xo_arg_check_num_sig(n_args, n_kw, XO_OBJ_FUN_MAKE_SIG(2, XO_OBJ_FUN_ARGS_MAX, false));
    xo_obj_map_t *o = xo_obj_malloc_var(xo_obj_map_t, xo_obj_t, n_args - 1, type);
    o->n_iters = n_args - 1;
    o->fun = args[0];
    for (size_t i = 0; i < n_args - 1; i++) {
        o->iters[i] = xo_getiter(args[i + 1], nullptr);
    }
    return o;
}

static xo_obj_t map_iternext(xo_obj_t self_in) {
    xo_obj_map_t *self = (xo_obj_map_t *)self_in;
    // Iterators are stepped left to right, so with 3 and 2 items the third step takes the first
    // iterator's last item, then stops and drops it.
    xo_obj_t *items = m_new(xo_obj_t, self->n_iters);
    for (size_t i = 0; i < self->n_iters; i++) {
        xo_obj_t next = xo_iternext(self->iters[i]);
        if (next == XO_OBJ_STOP_ITERATION) {
            m_del(xo_obj_t, items, self->n_iters);
            return XO_OBJ_STOP_ITERATION;
        }
        items[i] = next;
    }
    return xo_call_function_n_kw(self->fun, self->n_iters, 0, items);
}

XO_DEFINE_CONST_OBJ_TYPE(xo_type_map, XO_QSTR_map, XO_TYPE_FLAG_ITER_NEXT,
                         make_new, map_make_new, iternext, map_iternext);
