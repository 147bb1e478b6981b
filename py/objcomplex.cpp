// The complex type: construction, printing, the unary and binary operations, the read-only
// real and imag attributes, and the complex conversion of any number.
#include "py/objcomplex.h"

#include <cmath>

#include "py/argcheck.h"
#include "py/floatconv.h"
#include "py/objstr.h"
#include "py/parsenum.h"
#include "py/runtime.h"
#include "supervisor/shared/translate/translate.h"

// Implements complex numbers as pairs of floats that are not changed once built, so an operation
// makes a new object or hands back an existing one. Construction and the right operand of an
// operator both go through one conversion, which accepts a complex, a value convertible to float,
// or an object whose unary slot yields a complex. Operators are then reduced to their plain form
// and computed on four floats, with division and power in helpers of their own. Null stands for an
// operation that is not supported.
xo_obj_t xo_obj_new_complex(xo_float_t real, xo_float_t imag) {
    xo_obj_complex_t *o = xo_obj_malloc(xo_obj_complex_t, &xo_type_complex);
    o->real = real;
    o->imag = imag;
    return (xo_obj_t)o;
}

// The type is not checked here: callers must already know that the object is a complex.
void xo_obj_complex_get(xo_obj_t obj, xo_float_t *real, xo_float_t *imag) {
    const xo_obj_complex_t *o = (const xo_obj_complex_t *)obj;
    *real = o->real;
    *imag = o->imag;
}

// Tries the exact complex type first, then the float conversion, and the unary slot last. The
// outputs may be used only after a true result.
bool xo_obj_get_complex_maybe(xo_obj_t arg, xo_float_t *real, xo_float_t *imag) {
    if (xo_obj_type_is(arg, &xo_type_complex)) {
        xo_obj_complex_get(arg, real, imag);
        return true;
    }
    if (xo_obj_get_float_maybe(arg, real)) {
        *imag = 0.0f;
        return true;
    }
    // Objects with __complex__ answer the conversion through their unary_op slot.
    const xo_obj_type_t *type = xo_obj_get_type(arg);
    if (!xo_type_has_slot(type, unary_op)) {
        return false;
    }
    xo_obj_t converted = xo_type_get_slot(type, unary_op)(XO_UNARY_OP_COMPLEX_MAYBE, arg);
    // A null answer or an object of another type counts as not convertible; the caller decides
    // whether that is an error.
    if (converted == XO_OBJ_NULL || !xo_obj_type_is(converted, &xo_type_complex)) {
        return false;
    }
    xo_obj_complex_get(converted, real, imag);
    return true;
}

void xo_obj_get_complex(xo_obj_t arg, xo_float_t *real, xo_float_t *imag) {
    if (!xo_obj_get_complex_maybe(arg, real, imag)) {
        xo_raise_TypeError_varg(XO_ERROR_TEXT("can't convert %s to complex"), xo_obj_get_type_str(arg));
    }
}

// ---- Construction and printing --------------------------------------------------------------

static xo_obj_t complex_from_text(xo_obj_t text) {
    size_t len;
    // An interned string is a qstr value, not a string record, so its bytes must be fetched
    // another way.
    const char *s = xo_obj_is_qstr(text) ? (const char *)qstr_data(xo_obj_qstr_value(text), &len)
                                         : (const char *)xo_obj_str_get_data_no_check(text, &len);
    return xo_parse_num_decimal(s, len, true, true, nullptr);
}

static xo_obj_t complex_make_new(const xo_obj_type_t *type, size_t n_args, size_t n_kw,
                                 const xo_obj_t *args) {
    (void)type;
    xo_arg_check_num_sig(n_args, n_kw, XO_OBJ_FUN_MAKE_SIG(0, 2, false));
    if (n_args == 0) {
        return xo_obj_new_complex(0.0f, 0.0f);
    }
    if (n_args == 1) {
        if (xo_obj_is_qstr(args[0]) || xo_obj_type_is(args[0], &xo_type_str)) {
            return complex_from_text(args[0]);
        }
        // Sharing the argument is fine because its parts never change.
        if (xo_obj_type_is(args[0], &xo_type_complex)) {
            return args[0];
        }
        xo_float_t real, imag;
        xo_obj_get_complex(args[0], &real, &imag);
        return xo_obj_new_complex(real, imag);
    }
    // real + imag * 1j, part by part: a complex imag turns its imaginary part real.
    xo_float_t rr, ri, ir, ii;
    xo_obj_get_complex(args[0], &rr, &ri);
    xo_obj_get_complex(args[1], &ir, &ii);
    // For complex(1, 2j), ir is 0 and ii is 2, giving 1 - 2 = -1 for the real part and 0 + 0 = 0
    // for the imaginary part.
    return xo_obj_new_complex(rr - ii, ri + ir);
}

