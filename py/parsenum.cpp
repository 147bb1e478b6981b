// Parsing integer text: the prefix rule, digits with underscores, and the switch to
// arbitrary precision when a machine word no longer holds the value.
#include "py/parsenum.h"

#include "py/lexer.h"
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
