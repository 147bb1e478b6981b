// The two formatting languages of str and bytes: the % operator and str.format with its
// format-specification mini-language.
#include <cstring>

#include "py/formatfloat.h"
#include "py/map.h"
#include "py/objdict.h"
#include "py/objint.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/runtime.h"
#include "py/stackctrl.h"
#include "py/unicode.h"
#include "supervisor/shared/translate/translate.h"

// ---- Shared pieces --------------------------------------------------------------------------

// The text being formatted. Bytes gather in a buffer inside the record (on the caller's
// stack) and move to the heap only when they outgrow it, so that a short result costs no
// allocation before the string itself is made. Plain storage: a jump may leave its frame.
typedef struct {
    char *buf;  // [local], or a heap block of [alloc] bytes (text only, never scanned)
    size_t len;
    size_t alloc;
    char local[160];
} text_out_t;

static void out_init(text_out_t *out) {
    out->buf = out->local;
    out->len = 0;
    out->alloc = sizeof(out->local);
}

// Makes room for [n] more bytes.
static void out_grow(text_out_t *out, size_t n) {
    size_t need = xo_size_add(out->len, n);
    size_t alloc = xo_size_add(need, need / 2);
    if (out->buf == out->local) {
        char *heap = (char *)m_malloc_without_collect(alloc);
        std::memcpy(heap, out->local, out->len);
        out->buf = heap;
    } else {
        out->buf = (char *)m_realloc(out->buf, alloc);
    }
    out->alloc = alloc;
}

static void out_add(text_out_t *out, const char *data, size_t n) {
    if (n > out->alloc - out->len) {
        out_grow(out, n);
    }
    std::memcpy(out->buf + out->len, data, n);
    out->len += n;
}

static void out_byte(text_out_t *out, byte b) {
    if (out->len == out->alloc) {
        out_grow(out, 1);
    }
    out->buf[out->len++] = (char)b;
}

static void out_sink(void *data, const char *str, size_t len) {
    out_add((text_out_t *)data, str, len);
}

// A print sink appending to [out].
static xo_print_t sink_of(text_out_t *out) {
    return {out, out_sink};
}

// The decimal text of the machine integer [v], built backwards from the end of [digits];
// returns its first character and sets [*n] to its length.
static const char *small_int_digits(char (&digits)[12], xo_int_t v, size_t *n) {
    char *p = digits + sizeof(digits);
    uint32_t mag = v < 0 ? 0u - (uint32_t)v : (uint32_t)v;
    do {
        *--p = (char)('0' + mag % 10);
        mag /= 10;
    } while (mag != 0);
    if (v < 0) {
        *--p = '-';
    }
    *n = (size_t)(digits + sizeof(digits) - p);
    return p;
}

// Appends the decimal text of the machine integer [v].
static void out_small_int(text_out_t *out, xo_int_t v) {
    char digits[12];
    size_t n;
    const char *p = small_int_digits(digits, v, &n);
    out_add(out, p, n);
}

// Appends [arg] printed with [kind]: a str or small int directly, anything else through
// its print slot.
static void out_obj(text_out_t *out, xo_obj_t arg, xo_print_kind_t kind) {
    if (kind == PRINT_STR && xo_obj_is_str(arg)) {
        size_t len;
        const byte *data = xo_obj_str_get_data_no_check(arg, &len);
        out_add(out, (const char *)data, len);
    } else if (xo_obj_is_small_int(arg)) {
        out_small_int(out, xo_obj_small_int_value(arg));
    } else {
        xo_print_t print = sink_of(out);
        xo_obj_print_helper(&print, arg, kind);
    }
}

// Reads the decimal digits at [*p] (before [end]) into [*value]; false when the number would
// not fit an int (so '{:99999999999}' is refused instead of wrapping).
static bool read_decimal(const byte **p, const byte *end, int *value) {
    int v = 0;
    while (*p < end && unichar_isdigit(**p)) {
        int d = **p - '0';
        if (v > (INT32_MAX - d) / 10) {
            return false;
        }
        v = v * 10 + d;
        (*p)++;
    }
    *value = v;
    return true;
}

// The byte length of the first [prec] characters (str) or bytes of [data]: a cut never
// splits a character.
static size_t cut_len(bool is_str, const byte *data, size_t len, int prec) {
    if (prec < 0) {
        return len;
    }
    if (!is_str) {
        return (size_t)prec < len ? (size_t)prec : len;
    }
    const byte *p = data;
    const byte *end = data + len;
    for (int i = 0; i < prec && p < end; i++) {
        p = utf8_next_char(p);
    }
    return (size_t)(p - data);
}

