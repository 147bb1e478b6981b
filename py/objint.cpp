// The int type over both representations: small ints in the handle and int objects holding
// an mpz_t, with their arithmetic, conversions and text.
#include "py/objint.h"

#include <cmath>
#include <cstring>

#include "py/argcheck.h"
#include "py/objfun_native.h"
#include "py/floatconv.h"
#include "py/objfloat.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/parsenum.h"
#include "py/runtime.h"
#include "supervisor/shared/translate/translate.h"

// ---- Making ints ---------------------------------------------------------------------

static xo_obj_int_t *int_new_zero(void) {
    xo_obj_int_t *o = xo_obj_malloc(xo_obj_int_t, &xo_type_int);
    mpz_init_zero(&o->mpz);
    return o;
}

// The int object [o] as a handle, or the small int it holds when that fits.
static xo_obj_t int_normalised(xo_obj_int_t *o) {
    xo_int_t value;
    if (mpz_as_int_checked(&o->mpz, &value) && xo_small_int_fits(value)) {
        return xo_obj_new_small_int(value);
    }
    return o;
}

xo_obj_t xo_obj_new_int(xo_int_t value) {
    if (xo_small_int_fits(value)) {
        return xo_obj_new_small_int(value);
    }
    xo_obj_int_t *o = int_new_zero();
    mpz_set_from_int(&o->mpz, value);
    return o;
}

xo_obj_t xo_obj_new_int_from_uint(xo_uint_t value) {
    if (xo_small_int_fits_unsigned(value)) {
        return xo_obj_new_small_int(value);
    }
    return xo_obj_new_int_from_ull(value);
}

xo_obj_t xo_obj_new_int_from_ll(long long value) {
    xo_obj_int_t *o = int_new_zero();
    mpz_set_from_ll(&o->mpz, value, true);
    return o;
}

xo_obj_t xo_obj_new_int_from_ull(unsigned long long value) {
    xo_obj_int_t *o = int_new_zero();
    mpz_set_from_ll(&o->mpz, (long long)value, false);
    return o;
}

xo_obj_t xo_obj_new_int_from_float(xo_float_t f) {
    if (std::isnan(f)) {
        xo_raise_ValueError_varg(XO_ERROR_TEXT("can't convert %s to int"), "NaN");
    }
    if (std::isinf(f)) {
        xo_raise_OverflowError_varg(XO_ERROR_TEXT("can't convert %s to int"), "inf");
    }
    if (std::fabs(f) < 1073741824.0f) {  // 2^30: inside the small range
        return xo_obj_new_small_int(xo_float_trunc_to_int32(f));
    }
    xo_obj_int_t *o = int_new_zero();
    mpz_set_from_float(&o->mpz, f);
    return o;
}

xo_obj_t xo_obj_new_int_from_str_len(const char **str, size_t len, bool neg, unsigned int base) {
    xo_obj_int_t *o = int_new_zero();
    size_t used = mpz_set_from_str(&o->mpz, *str, len, neg, base);
    *str += used;
    return o;
}

xo_obj_t xo_obj_int_from_bytes_impl(bool big_endian, size_t len, const byte *buf) {
    xo_obj_int_t *o = int_new_zero();
    mpz_set_from_bytes(&o->mpz, big_endian, len, buf);
    return int_normalised(o);
}

// The mpz_t of the int [o]: the object's own, or [small] filled from a small int (the
// caller's stack buffer [dig], so no heap is used).
static const mpz_t *int_as_mpz(xo_const_obj_t o, mpz_t *small, mpz_dig_t *dig) {
    if (xo_obj_is_small_int(o)) {
        mpz_init_fixed_from_int(small, dig, MPZ_NUM_DIG_FOR_INT, xo_obj_small_int_value(o));
        return small;
    }
    return &((const xo_obj_int_t *)o)->mpz;
}

bool xo_obj_int_to_bytes_impl(xo_obj_t self_in, bool big_endian, size_t len, byte *buf) {
    mpz_t small;
    mpz_dig_t dig[MPZ_NUM_DIG_FOR_INT];
    return mpz_as_bytes(int_as_mpz(self_in, &small, dig), big_endian, true, len, buf);
}

