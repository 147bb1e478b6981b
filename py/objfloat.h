// The float type: floats live in the handle (py/obj.h encodes them); these are the slots
// and the mixed-operand operation other number types call.
#pragma once

#include <cmath>

#include "py/obj.h"

// [lhs_val] [op] [rhs_in] for any right operand convertible to float; XO_OBJ_NULL when it
// is not, or when [op] is not supported.
xo_obj_t xo_obj_float_binary_op(xo_binary_op_t op, xo_float_t lhs_val, xo_obj_t rhs_in);

// Floor division of [*x] by [*y] (non-zero) in place: [*x] becomes the floored quotient and
// [*y] the modulo, which takes the sign of the divisor.
void xo_obj_float_divmod(xo_float_t *x, xo_float_t *y);

// [lhs] [op] [rhs] in one step for the common float operators (+ - * /, ** of a positive
// base, the orderings, and == != between two floats), in their plain and in-place forms,
// when one operand is a float and the other a float or a small int; XO_OBJ_NULL leaves
// everything else, including the division by zero and its ZeroDivisionError, to the
// general operation. The results equal those of xo_obj_float_binary_op.
static inline xo_obj_t xo_obj_float_binary_quick(unsigned op, xo_obj_t lhs, xo_obj_t rhs) {
    xo_float_t a, b;
    bool both_floats = false;
    if (xo_obj_is_float(lhs)) {
        a = xo_obj_float_get(lhs);
        if (xo_obj_is_float(rhs)) {
            b = xo_obj_float_get(rhs);
            both_floats = true;
        } else if (xo_obj_is_small_int(rhs)) {
            b = (xo_float_t)xo_obj_small_int_value(rhs);
        } else {
            return XO_OBJ_NULL;
        }
    } else if (xo_obj_is_small_int(lhs) && xo_obj_is_float(rhs)) {
        a = (xo_float_t)xo_obj_small_int_value(lhs);
        b = xo_obj_float_get(rhs);
    } else {
        return XO_OBJ_NULL;
    }
    switch (op) {
        case XO_BINARY_OP_ADD:
        case XO_BINARY_OP_INPLACE_ADD:
            return xo_obj_new_float(a + b);
        case XO_BINARY_OP_SUBTRACT:
        case XO_BINARY_OP_INPLACE_SUBTRACT:
            return xo_obj_new_float(a - b);
        case XO_BINARY_OP_MULTIPLY:
        case XO_BINARY_OP_INPLACE_MULTIPLY:
            return xo_obj_new_float(a * b);
        case XO_BINARY_OP_TRUE_DIVIDE:
        case XO_BINARY_OP_INPLACE_TRUE_DIVIDE:
            return b == 0.0f ? XO_OBJ_NULL : xo_obj_new_float(a / b);
        case XO_BINARY_OP_POWER:
        case XO_BINARY_OP_INPLACE_POWER:
            // A positive base has a real power and no division by zero.
            return a > 0.0f ? xo_obj_new_float(powf(a, b)) : XO_OBJ_NULL;
        case XO_BINARY_OP_LESS:
            return xo_obj_new_bool(a < b);
        case XO_BINARY_OP_MORE:
            return xo_obj_new_bool(a > b);
        case XO_BINARY_OP_LESS_EQUAL:
            return xo_obj_new_bool(a <= b);
        case XO_BINARY_OP_MORE_EQUAL:
            return xo_obj_new_bool(a >= b);
        // Equality with an int is decided by the int side's rules; only two floats here.
        case XO_BINARY_OP_EQUAL:
            return both_floats ? xo_obj_new_bool(a == b) : XO_OBJ_NULL;
        case XO_BINARY_OP_NOT_EQUAL:
            return both_floats ? xo_obj_new_bool(a != b) : XO_OBJ_NULL;
        default:
            return XO_OBJ_NULL;
    }
}
