// Parsing number text: integers (the prefix rule, digits with underscores, the switch to
// arbitrary precision when a machine word no longer holds the value) and decimal floats and
// complex numbers.
#include "py/parsenum.h"

#include <cmath>

#include "py/lexer.h"
#include "py/objcomplex.h"
#include "py/objexcept.h"
#include "py/objint.h"
#include "py/runtime.h"
#include "supervisor/shared/translate/translate.h"

static bool is_space(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// Returns the value of the digit character [c] (0-9, then letters of either case from
// 10), or 36 when it is none.
static int digit_value(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    c = (char)(c | 0x20);
    return c >= 'a' && c <= 'z' ? c - 'a' + 10 : 36;
}

size_t xo_parse_num_base(const char *str, size_t len, int *base) {
    if (len >= 2 && str[0] == '0') {
        char c = (char)(str[1] | 0x20);
        int prefixed = c == 'x' ? 16 : c == 'o' ? 8 : c == 'b' ? 2 : 0;
        if (prefixed != 0 && (*base == 0 || *base == prefixed)) {
            *base = prefixed;
            return 2;
        }
    }
    if (*base == 0) {
        *base = len >= 2 && str[0] == '0' ? 1 : 10;
    }
    return 0;
}

// Raises the ValueError of bad integer text, or for a literal its SyntaxError form.
[[noreturn]] static void raise_bad_integer(int base, struct _xo_lexer_t *lex) {
    xo_obj_t exc = xo_obj_new_exception_msg_varg(
        &xo_type_ValueError, XO_ERROR_TEXT("invalid syntax for integer with base %d"), base);
    if (lex != nullptr) {
        // The same exception object becomes a SyntaxError located at the literal.
        ((xo_obj_base_t *)exc)->type = &xo_type_SyntaxError;
        xo_obj_exception_add_traceback(exc, lex->source_name, lex->tok_line, XO_QSTRnull);
    }
    nlr_jump(exc);
}

xo_obj_t xo_parse_num_integer(const char *str, size_t len, int base, struct _xo_lexer_t *lex) {
    if (base != 0 && (base < 2 || base > 36)) {
        xo_raise_ValueError_varg(XO_ERROR_TEXT("%q must be %d-%d"), XO_QSTR_base, 2, 36);
    }
    const char *p = str, *end = str + len;
    while (p < end && is_space(*p)) {
        p++;
    }
    bool neg = false;
    if (p < end && (*p == '+' || *p == '-')) {
        neg = *p == '-';
        p++;
    }
    p += xo_parse_num_base(p, (size_t)(end - p), &base);
    // Base 1 accepts only the digit 0 (so "00" is 0 and "012" an error); it reports as 0.
    int digit_limit = base == 1 ? 1 : base;
    int reported_base = base == 1 ? 0 : base;

    const char *digits_start = p;
    xo_int_t value = 0;
    bool any_digit = false;
    xo_obj_t big = XO_OBJ_NULL;
    for (; p < end; p++) {
        if (*p == '_') {
            continue;
        }
        int d = digit_value(*p);
        if (d >= digit_limit) {
            break;
        }
        any_digit = true;
        // Past the small range (or a word overflow) the digits are read again from their
        // first character as a big integer, which continues where that stops.
        if (value > (XO_SMALL_INT_MAX - d) / digit_limit) {
            const char *big_start = digits_start;
            big = xo_obj_new_int_from_str_len(&big_start, (size_t)(end - digits_start), neg,
                                              (unsigned)digit_limit);
            p = big_start;
            break;
        }
        value = value * digit_limit + d;
    }
    if (!any_digit) {
        raise_bad_integer(reported_base, lex);
    }
    while (p < end && is_space(*p)) {
        p++;
    }
    if (p != end) {
        raise_bad_integer(reported_base, lex);
    }
    if (big != XO_OBJ_NULL) {
        return big;
    }
    return xo_obj_new_small_int(neg ? -value : value);
}

// ---- Decimal numbers -----------------------------------------------------------------------
// The significant digits gather into a 32-bit mantissa; the decimal exponent is applied at
// the end (see decimal_value).

// Gathering stops before a multiplication by 10 that could overflow 32 bits.
#define DECIMAL_MANTISSA_LIMIT (429496727u)
// Exponent digits stop accumulating beyond this, so the exponent stays within 32 bits.
#define DECIMAL_EXPONENT_LIMIT (107374180)
// Beyond these decimal exponents every 32-bit mantissa gives infinity or zero.
#define DECIMAL_EXP_INF (60)
#define DECIMAL_EXP_ZERO (-70)

// The digits of a decimal number as they are scanned.
typedef struct _decimal_t {
    uint32_t mantissa;
    int32_t exp10;       // value = mantissa * 10^exp10
    int32_t zeros_int;   // zeros held back, before the point
    int32_t zeros_frac;  // zeros held back, after the point
    bool any_digit;
} decimal_t;

// Takes one more digit [d] into [dec], [frac] when it stands after the point. A digit that
// no longer fits scales the value (before the point) or is dropped (after it).
static void decimal_push(decimal_t *dec, uint32_t d, bool frac) {
    if (dec->mantissa <= DECIMAL_MANTISSA_LIMIT) {
        dec->mantissa = dec->mantissa * 10 + d;
        dec->exp10 -= frac ? 1 : 0;
    } else if (!frac) {
        dec->exp10++;
    }
}

// Takes digit [d]: zeros wait until a non-zero digit shows they are significant.
static void decimal_digit(decimal_t *dec, uint32_t d, bool frac) {
    dec->any_digit = true;
    if (d == 0) {
        (frac ? dec->zeros_frac : dec->zeros_int)++;
        return;
    }
    for (; dec->zeros_int > 0; dec->zeros_int--) {
        decimal_push(dec, 0, false);
    }
    for (; dec->zeros_frac > 0; dec->zeros_frac--) {
        decimal_push(dec, 0, true);
    }
    decimal_push(dec, d, frac);
}

// The float of [mantissa] * 10^[exp10]. The power of ten is applied to a 64-bit copy of
// the mantissa kept normalised (bits shifted out are remembered in a sticky bit), so the one
// rounding to single precision happens at the end and printed texts read back exactly.
// The binary exponent goes through scalbnf, which stays correct where the result leaves
// the normal range (writing the exponent field directly would corrupt it). A huge exponent
// gives infinity or zero at once.
static xo_float_t decimal_value(uint32_t mantissa, int64_t exp10) {
    if (mantissa == 0 || exp10 < DECIMAL_EXP_ZERO) {
        return 0.0f;
    }
    if (exp10 > DECIMAL_EXP_INF) {
        return INFINITY;
    }
    uint64_t x = mantissa, sticky = 0;
    int bin_exp = 0;
    for (; exp10 > 0; exp10--) {
        while (x >= ((uint64_t)1 << 60)) {  // room for the multiplication by 10
            sticky |= x & 1;
            x >>= 1;
            bin_exp++;
        }
        x *= 10;
    }
    for (; exp10 < 0; exp10++) {
        while (x < ((uint64_t)1 << 63)) {  // keep every bit the division can give
            x <<= 1;
            bin_exp--;
        }
        sticky |= x % 10 != 0;
        x /= 10;
    }
    // At least 60 significant bits remain, so the sticky bit only breaks exact ties.
    return scalbnf((xo_float_t)(x | sticky), bin_exp);
}

// Whether the text at [p] starts with the letters [word] in any case.
static bool starts_with_word(const char *p, const char *end, const char *word) {
    for (; *word != '\0'; word++, p++) {
        if (p == end || (char)(*p | 0x20) != *word) {
            return false;
        }
    }
    return true;
}

// Scans the exponent digits after `e`; returns where they end, or null when there are none.
static const char *scan_exponent(const char *p, const char *end, int32_t *exp) {
    bool neg = false;
    if (p < end && (*p == '+' || *p == '-')) {
        neg = *p == '-';
        p++;
    }
    bool any = false;
    int32_t value = 0;
    for (; p < end && ((*p >= '0' && *p <= '9') || *p == '_'); p++) {
        if (*p == '_') {
            continue;
        }
        any = true;
        if (value <= DECIMAL_EXPONENT_LIMIT) {
            value = value * 10 + (*p - '0');
        }
    }
    *exp = neg ? -value : value;
    return any ? p : nullptr;
}

// Scans the digits, point and exponent of an unsigned number; returns where they end, or
// null when the text is not a number. [*any_digit] tells whether there was a digit at all.
static const char *scan_unsigned(const char *p, const char *end, xo_float_t *value, bool *any_digit) {
    decimal_t dec = {0, 0, 0, 0, false};
    bool frac = false;
    for (; p < end; p++) {
        if (*p >= '0' && *p <= '9') {
            decimal_digit(&dec, (uint32_t)(*p - '0'), frac);
        } else if (*p == '.' && !frac) {
            frac = true;
        } else if (*p != '_') {
            break;
        }
    }
    int32_t exp = 0;
    if (dec.any_digit && p < end && (*p | 0x20) == 'e') {
        p = scan_exponent(p + 1, end, &exp);
        if (p == nullptr) {
            return nullptr;
        }
    }
    *any_digit = dec.any_digit;
    // Zeros still held back before the point scale the value; those after it change nothing.
    *value = decimal_value(dec.mantissa, (int64_t)dec.exp10 + dec.zeros_int + exp);
    return p;
}

// Scans one signed real number: a special value or digits. A bare `j` (with [allow_imag])
// counts as the number 1. Returns where it ends, or null when the text is not a number.
static const char *scan_real(const char *p, const char *end, bool allow_imag, xo_float_t *value) {
    bool neg = false;
    if (p < end && (*p == '+' || *p == '-')) {
        neg = *p == '-';
        p++;
    }
    if (starts_with_word(p, end, "infinity")) {
        *value = INFINITY;
        p += 8;
    } else if (starts_with_word(p, end, "inf")) {
        *value = INFINITY;
        p += 3;
    } else if (starts_with_word(p, end, "nan")) {
        *value = NAN;
        p += 3;
    } else {
        bool any_digit;
        p = scan_unsigned(p, end, value, &any_digit);
        if (p == nullptr) {
            return nullptr;
        }
        if (!any_digit) {
            if (!allow_imag || p == end || (*p | 0x20) != 'j') {
                return nullptr;
            }
            *value = 1.0f;
        }
    }
    *value = neg ? -*value : *value;
    return p;
}

static bool at_j(const char *p, const char *end) {
    return p < end && (*p | 0x20) == 'j';
}

// Raises ValueError "invalid syntax for number", or for a literal its SyntaxError form.
[[noreturn]] static void raise_bad_decimal(struct _xo_lexer_t *lex) {
    xo_obj_t exc = xo_obj_new_exception_msg(&xo_type_ValueError, XO_ERROR_TEXT("invalid syntax for number"));
    if (lex != nullptr) {
        ((xo_obj_base_t *)exc)->type = &xo_type_SyntaxError;
        xo_obj_exception_add_traceback(exc, lex->source_name, lex->tok_line, XO_QSTRnull);
    }
    nlr_jump(exc);
}

xo_obj_t xo_parse_num_decimal(const char *str, size_t len, bool allow_imag, bool force_complex,
                              struct _xo_lexer_t *lex) {
    allow_imag = allow_imag || force_complex;
    const char *p = str, *end = str + len;
    while (p < end && is_space(*p)) {
        p++;
    }
    xo_float_t real = 0.0f, imag = 0.0f, value;
    bool is_imag = false;
    p = scan_real(p, end, allow_imag, &value);
    if (p != nullptr && allow_imag && at_j(p, end)) {
        imag = value;
        is_imag = true;
        p++;
    } else if (p != nullptr) {
        real = value;
        // A real part may be followed by a signed imaginary part.
        if (force_complex && p < end && (*p == '+' || *p == '-')) {
            p = scan_real(p, end, true, &imag);
            if (p == nullptr || !at_j(p, end)) {
                raise_bad_decimal(lex);
            }
            p++;
        }
    }
    if (p == nullptr) {
        raise_bad_decimal(lex);
    }
    while (p < end && is_space(*p)) {
        p++;
    }
    if (p != end) {
        raise_bad_decimal(lex);
    }
    if (force_complex || is_imag) {
        return xo_obj_new_complex(real, imag);
    }
    return xo_obj_new_float(real);
}