// Prints [f] as a float field. The precision is clamped to XO_FLOAT_FORMAT_MAX_PREC for
// every format so that the text always fits the local buffer.
static void print_float_field(const xo_print_t *print, xo_float_t f, char fmt, unsigned flags,
                              char fill, int width, int prec) {
    char buf[XO_FLOAT_FORMAT_MAX_PREC + 16];
    if (prec > XO_FLOAT_FORMAT_MAX_PREC) {
        prec = XO_FLOAT_FORMAT_MAX_PREC;
    }
    char sign = (flags & XO_PRINT_FLAG_SIGN) ? '+' : (flags & XO_PRINT_FLAG_SPACE_SIGN) ? ' ' : '\0';
    int len = xo_format_float(f, buf, sizeof(buf) - 1, fmt, prec, sign);
    if (flags & XO_PRINT_FLAG_PERCENT) {
        buf[len++] = '%';
        buf[len] = '\0';
    }
    const char *s = buf;
    if ((flags & XO_PRINT_FLAG_PAD_AFTER_SIGN) && (*s == '-' || *s == '+' || *s == ' ')) {
        xo_print_strn(print, s, 1, 0, ' ', 0);
        s++;
        len--;
        width--;
    }
    xo_print_strn(print, s, (size_t)len, flags, fill, width);
}

// Writes the character of code point [c] (str) or the byte [c] & 0xFF (bytes), padded.
static void print_char_field(const xo_print_t *print, bool is_str, xo_int_t c, unsigned flags,
                             char fill, int width) {
    byte enc[4];
    size_t n;
    if (is_str) {
        if (c < 0 || c >= 0x110000) {
            xo_raise_ValueError_varg(XO_ERROR_TEXT("%%c arg not in range(0x110000)"));
        }
        n = utf8_encode((unichar)c, enc);
    } else {
        enc[0] = (byte)c;
        n = 1;
    }
    xo_print_strn(print, (const char *)enc, n, flags, fill, width);
}

static bool is_int_like(xo_obj_t o) {
    return xo_obj_is_bool(o) || xo_obj_is_int(o);
}

static xo_obj_t as_int(xo_obj_t o) {
    return xo_obj_is_bool(o) ? XO_OBJ_NEW_SMALL_INT(o == xo_const_true) : o;
}

// The finished text of a formatting run as the pattern's type: a new object (a formatted
// text is seldom an interned name, so no look-up is made for one).
static xo_obj_t finish(const xo_obj_type_t *type, text_out_t *out) {
    xo_obj_t o;
    if (type == &xo_type_str) {
        if (!utf8_check((const byte *)out->buf, out->len)) {
            xo_raise_msg(&xo_type_UnicodeError, nullptr);
        }
        o = xo_obj_new_str_copy(type, (const byte *)out->buf, out->len);
    } else {
        o = xo_obj_new_str_of_type(type, (const byte *)out->buf, out->len);
    }
    if (out->buf != out->local) {
        m_free(out->buf);
    }
    return o;
}

// ---- % formatting ---------------------------------------------------------------------------

[[noreturn]] static void raise_incomplete() {
    xo_raise_ValueError(XO_ERROR_TEXT("incomplete format"));
}

[[noreturn]] static void raise_needs_more() {
    xo_raise_TypeError(XO_ERROR_TEXT("format string needs more arguments"));
}

// The state of one % formatting run.
typedef struct {
    const byte *start;  // the pattern
    const byte *end;
    bool is_str;
    size_t n_args;
    const xo_obj_t *args;
    xo_obj_t dict;      // the mapping argument, or null
    size_t arg_i;
} modulo_state_t;

static xo_obj_t next_arg(modulo_state_t *st) {
    if (st->arg_i >= st->n_args) {
        raise_needs_more();
    }
    return st->args[st->arg_i++];
}

// A width or precision: '*' (the next argument) or digits.
static int modulo_number(modulo_state_t *st, const byte **p) {
    if (**p == '*') {
        (*p)++;
        return (int)xo_obj_get_int(next_arg(st));
    }
    int v;
    if (!read_decimal(p, st->end, &v)) {
        xo_raise_ValueError(XO_ERROR_TEXT("invalid format specifier"));
    }
    return v;
}

