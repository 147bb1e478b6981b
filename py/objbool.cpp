// The bool type: True and False are immediates that behave as the ints 1 and 0.
#include "py/objexcept.h"
#include "py/objint.h"
#include "py/runtime.h"
#include "supervisor/shared/translate/translate.h"

static void bool_print(const xo_print_t *print, xo_obj_t o, xo_print_kind_t kind) {
    bool value = o == xo_const_true;
    if (kind == PRINT_JSON) {
        xo_print_str(print, value ? "true" : "false");
    } else {
        xo_print_str(print, value ? "True" : "False");
    }
}

// bool(), bool(x): no keywords, at most one positional argument.
static xo_obj_t bool_make_new(const xo_obj_type_t *type, size_t n_args, size_t n_kw,
                              const xo_obj_t *args) {
    (void)type;
    if (n_kw != 0) {
        xo_raise_TypeError(XO_ERROR_TEXT("function doesn't take keyword arguments"));
    }
    if (n_args > 1) {
        xo_raise_TypeError_varg(XO_ERROR_TEXT("function expected at most %d arguments, got %d"),
                                1, (int)n_args);
    }
    return n_args == 0 ? xo_const_false : xo_obj_new_bool(xo_obj_is_true(args[0]));
}

static xo_obj_t as_int(xo_obj_t o) {
    return XO_OBJ_NEW_SMALL_INT(o == xo_const_true ? 1 : 0);
}

static xo_obj_t bool_unary_op(xo_unary_op_t op, xo_obj_t o) {
    if (op == XO_UNARY_OP_LEN) {
        return XO_OBJ_NULL;
    }
    return xo_obj_int_unary_op(op, as_int(o));
}

// The operation of the int 0 or 1: True + True is 2 and True == 1 holds.
static xo_obj_t bool_binary_op(xo_binary_op_t op, xo_obj_t lhs, xo_obj_t rhs) {
    return xo_obj_int_binary_op(op, as_int(lhs), rhs);
}

XO_DEFINE_CONST_OBJ_TYPE(xo_type_bool, XO_QSTR_bool, XO_TYPE_FLAG_EQ_ANY_TYPE | XO_TYPE_FLAG_JSON,
                         make_new, bool_make_new,
                         print, bool_print,
                         unary_op, bool_unary_op,
                         binary_op, bool_binary_op,
                         parent, &xo_type_int);
