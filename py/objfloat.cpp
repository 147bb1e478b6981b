// The float type: printing, the unary operations and comparisons with any number.
#include "py/objfloat.h"

#include <cmath>

#include "py/floatconv.h"
#include "py/formatfloat.h"
#include "py/print.h"

static void float_print(const xo_print_t *print, xo_obj_t o, xo_print_kind_t kind) {
    (void)kind;
    // The shortest text that reads back, always with a decimal point or an exponent.
    xo_print_float(print, xo_obj_float_get(o), 'g', XO_PRINT_FLAG_DECIMAL_POINT, '\0', 0, 99);
}

static xo_obj_t float_unary_op(xo_unary_op_t op, xo_obj_t o) {
    xo_float_t f = xo_obj_float_get(o);
    switch (op) {
        case XO_UNARY_OP_BOOL:
            return xo_obj_new_bool(f != 0.0f);  // NaN is true
        case XO_UNARY_OP_POSITIVE:
        case XO_UNARY_OP_FLOAT_MAYBE:
            return o;
        case XO_UNARY_OP_NEGATIVE:
            return xo_obj_new_float(-f);
        case XO_UNARY_OP_ABS:
            return std::signbit(f) ? xo_obj_new_float(-f) : o;
        case XO_UNARY_OP_HASH:
            // Integral floats hash like the equal ints.
            return XO_OBJ_NEW_SMALL_INT(xo_float_trunc_to_int32(f));
        default:
            return XO_OBJ_NULL;
    }
}

xo_obj_t xo_obj_float_binary_op(xo_binary_op_t op, xo_float_t lhs_val, xo_obj_t rhs_in) {
    xo_float_t rhs_val;
    if (!xo_obj_get_float_maybe(rhs_in, &rhs_val)) {
        return XO_OBJ_NULL;
    }
    switch (op) {
        case XO_BINARY_OP_LESS:
            return xo_obj_new_bool(lhs_val < rhs_val);
        case XO_BINARY_OP_MORE:
            return xo_obj_new_bool(lhs_val > rhs_val);
        case XO_BINARY_OP_EQUAL:
            return xo_obj_new_bool(lhs_val == rhs_val);
        case XO_BINARY_OP_LESS_EQUAL:
            return xo_obj_new_bool(lhs_val <= rhs_val);
        case XO_BINARY_OP_MORE_EQUAL:
            return xo_obj_new_bool(lhs_val >= rhs_val);
        case XO_BINARY_OP_NOT_EQUAL:
            return xo_obj_new_bool(lhs_val != rhs_val);
        default:
            return XO_OBJ_NULL;
    }
}

static xo_obj_t float_binary_op(xo_binary_op_t op, xo_obj_t lhs, xo_obj_t rhs) {
    return xo_obj_float_binary_op(op, xo_obj_float_get(lhs), rhs);
}

XO_DEFINE_CONST_OBJ_TYPE(xo_type_float, XO_QSTR_float,
                         XO_TYPE_FLAG_EQ_IRREFLEXIVE | XO_TYPE_FLAG_EQ_ANY_TYPE | XO_TYPE_FLAG_JSON,
                         print, float_print,
                         unary_op, float_unary_op,
                         binary_op, float_binary_op);