// The argument named by "(key)" at [*p].
static xo_obj_t modulo_key(modulo_state_t *st, const byte **p) {
    if (st->dict == XO_OBJ_NULL) {
        xo_raise_TypeError(XO_ERROR_TEXT("format needs a dict"));
    }
    const byte *key = *p + 1;
    const byte *close = (const byte *)std::memchr(key, ')', (size_t)(st->end - key));
    if (close == nullptr) {
        xo_raise_ValueError(XO_ERROR_TEXT("incomplete format key"));
    }
    *p = close + 1;
    st->arg_i = 1;
    xo_obj_t k = xo_obj_new_qstr(qstr_from_strn((const char *)key, (size_t)(close - key)));
    return xo_obj_dict_get(st->dict, k);
}

// Prints [arg] with [kind] (raw for bytes in a bytes pattern), cut to [prec], padded.
static void modulo_text(const xo_print_t *print, modulo_state_t *st, xo_obj_t arg,
                        xo_print_kind_t kind, unsigned flags, int width, int prec) {
    if (!st->is_str && kind == PRINT_STR && xo_obj_type_is(arg, &xo_type_bytes)) {
        kind = PRINT_RAW;
    }
    if (kind == PRINT_STR && xo_obj_is_str(arg)) {
        // A str is its own text: no copy to measure and cut.
        size_t len;
        const byte *data = xo_obj_str_get_data_no_check(arg, &len);
        xo_print_strn(print, (const char *)data, cut_len(st->is_str, data, len, prec), flags, ' ',
                      width);
        return;
    }
    vstr_t text;
    xo_print_t tp;
    vstr_init_print(&text, 16, &tp);
    xo_obj_print_helper(&tp, arg, kind);
    size_t n = cut_len(st->is_str, (const byte *)text.buf, text.len, prec);
    xo_print_strn(print, text.buf, n, flags, ' ', width);
    vstr_clear(&text);
}

static void modulo_char(const xo_print_t *print, modulo_state_t *st, xo_obj_t arg,
                        unsigned flags, int width) {
    if (is_int_like(arg)) {
        xo_int_t c = xo_obj_get_int(as_int(arg));
        print_char_field(print, st->is_str, st->is_str ? c : (c & 0xFF), flags, ' ', width);
        return;
    }
    size_t len;
    if (xo_obj_is_str(arg) || xo_obj_type_is(arg, &xo_type_bytes)) {
        const byte *d = xo_obj_str_get_data_no_check(arg, &len);
        // One character of a str (whatever its byte length), one byte of a bytes.
        size_t one = len == 0 ? 0 : xo_obj_is_str(arg) ? utf8_seq_len(d[0]) : 1;
        if (len != 0 && one == len) {
            xo_print_strn(print, (const char *)d, len, flags, ' ', width);
            return;
        }
    }
    xo_raise_TypeError_varg(XO_ERROR_TEXT("%%c needs int or char"));
}

// %d of the machine integer [arg] with no flag but zero fill, no precision: the digits
// padded with spaces, or the sign and then the zero-filled digits, as xo_print_xo_int prints
// them, without its general machinery. False when [arg] or the directive is not so simple.
static bool modulo_small_int(const xo_print_t *print, xo_obj_t arg, unsigned flags, char fill,
                             int width, int prec) {
    if (!xo_obj_is_small_int(arg) || prec >= 0 || (flags & ~XO_PRINT_FLAG_PAD_AFTER_SIGN) != 0) {
        return false;
    }
    xo_int_t v = xo_obj_small_int_value(arg);
    char digits[12];
    size_t n;
    const char *p = small_int_digits(digits, v, &n);
    if (!(flags & XO_PRINT_FLAG_PAD_AFTER_SIGN)) {
        xo_print_strn(print, p, n, 0, fill, width);
        return true;
    }
    size_t head = v < 0 ? 1 : 0;
    if (head != 0) {
        print->print_strn(print->data, p, head);
    }
    xo_print_strn(print, p + head, n - head, flags, fill, width - (int)head);
    return true;
}

