// The float type: floats live in the handle (py/obj.h encodes them); these are the slots
// and the mixed-operand operation other number types call.
#pragma once

#include "py/obj.h"

// [lhs_val] [op] [rhs_in] for any right operand convertible to float; XO_OBJ_NULL when it
// is not, or when [op] is not supported.
xo_obj_t xo_obj_float_binary_op(xo_binary_op_t op, xo_float_t lhs_val, xo_obj_t rhs_in);

// Floor division of [*x] by [*y] (non-zero) in place: [*x] becomes the floored quotient and
// [*y] the modulo, which takes the sign of the divisor.
void xo_obj_float_divmod(xo_float_t *x, xo_float_t *y);