static void complex_print(const xo_print_t *print, xo_obj_t o, xo_print_kind_t kind) {
    (void)kind;
    xo_float_t real, imag;
    xo_obj_complex_get(o, &real, &imag);
    // Negative zero also compares equal to 0, so its sign is not printed. Only the imaginary part
    // appears, without parentheses.
    if (real == 0.0f) {
        xo_print_float(print, imag, 'g', 0, '\0', 0, 99);
        xo_print_str(print, "j");
        return;
    }
    xo_print_str(print, "(");
    xo_print_float(print, real, 'g', 0, '\0', 0, 99);
    // The forced sign doubles as the separator between the two parts.
    xo_print_float(print, imag, 'g', XO_PRINT_FLAG_SIGN, '\0', 0, 99);
    xo_print_str(print, "j)");
}

// ---- Operations --------------------------------------------------------------------------

static xo_float_t magnitude(xo_float_t a, xo_float_t b) {
    return sqrtf(a * a + b * b);
}

static xo_obj_t complex_unary_op(xo_unary_op_t op, xo_obj_t o) {
    xo_float_t real, imag;
    xo_obj_complex_get(o, &real, &imag);
    switch (op) {
        case XO_UNARY_OP_BOOL:
            return xo_obj_new_bool(real != 0.0f || imag != 0.0f);
        case XO_UNARY_OP_HASH:
            // Fractions are dropped before mixing: 1.5+2j and 1.2+2j both hash to 2 ^ 1 = 3, and
            // equality has to tell them apart.
            return XO_OBJ_NEW_SMALL_INT(xo_float_trunc_to_int32(imag) ^ xo_float_trunc_to_int32(real));
        case XO_UNARY_OP_POSITIVE:
        case XO_UNARY_OP_COMPLEX_MAYBE:
            return o;
        case XO_UNARY_OP_NEGATIVE:
            return xo_obj_new_complex(-real, -imag);
        case XO_UNARY_OP_ABS:
            return xo_obj_new_float(magnitude(real, imag));
        default:
            return XO_OBJ_NULL;
    }
}

// (a + bi) / (c + di) into [*re] and [*im].
static void complex_divide(xo_float_t a, xo_float_t b, xo_float_t c, xo_float_t d, xo_float_t *re,
                           xo_float_t *im) {
    // Must come first, since the branches below divide by c, by d or by the sum of their squares.
    if (c == 0.0f && d == 0.0f) {
        xo_raise_msg(&xo_type_ZeroDivisionError, XO_ERROR_TEXT("complex divide by zero"));
    }
    // A divisor with one zero part needs no squares, which could overflow or underflow. For (1+2j)
    // / 2j the second branch gives 2 / 2 = 1 and -1 / 2 = -0.5.
    if (d == 0.0f) {
        *re = a / c;
        *im = b / c;
    } else if (c == 0.0f) {
        *re = b / d;
        *im = -a / d;
    } else {
        // Multiplies by the reciprocal (c - di) / den. For (1+2j) / (1+1j), den is 2, cr 0.5 and
        // ci -0.5, so the result is 0.5 + 1 = 1.5 and -0.5 + 1 = 0.5.
        xo_float_t den = c * c + d * d;
        xo_float_t cr = c / den, ci = -d / den;
        *re = a * cr - b * ci;
        *im = a * ci + b * cr;
    }
}

// (a + bi) ** (c + di) into [*re] and [*im], by magnitude and angle.
static void complex_power(xo_float_t a, xo_float_t b, xo_float_t c, xo_float_t d, xo_float_t *re,
                          xo_float_t *im) {
    xo_float_t r = magnitude(a, b);
    // Zero has no logarithm, so it is settled before logf.
    if (r == 0.0f) {
        // Written as a negated comparison so that a NaN exponent raises too. What remains is 0 **
        // 0, which is 1, and 0 to a positive real power, which is 0.
        if (d != 0.0f || !(c >= 0.0f)) {
            xo_raise_msg(&xo_type_ZeroDivisionError, XO_ERROR_TEXT("0.0 to a complex power"));
        }
        *re = c == 0.0f ? 1.0f : 0.0f;
        *im = 0.0f;
        return;
    }
    xo_float_t ln_r = logf(r);
    xo_float_t theta = atan2f(b, a);
    // The exponent times ln_r + i * theta, split into its real part here and its imaginary part
    // below. For 1j ** 2, ln_r is 0 and theta is pi / 2, so mag is 1 and angle is pi: -1, up to
    // rounding in the imaginary part.
    xo_float_t mag = expf(c * ln_r - d * theta);
    xo_float_t angle = c * theta + d * ln_r;
    *re = mag * cosf(angle);
    *im = mag * sinf(angle);
}