// One conversion [conv] of [arg] (the pattern byte at [at]).
static void modulo_convert(const xo_print_t *print, modulo_state_t *st, const byte *at,
                           xo_obj_t arg, unsigned flags, char fill, int width, int prec) {
    char conv = (char)*at;
    switch (conv) {
        case 'c':
            modulo_char(print, st, arg, flags, width);
            return;
        case 'd':
        case 'i':
        case 'u':
            if (xo_obj_is_float(arg)) {
                arg = xo_obj_new_int_from_float(xo_obj_float_get(arg));
            }
            arg = as_int(arg);
            if (!modulo_small_int(print, arg, flags, fill, width, prec)) {
                xo_print_xo_int(print, arg, 10, 'a', flags, fill, width, prec);
            }
            return;
        case 'e':
        case 'E':
        case 'f':
        case 'F':
        case 'g':
        case 'G':
            print_float_field(print, xo_obj_get_float(arg), conv, flags, fill, width, prec);
            return;
        case 'o':
            xo_print_xo_int(print, as_int(arg), 8, 'a', flags | XO_PRINT_FLAG_OCTAL_LETTER, fill,
                            width, prec);
            return;
        case 'x':
        case 'X':
            xo_print_xo_int(print, as_int(arg), 16, conv - ('x' - 'a'), flags, fill, width, prec);
            return;
        case 'r':
        case 's':
            modulo_text(print, st, arg, conv == 'r' ? PRINT_REPR : PRINT_STR, flags, width, prec);
            return;
        default:
            xo_raise_ValueError_varg(
                XO_ERROR_TEXT("unsupported format character '%c' (0x%x) at index %d"), conv,
                (unsigned)(byte)conv, (int)(at - st->start));
    }
}

// One directive starting after its '%' at [p]; returns the position after it.
static const byte *modulo_directive(const xo_print_t *print, modulo_state_t *st, const byte *p) {
    xo_obj_t arg = XO_OBJ_NULL;
    if (*p == '(') {
        arg = modulo_key(st, &p);
    }
    unsigned flags = 0;
    char fill = ' ';
    for (; p < st->end; p++) {
        if (*p == '-') {
            flags |= XO_PRINT_FLAG_LEFT;
        } else if (*p == '+') {
            flags |= XO_PRINT_FLAG_SIGN;
        } else if (*p == ' ') {
            flags |= XO_PRINT_FLAG_SPACE_SIGN;
        } else if (*p == '#') {
            flags |= XO_PRINT_FLAG_PREFIX;
        } else if (*p == '0') {
            flags |= XO_PRINT_FLAG_PAD_AFTER_SIGN;
            fill = '0';
        } else {
            break;
        }
    }
    if (p >= st->end) {
        raise_incomplete();
    }
    if (flags & XO_PRINT_FLAG_LEFT) {
        // Left adjustment overrides zero fill: the padding goes after the text as spaces.
        flags &= ~XO_PRINT_FLAG_PAD_AFTER_SIGN;
        fill = ' ';
    }
    int width = modulo_number(st, &p);
    if (p >= st->end) {
        raise_incomplete();
    }
    int prec = -1;
    if (*p == '.') {
        p++;
        if (p >= st->end) {
            raise_incomplete();
        }
        prec = modulo_number(st, &p);
        if (p >= st->end) {
            raise_incomplete();
        }
    }
    if (arg == XO_OBJ_NULL) {
        arg = next_arg(st);
    }
    modulo_convert(print, st, p, arg, flags, fill, width, prec);
    return p + 1;
}

xo_obj_t xo_obj_str_modulo_format(xo_obj_t pattern, xo_obj_t args_in) {
    const xo_obj_type_t *type = xo_obj_is_str(pattern) ? &xo_type_str : xo_obj_get_type(pattern);
    size_t len;
    modulo_state_t st;
    st.start = xo_obj_str_get_data_no_check(pattern, &len);
    st.end = st.start + len;
    st.is_str = type == &xo_type_str;
    st.dict = XO_OBJ_NULL;
    st.arg_i = 0;
    if (xo_obj_type_is(args_in, &xo_type_tuple)) {
        xo_obj_t *items;
        xo_obj_tuple_get(args_in, &st.n_args, &items);
        st.args = items;
    } else {
        if (xo_obj_is_dict_or_ordereddict(args_in)) {
            st.dict = args_in;
        }
        st.n_args = 1;
        st.args = &args_in;
    }
    text_out_t out;
    out_init(&out);
    xo_print_t print = sink_of(&out);
    for (const byte *p = st.start; p < st.end;) {
        if (*p != '%') {
            // The plain run up to the next directive in one piece.
            const byte *pct = (const byte *)std::memchr(p, '%', (size_t)(st.end - p));
            const byte *stop = pct == nullptr ? st.end : pct;
            out_add(&out, (const char *)p, (size_t)(stop - p));
            p = stop;
            continue;
        }
        if (++p >= st.end) {
            raise_incomplete();
        }
        if (*p == '%') {
            out_byte(&out, *p++);
            continue;
        }
        p = modulo_directive(&print, &st, p);
    }
    if (st.dict == XO_OBJ_NULL && st.arg_i != st.n_args) {
        xo_raise_TypeError(XO_ERROR_TEXT("format string didn't convert all arguments"));
    }
    return finish(type, &out);
}

