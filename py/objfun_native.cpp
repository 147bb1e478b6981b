// Native function objects: the call slots of fixed-arity and variable functions, checked
// methods, and the static and class method wrapper types.
#include "py/objfun_native.h"
#include "py/objstaticmethod.h"

#include "py/map.h"
#include "py/runtime.h"
#include "supervisor/shared/translate/translate.h"

// These call slots take an argument count and a flat argument array and hand them to a plain C
// function. Each slot first checks the counts against a signature, then calls through the union
// member that matches the object's type. The variable slot reads its signature from the object,
// while the fixed ones have theirs built in. Checked methods add a test of the receiver's type and
// then pass the call on to the function they wrap.
static xo_obj_t fun_builtin_0_call(xo_obj_t self_in, size_t n_args, size_t n_kw, const xo_obj_t *args) {
    (void)args;
    xo_arg_check_num_sig(n_args, n_kw, XO_OBJ_FUN_MAKE_SIG(0, 0, false));
    return ((const xo_obj_fun_builtin_fixed_t *)self_in)->fun._0();
}

static xo_obj_t fun_builtin_1_call(xo_obj_t self_in, size_t n_args, size_t n_kw, const xo_obj_t *args) {
    // The check must come before args[0] is read, since the C function receives no count and could
    // not notice a missing argument.
    xo_arg_check_num_sig(n_args, n_kw, XO_OBJ_FUN_MAKE_SIG(1, 1, false));
    return ((const xo_obj_fun_builtin_fixed_t *)self_in)->fun._1(args[0]);
}

static xo_obj_t fun_builtin_2_call(xo_obj_t self_in, size_t n_args, size_t n_kw, const xo_obj_t *args) {
    xo_arg_check_num_sig(n_args, n_kw, XO_OBJ_FUN_MAKE_SIG(2, 2, false));
    return ((const xo_obj_fun_builtin_fixed_t *)self_in)->fun._2(args[0], args[1]);
}

static xo_obj_t fun_builtin_3_call(xo_obj_t self_in, size_t n_args, size_t n_kw, const xo_obj_t *args) {
    xo_arg_check_num_sig(n_args, n_kw, XO_OBJ_FUN_MAKE_SIG(3, 3, false));
    return ((const xo_obj_fun_builtin_fixed_t *)self_in)->fun._3(args[0], args[1], args[2]);
}

static xo_obj_t fun_builtin_var_call(xo_obj_t self_in, size_t n_args, size_t n_kw, const xo_obj_t *args) {
    const xo_obj_fun_builtin_var_t *self = (const xo_obj_fun_builtin_var_t *)self_in;
    xo_arg_check_num_sig(n_args, n_kw, self->sig);
    // The signature's low bit selects the union member, so it must agree with the one the object
    // was defined with: the KW macro passes true and sets .kw, the VAR macros pass false and set
    // .var.
    if (self->sig & 1) {
        xo_map_t kw_args;
        // Keyword arguments follow the positional ones, so with n_args 2 the table starts at
        // args[2].
        xo_map_init_fixed_table(&kw_args, n_kw, args + n_args);
        return self->fun.kw(n_args, args, &kw_args);
    }
    return self->fun.var(n_args, args);
}

#define FUN_FLAGS (XO_TYPE_FLAG_METHOD_BINDS | XO_TYPE_FLAG_NATIVE_FUN)
XO_DEFINE_CONST_OBJ_TYPE(xo_type_fun_builtin_0, XO_QSTR_function, FUN_FLAGS, call, fun_builtin_0_call);
XO_DEFINE_CONST_OBJ_TYPE(xo_type_fun_builtin_1, XO_QSTR_function, FUN_FLAGS, call, fun_builtin_1_call);
XO_DEFINE_CONST_OBJ_TYPE(xo_type_fun_builtin_2, XO_QSTR_function, FUN_FLAGS, call, fun_builtin_2_call);
XO_DEFINE_CONST_OBJ_TYPE(xo_type_fun_builtin_3, XO_QSTR_function, FUN_FLAGS, call, fun_builtin_3_call);
XO_DEFINE_CONST_OBJ_TYPE(xo_type_fun_builtin_var, XO_QSTR_function, FUN_FLAGS, call, fun_builtin_var_call);

// ---- Checked methods ------------------------------------------------------------------------

static xo_obj_t checked_fun_call(xo_obj_t self_in, size_t n_args, size_t n_kw, const xo_obj_t *args) {
    const xo_obj_checked_fun_t *self = (const xo_obj_checked_fun_t *)self_in;
    // Types are compared by identity, so an instance of a subclass is refused too. A call without
    // arguments skips the test and is left to the wrapped function.
    if (n_args > 0 && xo_obj_get_type(args[0]) != self->type) {
        xo_raise_TypeError_varg(XO_ERROR_TEXT("%q must be of type %q, not %q"), XO_QSTR_self,
                                (qstr)self->type->name, (qstr)xo_obj_get_type(args[0])->name);
    }
    // The receiver stays in args[0], so the counts pass through unchanged.
    return xo_call_function_n_kw(self->fun, n_args, n_kw, args);
}

// Unlike the types above, this one omits XO_TYPE_FLAG_NATIVE_FUN: its record holds a type and a
// function object, not a C function pointer.
XO_DEFINE_CONST_OBJ_TYPE(xo_type_checked_fun, XO_QSTR_function, XO_TYPE_FLAG_METHOD_BINDS, call, checked_fun_call);

xo_obj_t xo_obj_new_checked_fun(const xo_obj_type_t *type, xo_obj_t fun) {
    xo_obj_checked_fun_t *o = xo_obj_malloc(xo_obj_checked_fun_t, &xo_type_checked_fun);
    o->type = type;
    o->fun = fun;
    return o;
}

// ---- Static and class method wrappers -------------------------------------------------------

XO_DEFINE_CONST_OBJ_TYPE(xo_type_staticmethod, XO_QSTR_staticmethod, 0,
                         make_new, xo_obj_static_class_method_make_new);
XO_DEFINE_CONST_OBJ_TYPE(xo_type_classmethod, XO_QSTR_classmethod, 0,
                         make_new, xo_obj_static_class_method_make_new);
