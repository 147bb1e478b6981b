// The float type: construction, printing, the unary operations and the arithmetic with any
// number (floor division and modulo with the sign rules of floats).
#include "py/objfloat.h"

#include <cmath>

#include "py/argcheck.h"
#include "py/floatconv.h"
#include "py/formatfloat.h"
#include "py/objcomplex.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/parsenum.h"
#include "py/print.h"
#include "py/runtime.h"

// Builds floats from text, buffers and numbers, and gives them their operators. A binary operation
// unpacks the left value, converts the right operand, rewrites in-place and reflected operators to
// the plain one and computes the result in a single switch. Division, floor division and modulo
// test for a zero divisor first. An operand that cannot be converted, or an operator the switch
// lacks, gives XO_OBJ_NULL instead of an exception.
static xo_obj_t float_make_new(const xo_obj_type_t *type, size_t n_args, size_t n_kw,
                               const xo_obj_t *args) {
    (void)type;
    xo_arg_check_num_sig(n_args, n_kw, XO_OBJ_FUN_MAKE_SIG(0, 1, false));
    if (n_args == 0) {
        return xo_obj_new_float(0.0f);
    }
    if (xo_obj_is_qstr(args[0]) || xo_obj_is_str_or_bytes_type(xo_obj_get_type(args[0]))) {
        size_t len;
        const byte *text = xo_obj_str_get_data_no_check(args[0], &len);
        return xo_parse_num_decimal((const char *)text, len, false, false, nullptr);
    }
    xo_buffer_info_t bufinfo;
    if (xo_get_buffer(args[0], &bufinfo, XO_BUF_READ)) {
        return xo_parse_num_decimal((const char *)bufinfo.buf, bufinfo.len, false, false, nullptr);
    }
    if (xo_obj_is_float(args[0])) {
        return args[0];
    }
    return xo_obj_new_float(xo_obj_get_float(args[0]));
}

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
            // The sign bit is tested rather than f < 0, because -0.0 is not less than zero and
            // would otherwise keep its sign.
            return std::signbit(f) ? xo_obj_new_float(-f) : o;
        case XO_UNARY_OP_HASH:
            // Integral floats hash like the equal ints.
            return XO_OBJ_NEW_SMALL_INT(xo_float_trunc_to_int32(f));
        default:
            return XO_OBJ_NULL;
    }
}

void xo_obj_float_divmod(xo_float_t *x, xo_float_t *y) {
    xo_float_t a = *x, b = *y;
    // fmodf truncates, so its result has the sign of a and must be corrected. For -7 by 2, mod is
    // -1 and div is -3; the signs differ, so mod becomes 1 and div -4.
    xo_float_t mod = fmodf(a, b);
    xo_float_t div = (a - mod) / b;
    if (mod == 0.0f) {
        // An exact division still takes the divisor's sign: 6.0 by -3.0 leaves -0.0.
        mod = copysignf(0.0f, b);
    } else if (std::signbit(mod) != std::signbit(b)) {
        mod += b;
        div -= 1.0f;
    }
    xo_float_t quot;
    if (div != 0.0f) {
        quot = floorf(div);
        // The division above may have rounded: move the floor back to the nearer integer.
        if (div - quot > 0.5f) {
            // A div of 2.9999998 floors to 2 with a gap of almost 1, so the quotient is moved up
            // to 3.
            quot += 1.0f;
        }
    } else {
        // A zero quotient keeps the sign of the true one, so -0.0 by 2.0 gives -0.0.
        quot = copysignf(0.0f, a / b);
    }
    *x = quot;
    *y = mod;
}

// The modulo of [a] by the non-zero [b], with the sign of [b].
static xo_float_t float_modulo(xo_float_t a, xo_float_t b) {
    // Must follow the same sign rule as xo_obj_float_divmod, or % and divmod would disagree. For 5
    // by -3, fmodf gives 2, the signs differ, and 2 + -3 gives -1.
    xo_float_t mod = fmodf(a, b);
    if (mod == 0.0f) {
        return copysignf(0.0f, b);
    }
    return std::signbit(mod) != std::signbit(b) ? mod + b : mod;
}

static void check_divisor(xo_float_t b) {
    // The comparison also holds for -0.0. A NaN divisor passes and makes the result NaN.
    if (b == 0.0f) {
        xo_raise_ZeroDivisionError();
    }
}

static xo_obj_t float_power(xo_float_t a, xo_float_t b) {
    // Zero to a finite negative power is a division by zero, as in 0.0 ** -1.0. An exponent of
    // minus infinity is let through to powf, which returns infinity.
    if (a == 0.0f && b < 0.0f && std::isfinite(b)) {
        xo_raise_ZeroDivisionError();
    }
    // b differs from its floor only when it has a fraction or is NaN, hence the separate NaN test.
    // So -8.0 ** 0.5 turns complex, while -2.0 ** 3.0 goes to powf and gives -8.0.
    if (a < 0.0f && b != floorf(b) && !std::isnan(b)) {
        // A negative base with a fractional exponent has a complex result.
        return xo_obj_complex_binary_op(XO_BINARY_OP_POWER, a, 0.0f, xo_obj_new_float(b));
    }
    return xo_obj_new_float(powf(a, b));
}