// ---- str.format -----------------------------------------------------------------------------

// The arguments of one str.format call, shared with the nested calls that expand
// specifications; [arg_i] is the automatic counter (-1 once a number was given).
typedef struct {
    size_t n_args;
    const xo_obj_t *args;
    xo_map_t *kwargs;
    int arg_i;
    bool is_str;
} format_args_t;

// A parsed format specification.
typedef struct {
    char fill;   // 0: none given
    char align;  // 0: none given
    char sign;
    bool alternate;
    bool zero;
    int width;   // -1: none
    char grouping;
    int prec;    // -1: none
    char type;   // 0: none
} format_spec_t;

[[noreturn]] static void raise_unmatched(char c) {
    xo_raise_ValueError_varg(XO_ERROR_TEXT("unmatched '%c' in format"), c);
}

[[noreturn]] static void raise_invalid_spec() {
    xo_raise_ValueError(XO_ERROR_TEXT("invalid format specifier"));
}

[[noreturn]] static void raise_tuple_index() {
    xo_raise_IndexError_varg(XO_ERROR_TEXT("%q index out of range"), XO_QSTR_tuple);
}

static void format_helper(text_out_t *out, const byte *str, const byte *top, format_args_t *fa);

static bool is_align(byte c) {
    return c == '<' || c == '>' || c == '=' || c == '^';
}

static void parse_spec(const byte *s, const byte *end, format_spec_t *spec) {
    std::memset(spec, 0, sizeof(*spec));
    spec->width = -1;
    spec->prec = -1;
    if (s < end && is_align(*s)) {
        spec->align = (char)*s++;
    } else if (end - s >= 2 && is_align(s[1])) {
        spec->fill = (char)s[0];
        spec->align = (char)s[1];
        s += 2;
    }
    if (s < end && (*s == '+' || *s == '-' || *s == ' ')) {
        spec->sign = (char)*s++;
    }
    if (s < end && *s == '#') {
        spec->alternate = true;
        s++;
    }
    if (s < end && *s == '0') {
        spec->zero = true;
        s++;
    }
    if (s < end && unichar_isdigit(*s) && !read_decimal(&s, end, &spec->width)) {
        raise_invalid_spec();
    }
    if (s < end && (*s == ',' || *s == '_')) {
        spec->grouping = (char)*s++;
    }
    if (s < end && *s == '.') {
        s++;
        if (s >= end || !unichar_isdigit(*s) || !read_decimal(&s, end, &spec->prec)) {
            raise_invalid_spec();
        }
    }
    if (s < end && std::strchr("bcdeEfFgGnosxX%", *s) != nullptr) {
        spec->type = (char)*s++;
    }
    if (s != end) {
        raise_invalid_spec();
    }
}

[[noreturn]] static void raise_unknown_code(char type, xo_obj_t arg) {
    xo_raise_ValueError_varg(XO_ERROR_TEXT("unknown format code '%c' for object of type '%q'"),
                             type, (qstr)xo_obj_get_type(arg)->name);
}

