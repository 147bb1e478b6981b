// Closure objects: calls put the cells in front of the arguments.
#include "py/objclosure.h"

#include <cstring>

#include "py/misc.h"
#include "py/objfun.h"
#include "py/objgenerator.h"
#include "py/runtime.h"

// Builds closures and runs calls on them. The cell pointers are copied into the closure's own
// record, so the caller's array need not outlive creation, while the cells themselves stay shared.
// A call lays out cells, positional arguments and keyword pairs in one array and hands it to the
// wrapped function, which also answers attribute requests.
xo_obj_t xo_obj_new_closure(xo_obj_t fun, size_t n_closed, const xo_obj_t *closed) {
    xo_obj_closure_t *c = xo_obj_malloc_var(xo_obj_closure_t, xo_obj_t, n_closed, &xo_type_closure);
    c->fun = fun;
    c->n_closed = n_closed;
    std::memcpy(c->closed, closed, n_closed * sizeof(xo_obj_t));
    return c;
}

static xo_obj_t closure_call(xo_obj_t self_in, size_t n_args, size_t n_kw, const xo_obj_t *args) {
    xo_obj_closure_t *self = (xo_obj_closure_t *)self_in;
    size_t n_closed = self->n_closed;
    size_t n = n_closed + n_args + 2 * n_kw;
    xo_obj_t small[5];
    // Small calls stay on the C stack: 2 cells, 1 argument and 1 keyword pair make 2 + 1 + 2 = 5
    // entries, the most that fit.
    xo_obj_t *all = n <= 5 ? small : (xo_obj_t *)m_malloc(n * sizeof(xo_obj_t));
    std::memcpy(all, self->closed, n_closed * sizeof(xo_obj_t));
    if (n_args + n_kw != 0) {  // a call without arguments may pass a null [args]
        std::memcpy(all + n_closed, args, (n_args + 2 * n_kw) * sizeof(xo_obj_t));
    }
    const xo_obj_type_t *type = ((xo_obj_base_t *)self->fun)->type;
    xo_obj_t res;
    if (type == &xo_type_fun_bc) {
        // Both closed entry points are told how many leading entries are cells; other callables
        // see them as ordinary positional arguments.
        res = xo_fun_bc_call_closed(self->fun, n_closed, n_closed + n_args, n_kw, all);
    } else if (type == &xo_type_gen_wrap || type == &xo_type_coro_wrap) {
        res = xo_gen_wrap_call_closed(self->fun, n_closed, n_closed + n_args, n_kw, all);
    } else {
        res = xo_call_function_n_kw(self->fun, n_closed + n_args, n_kw, all);
    }
    if (all != small) {
        m_free(all);
    }
    return res;
}

static void closure_attr(xo_obj_t self_in, qstr attr, xo_obj_t *dest) {
    xo_obj_fun_bc_attr(((xo_obj_closure_t *)self_in)->fun, attr, dest);
}

XO_DEFINE_CONST_OBJ_TYPE(xo_type_closure, XO_QSTR_closure, XO_TYPE_FLAG_METHOD_BINDS, call, closure_call, attr,
                         closure_attr);