// ---- Reading ints --------------------------------------------------------------------

xo_int_t xo_obj_int_get_checked(xo_const_obj_t o) {
    if (xo_obj_is_small_int(o)) {
        return xo_obj_small_int_value(o);
    }
    xo_int_t value;
    if (!mpz_as_int_checked(&((const xo_obj_int_t *)o)->mpz, &value)) {
        xo_raise_msg(&xo_type_OverflowError,
                     XO_ERROR_TEXT("overflow converting long int to machine word"));
    }
    return value;
}

xo_int_t xo_obj_int_get_truncated(xo_const_obj_t o) {
    if (xo_obj_is_small_int(o)) {
        return xo_obj_small_int_value(o);
    }
    return mpz_as_int_truncated(&((const xo_obj_int_t *)o)->mpz);
}

int xo_obj_int_sign(xo_obj_t o) {
    if (xo_obj_is_small_int(o)) {
        xo_int_t v = xo_obj_small_int_value(o);
        return v < 0 ? -1 : v > 0 ? 1 : 0;
    }
    const mpz_t *z = &((const xo_obj_int_t *)o)->mpz;
    return mpz_is_zero(z) ? 0 : z->neg ? -1 : 1;
}

xo_float_t xo_obj_int_as_float_impl(xo_obj_t o) {
    if (xo_obj_is_small_int(o)) {
        return (xo_float_t)xo_obj_small_int_value(o);
    }
    return mpz_as_float(&((const xo_obj_int_t *)o)->mpz);
}

// ---- Text ----------------------------------------------------------------------------

// Digits per grouping character: 3 in base 10, 4 in other bases.
static size_t group_size(int base) {
    return base == 10 ? 3 : 4;
}

size_t xo_int_format_size(size_t num_bits, int base, const char *prefix, char comma) {
    int log2 = base >= 16 ? 4 : base >= 8 ? 3 : base >= 4 ? 2 : 1;
    size_t digits = num_bits / (size_t)log2 + 1;
    return digits + (comma ? digits / group_size(base) : 0) +
           (prefix != nullptr ? std::strlen(prefix) : 0) + 3;
}