// (a + bi) [op] (c + di) for a plain (not in-place, not reflected) operator.
static xo_obj_t complex_op(xo_binary_op_t op, xo_float_t a, xo_float_t b, xo_float_t c, xo_float_t d) {
    xo_float_t re, im;
    switch (op) {
        case XO_BINARY_OP_EQUAL:
            return xo_obj_new_bool(a == c && b == d);
        case XO_BINARY_OP_NOT_EQUAL:
            // The negation of equality, so a value with a NaN part is unequal even to itself.
            return xo_obj_new_bool(!(a == c && b == d));
        case XO_BINARY_OP_ADD:
            return xo_obj_new_complex(a + c, b + d);
        case XO_BINARY_OP_SUBTRACT:
            return xo_obj_new_complex(a - c, b - d);
        case XO_BINARY_OP_MULTIPLY:
            return xo_obj_new_complex(a * c - b * d, a * d + b * c);
        case XO_BINARY_OP_TRUE_DIVIDE:
            complex_divide(a, b, c, d, &re, &im);
            return xo_obj_new_complex(re, im);
        case XO_BINARY_OP_FLOOR_DIVIDE:
            xo_raise_TypeError(XO_ERROR_TEXT("can't truncate-divide a complex number"));
        case XO_BINARY_OP_POWER:
            complex_power(a, b, c, d, &re, &im);
            return xo_obj_new_complex(re, im);
        default:
            return XO_OBJ_NULL;
    }
}

// Taking the left operand as two floats lets a caller with a real left value pass 0 for the
// imaginary part.
xo_obj_t xo_obj_complex_binary_op(xo_binary_op_t op, xo_float_t lhs_real, xo_float_t lhs_imag,
                                  xo_obj_t rhs_in) {
    xo_float_t rhs_real, rhs_imag;
    if (!xo_obj_get_complex_maybe(rhs_in, &rhs_real, &rhs_imag)) {
        return XO_OBJ_NULL;
    }
    // The shift by a constant relies on the in-place, reflected and plain operators being listed
    // in the same order in the enum. Comparisons lie outside both ranges and pass through
    // unchanged.
    if (op >= XO_BINARY_OP_INPLACE_OR && op <= XO_BINARY_OP_INPLACE_POWER) {
        op = (xo_binary_op_t)(op + (XO_BINARY_OP_OR - XO_BINARY_OP_INPLACE_OR));
    } else if (op >= XO_BINARY_OP_REVERSE_OR && op <= XO_BINARY_OP_REVERSE_POWER) {
        op = (xo_binary_op_t)(op - (XO_BINARY_OP_REVERSE_OR - XO_BINARY_OP_OR));
        // The operands swap here: for a reflected subtract with 1+0j as lhs and 5 as rhs, the
        // result is 5 - 1 = 4.
        return complex_op(op, rhs_real, rhs_imag, lhs_real, lhs_imag);
    }
    return complex_op(op, lhs_real, lhs_imag, rhs_real, rhs_imag);
}

static xo_obj_t complex_binary_op(xo_binary_op_t op, xo_obj_t lhs, xo_obj_t rhs) {
    xo_float_t real, imag;
    xo_obj_complex_get(lhs, &real, &imag);
    return xo_obj_complex_binary_op(op, real, imag, rhs);
}

static void complex_attr(xo_obj_t self_in, qstr attr, xo_obj_t *dest) {
    if (dest[0] != XO_OBJ_NULL) {
        return;  // read only: store and delete fail
    }
    xo_float_t real, imag;
    xo_obj_complex_get(self_in, &real, &imag);
    // Each read creates a new float; for any other name dest[0] stays null.
    if (attr == XO_QSTR_real) {
        dest[0] = xo_obj_new_float(real);
    } else if (attr == XO_QSTR_imag) {
        dest[0] = xo_obj_new_float(imag);
    }
}

// The irreflexive flag matches NaN parts, which make a value differ from itself.
XO_DEFINE_CONST_OBJ_TYPE(xo_type_complex, XO_QSTR_complex,
                         XO_TYPE_FLAG_EQ_IRREFLEXIVE | XO_TYPE_FLAG_EQ_ANY_TYPE,
                         make_new, complex_make_new,
                         print, complex_print,
                         unary_op, complex_unary_op,
                         binary_op, complex_binary_op,
                         attr, complex_attr);
