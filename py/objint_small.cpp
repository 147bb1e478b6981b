// The int type over small ints: records, text, comparisons and the conversions the object
// model needs. Values outside the small range raise OverflowError "small int overflow"
// until arbitrary precision joins (int objects never exist yet).
#include <cstring>

#include "py/objexcept.h"
#include "py/objfloat.h"
#include "py/objint.h"
#include "py/runtime.h"
#include "supervisor/shared/translate/translate.h"

// Implements int for values that fit in the handle. Constructors check the range and raise through
// this helper, and the unary slot sends computed integers back through xo_obj_new_int, so a result
// that has left the range raises too. The binary slot compares integers and bools itself, hands
// float operands to the float type, and reports other operators as unsupported.
[[noreturn]] static void small_int_overflow() {
    xo_raise_msg(&xo_type_OverflowError, XO_ERROR_TEXT("small int overflow"));
}

xo_obj_t xo_obj_new_int(xo_int_t value) {
    // A 31-bit signed value runs from -2^30 to 2^30 - 1.
    if (!xo_small_int_fits(value)) {
        small_int_overflow();
    }
    return XO_OBJ_NEW_SMALL_INT(value);
}

xo_obj_t xo_obj_new_int_from_uint(xo_uint_t value) {
    // Tested as unsigned, because a cast to signed first would let 0xFFFFFFFF pass as -1.
    if (!xo_small_int_fits_unsigned(value)) {
        small_int_overflow();
    }
    return XO_OBJ_NEW_SMALL_INT(value);
}

// Int objects cannot be made yet, so these see only small ints.
xo_int_t xo_obj_int_get_checked(xo_const_obj_t o) {
    // No range check is needed: 31 bits always fit the machine word.
    return xo_obj_small_int_value(o);
}

xo_int_t xo_obj_int_get_truncated(xo_const_obj_t o) {
    return xo_obj_small_int_value(o);
}

int xo_obj_int_sign(xo_obj_t o) {
    xo_int_t v = xo_obj_small_int_value(o);
    return v < 0 ? -1 : v > 0 ? 1 : 0;
}

xo_float_t xo_obj_int_as_float_impl(xo_obj_t o) {
    return (xo_float_t)xo_obj_small_int_value(o);
}

size_t xo_int_format_size(size_t num_bits, int base, const char *prefix, char comma) {
    // Rounding the bits per digit down makes the digit count an upper bound. For 32 bits in base
    // 10 it is 32 / 3 + 1 = 11 digits, where 10 suffice. The final 3 covers the sign and the
    // terminator, with one byte to spare.
    int log2 = base >= 16 ? 4 : base >= 8 ? 3 : base >= 4 ? 2 : 1;
    size_t digits = num_bits / (size_t)log2 + 1;
    size_t group = base == 10 ? 3 : 4;
    return digits + (comma ? digits / group : 0) + (prefix != nullptr ? std::strlen(prefix) : 0) + 3;
}

char *xo_obj_int_formatted(char **buf, size_t *buf_size, size_t *fmt_size, xo_const_obj_t self_in,
                           int base, const char *prefix, char base_char, char comma) {
    xo_int_t v = xo_obj_is_small_int(self_in) ? xo_obj_small_int_value(self_in) : 0;
    size_t need = xo_int_format_size(32, base, prefix, comma);
    if (need > *buf_size) {
        *buf = m_new(char, need);
        *buf_size = need;
    }
    // Built backwards from the end: digits with their groups, the prefix, the sign.
    char *end = *buf + *buf_size - 1;
    char *p = end;
    *p = '\0';
    // Negating as unsigned avoids signed overflow; -5 becomes 5.
    uint32_t mag = v < 0 ? 0u - (uint32_t)v : (uint32_t)v;
    size_t group = base == 10 ? 3 : 4;
    size_t n = 0;
    // The body runs at least once, so 0 produces the digit "0".
    do {
        // The separator is written before the next digit, never ahead of the leading one: 1234567
        // in base 10 gives 1,234,567.
        if (comma && n > 0 && n % group == 0) {
            *--p = comma;
        }
        unsigned d = mag % (unsigned)base;
        *--p = (char)(d < 10 ? '0' + d : base_char + d - 10);
        mag /= (unsigned)base;
        n++;
    } while (mag != 0);
    if (prefix != nullptr) {
        size_t len = std::strlen(prefix);
        p -= len;
        std::memcpy(p, prefix, len);
    }
    // The sign goes in last so that it precedes the prefix, as in -0xff.
    if (v < 0) {
        *--p = '-';
    }
    *fmt_size = (size_t)(end - p);
    return p;
}

void xo_obj_int_print(const xo_print_t *print, xo_obj_t self_in, xo_print_kind_t kind) {
    (void)kind;
    xo_printf(print, "%d", (int)xo_obj_small_int_value(self_in));
}

xo_obj_t xo_obj_int_unary_op(xo_unary_op_t op, xo_obj_t o) {
    xo_int_t v = xo_obj_small_int_value(o);
    switch (op) {
        case XO_UNARY_OP_BOOL:
            return xo_obj_new_bool(v != 0);
        // A small int is its own hash, so equal values hash alike.
        case XO_UNARY_OP_HASH:
        case XO_UNARY_OP_POSITIVE:
        case XO_UNARY_OP_INT_MAYBE:
            return o;
        case XO_UNARY_OP_NEGATIVE:
            // Negating -2^30 gives 2^30, one past the range, so this raises OverflowError.
            return xo_obj_new_int(-v);
        case XO_UNARY_OP_INVERT:
            // Inverting cannot leave the range: ~(-2^30) is 2^30 - 1.
            return xo_obj_new_int(~v);
        case XO_UNARY_OP_ABS:
            return xo_obj_new_int(v < 0 ? -v : v);
        case XO_UNARY_OP_FLOAT_MAYBE:
            return xo_obj_new_float((xo_float_t)v);
        default:
            return XO_OBJ_NULL;
    }
}

// The comparison [op] of two machine integers, or XO_OBJ_NULL for other operators.
static xo_obj_t compare(xo_binary_op_t op, xo_int_t a, xo_int_t b) {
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
        default:
            return XO_OBJ_NULL;
    }
}

xo_obj_t xo_obj_int_binary_op(xo_binary_op_t op, xo_obj_t lhs, xo_obj_t rhs) {
    xo_int_t a = xo_obj_small_int_value(lhs);
    // The float type handles every operator here, so mixed arithmetic does not depend on compare
    // below.
    if (xo_obj_is_float(rhs)) {
        return xo_obj_float_binary_op(op, (xo_float_t)a, rhs);
    }
    xo_int_t b;
    if (xo_obj_is_small_int(rhs)) {
        b = xo_obj_small_int_value(rhs);
    } else if (xo_obj_is_bool(rhs)) {
        // True counts as 1 and False as 0, so 1 == True holds.
        b = rhs == xo_const_true;
    } else {
        return XO_OBJ_NULL;
    }
    return compare(op, a, b);
}

XO_DEFINE_CONST_OBJ_TYPE(xo_type_int, XO_QSTR_int, XO_TYPE_FLAG_JSON,
                         print, xo_obj_int_print,
                         unary_op, xo_obj_int_unary_op,
                         binary_op, xo_obj_int_binary_op);