// The text of the machine integer [v], built backwards from the end of [buf]: digits with
// their groups, the prefix, the sign. Returns the first character.
static char *small_int_text(char *buf, size_t buf_size, size_t *fmt_size, xo_int_t v, int base,
                            const char *prefix, char base_char, char comma) {
    char *end = buf + buf_size - 1;
    char *p = end;
    *p = '\0';
    uint32_t mag = v < 0 ? 0u - (uint32_t)v : (uint32_t)v;
    size_t n = 0;
    do {
        if (comma && n > 0 && n % group_size(base) == 0) {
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
    if (v < 0) {
        *--p = '-';
    }
    *fmt_size = (size_t)(end - p);
    return p;
}

char *xo_obj_int_formatted(char **buf, size_t *buf_size, size_t *fmt_size, xo_const_obj_t self_in,
                           int base, const char *prefix, char base_char, char comma) {
    if (xo_obj_is_small_int(self_in)) {
        size_t need = xo_int_format_size(32, base, prefix, comma);
        if (need > *buf_size) {
            *buf = m_new(char, need);
            *buf_size = need;
        }
        return small_int_text(*buf, *buf_size, fmt_size, xo_obj_small_int_value(self_in), base,
                              prefix, base_char, comma);
    }
    const mpz_t *z = &((const xo_obj_int_t *)self_in)->mpz;
    size_t need = mpz_as_str_size(z, base, prefix, comma);
    if (need > *buf_size) {
        *buf = m_new(char, need);
        *buf_size = need;
    }
    *fmt_size = mpz_as_str_inpl(z, base, prefix, base_char, comma, *buf);
    return *buf;
}

void xo_obj_int_print(const xo_print_t *print, xo_obj_t self_in, xo_print_kind_t kind) {
    (void)kind;
    // Most ints fit the stack buffer; a longer one gets a heap buffer, freed at once.
    char stack_buf[16];
    char *buf = stack_buf;
    size_t buf_size = sizeof stack_buf, fmt_size = 0;
    char *text = xo_obj_int_formatted(&buf, &buf_size, &fmt_size, self_in, 10, nullptr, 'a', 0);
    print->print_strn(print->data, text, fmt_size);
    if (buf != stack_buf) {
        m_del(char, buf, buf_size);
    }
}

// ---- Operators -----------------------------------------------------------------------

xo_obj_t xo_obj_int_unary_op(xo_unary_op_t op, xo_obj_t o) {
    if (xo_obj_is_small_int(o)) {
        xo_int_t v = xo_obj_small_int_value(o);
        switch (op) {
            case XO_UNARY_OP_BOOL:
                return xo_obj_new_bool(v != 0);
            case XO_UNARY_OP_HASH:
            case XO_UNARY_OP_POSITIVE:
            case XO_UNARY_OP_INT_MAYBE:
                return o;
            case XO_UNARY_OP_NEGATIVE:
                return xo_obj_new_int(-v);  // -(-2^30) leaves the small range
            case XO_UNARY_OP_INVERT:
                return xo_obj_new_small_int(~v);
            case XO_UNARY_OP_ABS:
                return xo_obj_new_int(v < 0 ? -v : v);
            case XO_UNARY_OP_FLOAT_MAYBE:
                return xo_obj_new_float((xo_float_t)v);
            default:
                return XO_OBJ_NULL;
        }
    }
    xo_obj_int_t *self = (xo_obj_int_t *)o;
    switch (op) {
        case XO_UNARY_OP_BOOL:
            return xo_obj_new_bool(!mpz_is_zero(&self->mpz));
        case XO_UNARY_OP_HASH:
            return xo_obj_new_small_int(mpz_hash(&self->mpz));
        case XO_UNARY_OP_POSITIVE:
        case XO_UNARY_OP_INT_MAYBE:
            return o;
        case XO_UNARY_OP_FLOAT_MAYBE:
            return xo_obj_new_float(mpz_as_float(&self->mpz));
        case XO_UNARY_OP_NEGATIVE: {
            xo_obj_int_t *r = int_new_zero();
            mpz_neg_inpl(&r->mpz, &self->mpz);
            return r;
        }
        case XO_UNARY_OP_INVERT: {
            xo_obj_int_t *r = int_new_zero();
            mpz_not_inpl(&r->mpz, &self->mpz);
            return r;
        }
        case XO_UNARY_OP_ABS: {
            if (!self->mpz.neg) {
                return o;
            }
            xo_obj_int_t *r = int_new_zero();
            mpz_abs_inpl(&r->mpz, &self->mpz);
            return r;
        }
        default:
            return XO_OBJ_NULL;
    }
}

// The operands of a binary operation as mpz_t, small ones in stack buffers.
struct int_operands {
    mpz_t lsmall, rsmall;
    mpz_dig_t ldig[MPZ_NUM_DIG_FOR_INT], rdig[MPZ_NUM_DIG_FOR_INT];
    const mpz_t *lhs, *rhs;
};

// [lhs] / [rhs] as a correctly rounded float: the magnitudes are scaled by a power of two
// so that the integer quotient has 27 or 28 significant bits, a remainder sets its lowest
// bit (so ties round right), and the quotient is converted once and scaled back.
// Converting both operands to float first would overflow to inf / inf for big operands.
static xo_obj_t int_true_divide(const mpz_t *lhs, const mpz_t *rhs) {
    if (mpz_is_zero(rhs)) {
        xo_raise_ZeroDivisionError();
    }
    if (mpz_is_zero(lhs)) {
        return xo_obj_new_float(rhs->neg ? -0.0f : 0.0f);
    }
    auto bit_length = [](const mpz_t *z) {
        size_t top = z->dig[z->len - 1], bits = 0;
        while (top != 0) {
            bits++;
            top >>= 1;
        }
        return (long long)((z->len - 1) * MPZ_DIG_SIZE + bits);
    };
    long long shift = 27 - (bit_length(lhs) - bit_length(rhs));
    mpz_t num, den, quo, rem;
    mpz_init_zero(&num);
    mpz_init_zero(&den);
    mpz_init_zero(&quo);
    mpz_init_zero(&rem);
    mpz_abs_inpl(&num, lhs);
    mpz_abs_inpl(&den, rhs);
    if (shift > 0) {
        mpz_shl_inpl(&num, &num, (size_t)shift);
    } else if (shift < 0) {
        mpz_shl_inpl(&den, &den, (size_t)-shift);
    }
    mpz_divmod_inpl(&quo, &rem, &num, &den);
    // The quotient has 27 or 28 bits by construction, so it always fits a word.
    xo_int_t q = mpz_as_int_truncated(&quo);
    if (!mpz_is_zero(&rem)) {
        q |= 1;
    }
    mpz_deinit(&num);
    mpz_deinit(&den);
    mpz_deinit(&quo);
    mpz_deinit(&rem);
    // A scale beyond the float range gives an infinity or zero; clamp before narrowing.
    int exponent = shift > 1000 ? 1000 : shift < -1000 ? -1000 : (int)shift;
    float result = std::ldexp((float)q, -exponent);
    return xo_obj_new_float(lhs->neg != rhs->neg ? -result : result);
}

// The comparison [op] of two ints, or XO_OBJ_NULL for other operators.
static xo_obj_t int_compare(xo_binary_op_t op, const mpz_t *lhs, const mpz_t *rhs) {
    int c = mpz_cmp(lhs, rhs);
    switch (op) {
        case XO_BINARY_OP_LESS:
            return xo_obj_new_bool(c < 0);
        case XO_BINARY_OP_MORE:
            return xo_obj_new_bool(c > 0);
        case XO_BINARY_OP_EQUAL:
            return xo_obj_new_bool(c == 0);
        case XO_BINARY_OP_LESS_EQUAL:
            return xo_obj_new_bool(c <= 0);
        case XO_BINARY_OP_MORE_EQUAL:
            return xo_obj_new_bool(c >= 0);
        case XO_BINARY_OP_NOT_EQUAL:
            return xo_obj_new_bool(c != 0);
        default:
            return XO_OBJ_NULL;
    }
}

// A right operand that is not an int: bools act as 0 and 1, sequences repeat themselves
// under multiplication; everything else is unsupported.
static xo_obj_t int_binary_op_extra(xo_binary_op_t op, xo_obj_t lhs, xo_obj_t rhs) {
    if (xo_obj_is_bool(rhs)) {
        return xo_binary_op(op, lhs, xo_obj_new_small_int(rhs == xo_const_true));
    }
    if (op == XO_BINARY_OP_MULTIPLY || op == XO_BINARY_OP_INPLACE_MULTIPLY) {
        if (xo_obj_is_str(rhs) || xo_obj_type_is(rhs, &xo_type_bytes) ||
            xo_obj_type_is(rhs, &xo_type_tuple) || xo_obj_type_is(rhs, &xo_type_list)) {
            return xo_binary_op(XO_BINARY_OP_MULTIPLY, rhs, lhs);
        }
    }
    return XO_OBJ_NULL;
}

// Whether [op] is one of the operators an int object result is computed for.
static bool is_arithmetic(xo_binary_op_t op) {
    return op >= XO_BINARY_OP_INPLACE_OR && op <= XO_BINARY_OP_DIVMOD;
}

// The plain form of an operator: in-place operators compute like their plain ones.
static xo_binary_op_t plain_op(xo_binary_op_t op) {
    if (op >= XO_BINARY_OP_INPLACE_OR && op <= XO_BINARY_OP_INPLACE_POWER) {
        return (xo_binary_op_t)(op + (XO_BINARY_OP_OR - XO_BINARY_OP_INPLACE_OR));
    }
    return op;
}

// Ints of at most three digits (|value| < 2^48) in a machine word pair: the values that a
// small-int operation overflows into, and whose arithmetic needs no digit loops.
#define NARROW_INT_DIGITS 3

// [o] (an int) in [*out] when it is small or narrow; false otherwise.
static inline bool int_as_narrow(xo_const_obj_t o, int64_t *out) {
    if (xo_obj_is_small_int(o)) {
        *out = xo_obj_small_int_value(o);
        return true;
    }
    const mpz_t *z = &((const xo_obj_int_t *)o)->mpz;
    if (z->len > NARROW_INT_DIGITS) {
        return false;
    }
    uint64_t mag = 0;
    for (size_t i = z->len; i-- > 0;) {
        mag = (mag << MPZ_DIG_SIZE) | z->dig[i];
    }
    *out = z->neg ? -(int64_t)mag : (int64_t)mag;
    return true;
}

// The operators int_narrow_op works out: comparisons and bit operations of narrow ints are
// not worth reading the operands twice.
static inline bool narrow_computes(xo_binary_op_t plain) {
    return plain == XO_BINARY_OP_ADD || plain == XO_BINARY_OP_SUBTRACT || plain == XO_BINARY_OP_MULTIPLY ||
           plain == XO_BINARY_OP_FLOOR_DIVIDE || plain == XO_BINARY_OP_MODULO;
}

// [plain] (one of narrow_computes) of two narrow ints worked out in 64 bits, with Python's
// flooring; null when the product does not fit or the divisor is 0 (the general path raises).
static xo_obj_t int_narrow_op(xo_binary_op_t plain, int64_t a, int64_t b) {
    int64_t r;
    switch (plain) {
        case XO_BINARY_OP_ADD:
            r = a + b;  // |a|, |b| < 2^48: no overflow
            break;
        case XO_BINARY_OP_SUBTRACT:
            r = a - b;
            break;
        case XO_BINARY_OP_MULTIPLY:
            if (__builtin_mul_overflow(a, b, &r)) {
                return XO_OBJ_NULL;
            }
            break;
        case XO_BINARY_OP_FLOOR_DIVIDE:
            if (b == 0) {
                return XO_OBJ_NULL;
            }
            r = a / b;
            if (a % b != 0 && (a < 0) != (b < 0)) {
                r--;
            }
            break;
        case XO_BINARY_OP_MODULO:
            if (b == 0) {
                return XO_OBJ_NULL;
            }
            r = a % b;
            if (r != 0 && (r < 0) != (b < 0)) {
                r += b;
            }
            break;
        default:
            return XO_OBJ_NULL;
    }
    if (r >= XO_SMALL_INT_MIN && r <= XO_SMALL_INT_MAX) {
        return xo_obj_new_small_int((xo_int_t)r);
    }
    return xo_obj_new_int_from_ll(r);
}

xo_obj_t xo_obj_int_binary_op(xo_binary_op_t op, xo_obj_t lhs_in, xo_obj_t rhs_in) {
    if (xo_obj_is_float(rhs_in)) {
        return xo_obj_float_binary_op(op, xo_obj_int_as_float_impl(lhs_in), rhs_in);
    }
    if (!xo_obj_is_int(rhs_in)) {
        return int_binary_op_extra(op, lhs_in, rhs_in);
    }
    xo_binary_op_t plain = plain_op(op);
    int64_t a, b;
    if (narrow_computes(plain) && int_as_narrow(lhs_in, &a) && int_as_narrow(rhs_in, &b)) {
        xo_obj_t res = int_narrow_op(plain, a, b);
        if (res != XO_OBJ_NULL) {
            return res;
        }
    }
    int_operands in;
    in.lhs = int_as_mpz(lhs_in, &in.lsmall, in.ldig);
    in.rhs = int_as_mpz(rhs_in, &in.rsmall, in.rdig);
    if (plain == XO_BINARY_OP_TRUE_DIVIDE) {
        return int_true_divide(in.lhs, in.rhs);
    }
    if (!is_arithmetic(op)) {
        return int_compare(op, in.lhs, in.rhs);
    }
    xo_obj_int_t *res = int_new_zero();
    mpz_t *dest = &res->mpz;
    switch (plain) {
        case XO_BINARY_OP_OR:
            mpz_or_inpl(dest, in.lhs, in.rhs);
            break;
        case XO_BINARY_OP_XOR:
            mpz_xor_inpl(dest, in.lhs, in.rhs);
            break;
        case XO_BINARY_OP_AND:
            mpz_and_inpl(dest, in.lhs, in.rhs);
            break;
        case XO_BINARY_OP_LSHIFT:
        case XO_BINARY_OP_RSHIFT: {
            xo_int_t count = xo_obj_int_get_checked(rhs_in);
            if (count < 0) {
                xo_raise_ValueError(XO_ERROR_TEXT("negative shift count"));
            }
            if (plain == XO_BINARY_OP_LSHIFT) {
                mpz_shl_inpl(dest, in.lhs, (size_t)count);
            } else {
                mpz_shr_inpl(dest, in.lhs, (size_t)count);
            }
            break;
        }
        case XO_BINARY_OP_ADD:
            mpz_add_inpl(dest, in.lhs, in.rhs);
            break;
        case XO_BINARY_OP_SUBTRACT:
            mpz_sub_inpl(dest, in.lhs, in.rhs);
            break;
        case XO_BINARY_OP_MULTIPLY:
            mpz_mul_inpl(dest, in.lhs, in.rhs);
            break;
        case XO_BINARY_OP_FLOOR_DIVIDE:
        case XO_BINARY_OP_MODULO: {
            if (mpz_is_zero(in.rhs)) {
                xo_raise_ZeroDivisionError();
            }
            if (plain == XO_BINARY_OP_FLOOR_DIVIDE) {
                mpz_floor_div_inpl(dest, in.lhs, in.rhs);
            } else {
                mpz_mod_inpl(dest, in.lhs, in.rhs);
            }
            break;
        }
        case XO_BINARY_OP_POWER:
            if (in.rhs->neg) {
                return xo_obj_float_binary_op(op, xo_obj_int_as_float_impl(lhs_in), rhs_in);
            }
            mpz_pow_inpl(dest, in.lhs, in.rhs);
            break;
        case XO_BINARY_OP_DIVMOD: {
            if (mpz_is_zero(in.rhs)) {
                xo_raise_ZeroDivisionError();
            }
            xo_obj_int_t *rem = int_new_zero();
            mpz_divmod_inpl(dest, &rem->mpz, in.lhs, in.rhs);
            // The two parts stay int objects, as they are.
            xo_obj_t parts[2] = {res, rem};
            return xo_obj_new_tuple(2, parts);
        }
        default:
            return XO_OBJ_NULL;
    }
    return int_normalised(res);
}

// ---- The type ------------------------------------------------------------------------

xo_obj_t xo_obj_int_make_new(const xo_obj_type_t *type, size_t n_args, size_t n_kw,
                             const xo_obj_t *args) {
    (void)type;
    xo_arg_check_num_sig(n_args, n_kw, XO_OBJ_FUN_MAKE_SIG(0, 2, false));
    if (n_args == 0) {
        return xo_obj_new_small_int(0);
    }
    if (n_args == 2) {
        // int(text, base): the text must be a str.
        if (!xo_obj_is_str(args[0])) {
            xo_raise_TypeError_int_conversion(args[0]);
        }
        size_t len;
        const byte *text = xo_obj_str_get_data_no_check(args[0], &len);
        return xo_parse_num_integer((const char *)text, len, xo_obj_get_int(args[1]), nullptr);
    }
    xo_obj_t converted = xo_unary_op(XO_UNARY_OP_INT_MAYBE, args[0]);
    if (converted != XO_OBJ_NULL) {
        return converted;
    }
    xo_buffer_info_t buffer;
    if (xo_get_buffer(args[0], &buffer, XO_BUF_READ)) {
        return xo_parse_num_integer((const char *)buffer.buf, buffer.len, 10, nullptr);
    }
    if (xo_obj_is_float(args[0])) {
        return xo_obj_new_int_from_float(xo_obj_float_get(args[0]));
    }
    xo_raise_TypeError_int_conversion(args[0]);
}

XO_DEFINE_CONST_OBJ_TYPE(xo_type_int, XO_QSTR_int, XO_TYPE_FLAG_JSON,
                         make_new, xo_obj_int_make_new,
                         print, xo_obj_int_print,
                         unary_op, xo_obj_int_unary_op,
                         binary_op, xo_obj_int_binary_op,
                         locals_dict, &xo_obj_int_locals_dict);