// Steps 10 and 11: an integer or float argument.
static void format_number(const xo_print_t *print, xo_obj_t arg, const format_spec_t *spec,
                          unsigned flags, char fill, int width, bool is_str) {
    char type = spec->type;
    if (is_int_like(arg)) {
        arg = as_int(arg);
        unsigned base = 0;
        switch (type) {
            case 0: case 'd': case 'n': base = 10; break;
            case 'x': case 'X': base = 16; break;
            case 'b': base = 2; break;
            case 'o': base = 8; flags |= XO_PRINT_FLAG_OCTAL_LETTER; break;
            case 'c':
                print_char_field(print, is_str, xo_obj_get_int(arg), flags, fill, width);
                return;
            case 'e': case 'E': case 'f': case 'F': case 'g': case 'G': case '%':
                break;
            default:
                raise_unknown_code(type, arg);
        }
        if (base != 0) {
            xo_print_xo_int(print, arg, base, type == 'X' ? 'A' : 'a', flags, fill, width, 0);
            return;
        }
    }
    xo_float_t f = xo_obj_get_float(arg);
    switch (type) {
        case 0: case 'n':
            type = 'g';
            break;
        case '%':
            f *= 100.0f;
            type = 'f';
            flags |= XO_PRINT_FLAG_PERCENT;
            break;
        case 'e': case 'E': case 'f': case 'F': case 'g': case 'G':
            break;
        default:
            raise_unknown_code(type, arg);
    }
    print_float_field(print, f, type, flags, fill, width, spec->prec);
}

// Formats [arg] by the format spec text [s, end): conversion, fill, alignment, sign,
// width, precision and type.
static void format_with_spec(text_out_t *out, xo_obj_t arg, const byte *s, const byte *end,
                             format_args_t *fa) {
    xo_cstack_check();
    text_out_t expanded;
    out_init(&expanded);
    format_helper(&expanded, s, end, fa);
    format_spec_t spec;
    parse_spec((const byte *)expanded.buf, (const byte *)expanded.buf + expanded.len, &spec);
    if (expanded.buf != expanded.local) {
        m_free(expanded.buf);
    }
    bool numeric = is_int_like(arg) || xo_obj_is_float(arg);
    char align = spec.align ? spec.align : numeric ? '>' : '<';
    char fill = spec.fill ? spec.fill : ' ';
    if (spec.zero) {
        if (!spec.align && numeric) {
            align = '=';
        }
        if (!spec.fill) {
            fill = '0';
        }
    }
    if (spec.sign && spec.type == 's') {
        xo_raise_ValueError(XO_ERROR_TEXT("sign not allowed in string format specifier"));
    }
    if (spec.sign && spec.type == 'c') {
        xo_raise_ValueError(XO_ERROR_TEXT("sign not allowed with integer format specifier 'c'"));
    }
    unsigned flags = align == '<' ? XO_PRINT_FLAG_LEFT : align == '=' ? XO_PRINT_FLAG_PAD_AFTER_SIGN
                   : align == '^' ? XO_PRINT_FLAG_CENTER : 0;
    flags |= spec.sign == '+' ? XO_PRINT_FLAG_SIGN : spec.sign == ' ' ? XO_PRINT_FLAG_SPACE_SIGN : 0;
    flags |= spec.alternate ? XO_PRINT_FLAG_PREFIX : 0;
    flags |= (unsigned)(byte)spec.grouping << XO_PRINT_SEP_SHIFT;
    int width = spec.width;
    xo_print_t print = sink_of(out);
    if (numeric) {
        format_number(&print, arg, &spec, flags, fill, width, fa->is_str);
        return;
    }
    if (align == '=') {
        xo_raise_ValueError(XO_ERROR_TEXT("'=' alignment not allowed in string format specifier"));
    }
    if (spec.type != 0 && spec.type != 's') {
        raise_unknown_code(spec.type, arg);
    }
    size_t len;
    const byte *d = xo_obj_str_get_data(arg, &len);
    size_t n = cut_len(xo_obj_is_str(arg), d, len, spec.prec);
    xo_print_strn(&print, (const char *)d, n, flags, fill, width);
}

// Step 6: the argument a field name selects.
static xo_obj_t field_arg(const byte *name, const byte *name_end, format_args_t *fa) {
    const byte *rest;
    xo_obj_t arg;
    if (name < name_end && unichar_isdigit(*name)) {
        int index;
        rest = name;
        if (!read_decimal(&rest, name_end, &index)) {
            raise_tuple_index();
        }
        if (fa->arg_i > 0) {
            xo_raise_ValueError(XO_ERROR_TEXT(
                "can't switch from automatic field numbering to manual field specification"));
        }
        if ((size_t)index >= fa->n_args) {
            raise_tuple_index();
        }
        arg = fa->args[index];
        fa->arg_i = -1;
    } else if (name < name_end) {
        rest = name;
        while (rest < name_end && *rest != '.' && *rest != '[') {
            rest++;
        }
        xo_obj_t key = xo_obj_new_qstr(qstr_from_strn((const char *)name, (size_t)(rest - name)));
        xo_map_elem_t *e = fa->kwargs == nullptr ? nullptr
                         : xo_map_lookup(fa->kwargs, key, XO_MAP_LOOKUP);
        if (e == nullptr) {
            xo_raise_type_arg(&xo_type_KeyError, key);
        }
        arg = e->value;
    } else {
        if (fa->arg_i < 0) {
            xo_raise_ValueError(XO_ERROR_TEXT(
                "can't switch from manual field specification to automatic field numbering"));
        }
        if ((size_t)fa->arg_i >= fa->n_args) {
            raise_tuple_index();
        }
        return fa->args[fa->arg_i++];
    }
    if (rest != name_end) {
        xo_raise_NotImplementedError(XO_ERROR_TEXT("attributes not supported"));
    }
    return arg;
}

