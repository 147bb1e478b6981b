// The object type: the root of every class; object() makes a plain object with no
// attributes of its own.
#include "py/argcheck.h"
#include "py/obj.h"

static xo_obj_t object_make_new(const xo_obj_type_t *type, size_t n_args, size_t n_kw,
                                const xo_obj_t *args) {
    (void)args;
    xo_arg_check_num_sig(n_args, n_kw, XO_OBJ_FUN_MAKE_SIG(0, 0, false));
    return xo_obj_malloc(xo_obj_base_t, type);
}

static void object_print(const xo_print_t *print, xo_obj_t o, xo_print_kind_t kind) {
    (void)kind;
    xo_printf(print, "<%q object at %p>", (qstr)xo_obj_get_type(o)->name, o);
}

XO_DEFINE_CONST_OBJ_TYPE(xo_type_object, XO_QSTR_object, 0,
                         make_new, object_make_new, print, object_print);