// [a] [op] [b] for a plain (not in-place, not reflected) operator.
static xo_obj_t float_op(xo_binary_op_t op, xo_float_t a, xo_float_t b) {
    switch (op) {
        case XO_BINARY_OP_LESS:
            return xo_obj_new_bool(a < b);
        case XO_BINARY_OP_MORE:
            return xo_obj_new_bool(a > b);
        case XO_BINARY_OP_EQUAL:
            return xo_obj_new_bool(a == b);
        case XO_BINARY_OP_LESS_EQUAL:
            return xo_obj_new_bool(a <= b);
        case XO_BINARY_OP_MORE_EQUAL:
            return xo_obj_new_bool(a >= b);
        case XO_BINARY_OP_NOT_EQUAL:
            return xo_obj_new_bool(a != b);
        case XO_BINARY_OP_ADD:
            return xo_obj_new_float(a + b);
        case XO_BINARY_OP_SUBTRACT:
            return xo_obj_new_float(a - b);
        case XO_BINARY_OP_MULTIPLY:
            return xo_obj_new_float(a * b);
        case XO_BINARY_OP_TRUE_DIVIDE:
            check_divisor(b);
            return xo_obj_new_float(a / b);
        case XO_BINARY_OP_FLOOR_DIVIDE:
            check_divisor(b);
            // The call overwrites both operands; a now holds the quotient, and the modulo left in
            // b is dropped.
            xo_obj_float_divmod(&a, &b);
            return xo_obj_new_float(a);
        case XO_BINARY_OP_MODULO:
            check_divisor(b);
            return xo_obj_new_float(float_modulo(a, b));
        case XO_BINARY_OP_POWER:
            return float_power(a, b);
        case XO_BINARY_OP_DIVMOD: {
            check_divisor(b);
            xo_obj_float_divmod(&a, &b);
            // After the call a is the quotient and b the modulo, so -7.0 and 2.0 give the pair
            // (-4.0, 1.0).
            xo_obj_t pair[2] = {xo_obj_new_float(a), xo_obj_new_float(b)};
            return xo_obj_new_tuple(2, pair);
        }
        default:
            return XO_OBJ_NULL;
    }
}

xo_obj_t xo_obj_float_binary_op(xo_binary_op_t op, xo_float_t lhs_val, xo_obj_t rhs_in) {
    xo_float_t rhs_val;
    if (xo_obj_is_float(rhs_in)) {
        rhs_val = xo_obj_float_get(rhs_in);
    } else if (!xo_obj_get_float_maybe(rhs_in, &rhs_val)) {
        return XO_OBJ_NULL;
    }
    if (op >= XO_BINARY_OP_INPLACE_OR && op <= XO_BINARY_OP_INPLACE_POWER) {
        // Shifting by the distance between the two groups of operators works only while the plain,
        // in-place and reflected groups list their operators in the same order, from OR to POWER.
        op = (xo_binary_op_t)(op + (XO_BINARY_OP_OR - XO_BINARY_OP_INPLACE_OR));
    } else if (op >= XO_BINARY_OP_REVERSE_OR && op <= XO_BINARY_OP_REVERSE_POWER) {
        op = (xo_binary_op_t)(op - (XO_BINARY_OP_REVERSE_OR - XO_BINARY_OP_OR));
        // In a reflected call lhs_val is the operand written on the right, so the two are swapped
        // back: 10 - 2.5 arrives as a reflected subtract with lhs_val 2.5 and must compute 10 -
        // 2.5, which is 7.5.
        return float_op(op, rhs_val, lhs_val);
    }
    return float_op(op, lhs_val, rhs_val);
}

static xo_obj_t float_binary_op(xo_binary_op_t op, xo_obj_t lhs, xo_obj_t rhs) {
    return xo_obj_float_binary_op(op, xo_obj_float_get(lhs), rhs);
}

// NaN is not equal to itself, so equality of floats is flagged irreflexive: two identical handles
// do not prove equal values.
XO_DEFINE_CONST_OBJ_TYPE(xo_type_float, XO_QSTR_float,
                         XO_TYPE_FLAG_EQ_IRREFLEXIVE | XO_TYPE_FLAG_EQ_ANY_TYPE | XO_TYPE_FLAG_JSON,
                         make_new, float_make_new,
                         print, float_print,
                         unary_op, float_unary_op,
                         binary_op, float_binary_op);
