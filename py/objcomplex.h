// The complex type: a heap record of two single-precision parts, its slots, and the
// mixed-operand operation other number types call.
#pragma once

#include "py/obj.h"

// A complex number. Immutable once returned.
typedef struct _xo_obj_complex_t {
    xo_obj_base_t base;
    xo_float_t real;
    xo_float_t imag;
} xo_obj_complex_t;

// A new complex number [real] + [imag]j. Raises MemoryError.
xo_obj_t xo_obj_new_complex(xo_float_t real, xo_float_t imag);

// The parts of the complex [obj] into [*real] and [*imag].
void xo_obj_complex_get(xo_obj_t obj, xo_float_t *real, xo_float_t *imag);

// ([lhs_real] + [lhs_imag]j) [op] [rhs_in] for any right operand convertible to complex
// (numbers and complex); XO_OBJ_NULL when it is not, or when [op] is not supported. A
// reflected operator computes [rhs_in] [op] lhs. Raises ZeroDivisionError "complex divide by
// zero" or "0.0 to a complex power", TypeError "can't truncate-divide a complex number".
xo_obj_t xo_obj_complex_binary_op(xo_binary_op_t op, xo_float_t lhs_real, xo_float_t lhs_imag,
                                  xo_obj_t rhs_in);
