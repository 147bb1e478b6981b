// Bound methods: a method with its self, made when a method is read as an attribute.
#include "py/misc.h"
#include "py/pystack.h"
#include "py/runtime.h"

typedef struct _xo_obj_bound_meth_t {
    xo_obj_base_t base;
    xo_obj_t meth;
    xo_obj_t self;
} xo_obj_bound_meth_t;

// Calls [meth] with [self] in front of the arguments; the longer array lives on the Python
// stack for the duration of the call.
static xo_obj_t bound_meth_call(xo_obj_t self_in, size_t n_args, size_t n_kw, const xo_obj_t *args) {
    const xo_obj_bound_meth_t *self = (const xo_obj_bound_meth_t *)self_in;
    size_t n_total = xo_size_add(xo_size_add(n_args, 1), xo_size_mul(n_kw, 2));
    xo_obj_t *all = (xo_obj_t *)xo_pystack_alloc(xo_size_mul(n_total, sizeof(xo_obj_t)));
    all[0] = self->self;
    for (size_t i = 1; i < n_total; i++) {
        all[i] = args[i - 1];
    }
    xo_obj_t result = xo_call_function_n_kw(self->meth, n_args + 1, n_kw, all);
    xo_pystack_free(all);
    return result;
}

static void bound_meth_print(const xo_print_t *print, xo_obj_t o, xo_print_kind_t kind) {
    (void)kind;
    const xo_obj_bound_meth_t *self = (const xo_obj_bound_meth_t *)o;
    xo_printf(print, "<bound_method %x ", (unsigned)(uintptr_t)o);
    xo_obj_print_helper(print, self->self, PRINT_REPR);
    xo_print_str(print, ".");
    xo_obj_print_helper(print, self->meth, PRINT_REPR);
    xo_print_str(print, ">");
}

XO_DEFINE_CONST_OBJ_TYPE(xo_type_bound_meth, XO_QSTR_bound_method, 0,
                         print, bound_meth_print,
                         call, bound_meth_call);

xo_obj_t xo_obj_new_bound_meth(xo_obj_t meth, xo_obj_t self) {
    xo_obj_bound_meth_t *o = xo_obj_malloc(xo_obj_bound_meth_t, &xo_type_bound_meth);
    o->meth = meth;
    o->self = self;
    return o;
}