// One replacement field after its '{' at [p]; returns the position after its '}'.
static const byte *format_field(text_out_t *out, const byte *p, const byte *top, format_args_t *fa) {
    const byte *name = p;
    while (p < top && *p != '!' && *p != ':' && *p != '}') {
        p++;
    }
    if (p >= top) {
        raise_unmatched('{');
    }
    const byte *name_end = p;
    char conversion = 0;
    if (*p == '!') {
        p++;
        if (p >= top || (*p != 'r' && *p != 's')) {
            xo_raise_ValueError(XO_ERROR_TEXT("bad conversion specifier"));
        }
        conversion = (char)*p++;
        if (p >= top) {
            raise_unmatched('{');
        }
    }
    const byte *spec = nullptr;
    const byte *spec_end = nullptr;
    if (*p == ':') {
        p++;
        if (p < top && *p != '}') {
            spec = p;
            for (int depth = 1; p < top; p++) {
                depth += *p == '{' ? 1 : *p == '}' ? -1 : 0;
                if (depth == 0) {
                    break;
                }
            }
            if (p >= top) {
                raise_unmatched('{');
            }
            spec_end = p;
        }
    }
    if (p >= top || *p != '}') {
        xo_raise_ValueError(XO_ERROR_TEXT("expected ':' after format specifier"));
    }
    xo_obj_t arg = field_arg(name, name_end, fa);
    if (spec == nullptr || conversion != 0) {
        xo_print_kind_t kind = conversion == 'r' ? PRINT_REPR : PRINT_STR;
        if (spec == nullptr) {
            out_obj(out, arg, kind);
            return p + 1;
        }
        vstr_t text;
        xo_print_t tp;
        vstr_init_print(&text, 16, &tp);
        xo_obj_print_helper(&tp, arg, kind);
        arg = xo_obj_new_str_from_vstr(&text);
    }
    format_with_spec(out, arg, spec, spec_end, fa);
    return p + 1;
}

static void format_helper(text_out_t *out, const byte *str, const byte *top, format_args_t *fa) {
    for (const byte *p = str; p < top;) {
        if (*p == '}') {
            if (p + 1 < top && p[1] == '}') {
                out_byte(out, '}');
                p += 2;
                continue;
            }
            raise_unmatched('}');
        }
        if (*p != '{') {
            // The plain run up to the next brace in one piece.
            const byte *stop = p + 1;
            while (stop < top && *stop != '{' && *stop != '}') {
                stop++;
            }
            out_add(out, (const char *)p, (size_t)(stop - p));
            p = stop;
            continue;
        }
        p++;
        if (p >= top) {
            raise_unmatched('{');
        }
        if (*p == '{') {
            out_byte(out, '{');
            p++;
            continue;
        }
        p = format_field(out, p, top, fa);
    }
}

xo_obj_t xo_obj_str_format_kw(size_t n_args, const xo_obj_t *args, xo_map_t *kwargs) {
    const xo_obj_type_t *type = xo_obj_is_str(args[0]) ? &xo_type_str : xo_obj_get_type(args[0]);
    size_t len;
    const byte *str = xo_obj_str_get_data_no_check(args[0], &len);
    format_args_t fa = {n_args - 1, args + 1, kwargs, 0, type == &xo_type_str};
    text_out_t out;
    out_init(&out);
    format_helper(&out, str, str + len, &fa);
    return finish(type, &out);
}

xo_obj_t xo_obj_str_format(size_t n_args, const xo_obj_t *args) {
    return xo_obj_str_format_kw(n_args, args, nullptr);
}
