// Construction of staticmethod and classmethod wrappers; class lookups unwrap them
// (py/runtime.cpp, py/objtype.cpp).
#include "py/objstaticmethod.h"

#include "py/argcheck.h"
#include "py/objfun_native.h"

xo_obj_t xo_obj_static_class_method_make_new(const xo_obj_type_t *type, size_t n_args, size_t n_kw,
                                             const xo_obj_t *args) {
    xo_arg_check_num_sig(n_args, n_kw, XO_OBJ_FUN_MAKE_SIG(1, 1, false));
    xo_obj_static_class_method_t *o = xo_obj_malloc(xo_obj_static_class_method_t, type);
    o->fun = args[0];
    return o;
}
