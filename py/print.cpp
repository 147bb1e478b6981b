// The formatter behind every print sink: padding (with digit-group patterns), xo_vprintf and
// its directives, compressed formats, and the integer and float printers.
#include "py/print.h"

#include <cstring>

#include "py/obj.h"
#include "py/objint.h"
#include "py/formatfloat.h"
#include "py/qstr.h"
#include "supervisor/shared/translate/translate.h"

// Longest decoded message plus its terminator (the length is stored in one byte).
#define MESSAGE_BUF_SIZE (256)

static const char pad_spaces[] = "                ";
static const char pad_zeros[] = "0000000000000000";
#define PAD_PIECE (16)

int xo_print_str(const xo_print_t *print, const char *str) {
    size_t len = std::strlen(str);
    if (len > 0) {
        print->print_strn(print->data, str, len);
    }
    return (int)len;
}

// Writes [n] characters of a repeating [pattern] of [period] bytes, every piece starting at
// [phase] of the pattern, in pieces of at most one period.
static void write_pattern(const xo_print_t *print, const char *pattern, int period, int phase,
                          int n) {
    char rotated[8];
    for (int i = 0; i < period; i++) {
        rotated[i] = pattern[(phase + i) % period];
    }
    while (n > 0) {
        int piece = n < period ? n : period;
        print->print_strn(print->data, rotated, (size_t)piece);
        n -= piece;
    }
}

// Writes [n] copies of [fill] from the constant strings; other fill characters one by one.
static void write_fill(const xo_print_t *print, char fill, int n) {
    const char *src = fill == '0' ? pad_zeros : (fill == ' ' || fill == '\0') ? pad_spaces : nullptr;
    while (n > 0) {
        int piece = src == nullptr ? 1 : (n < PAD_PIECE ? n : PAD_PIECE);
        print->print_strn(print->data, src != nullptr ? src : &fill, (size_t)piece);
        n -= piece;
    }
}

// The period of the zero-and-separator padding pattern for the flags' separator: a group
// of digits plus the separator. [group] is the digits per group, or 0 for the separator's
// usual grouping ("," groups 3 digits, "_" groups 4). 0 when there is no pattern.
static int pad_period(unsigned flags, char fill, int group) {
    char sep = (char)XO_PRINT_GET_SEP(flags);
    if (fill != '0' || (sep != '_' && sep != ',')) {
        return 0;
    }
    if (group == 0) {
        group = sep == ',' ? 3 : 4;
    }
    return group + 1;
}

// Writes [n] padding characters: plain fill, or zeros with the flags' separator every
// [period] characters, in line with the separators already inside the digits of a field
// [width] wide.
static void write_padding(const xo_print_t *print, unsigned flags, char fill, int width,
                          int period, int n) {
    if (n <= 0) {
        return;
    }
    if (period == 0) {
        write_fill(print, fill, n);
        return;
    }
    char pattern[8];
    for (int i = 0; i < period - 1; i++) {
        pattern[i] = '0';
    }
    pattern[period - 1] = (char)XO_PRINT_GET_SEP(flags);
    write_pattern(print, pattern, period, (period - 1) - width % period, n);
}

// xo_print_strn with digit groups of [group] digits (0: the separator's usual grouping).
static int print_strn_grouped(const xo_print_t *print, const char *str, size_t len,
                              unsigned flags, char fill, int width, int group) {
    int pad = width - (int)len;
    int period = pad_period(flags, fill, group);
    if (pad > 0 && period != 0 && width % period == 0) {
        // The field must not start with a separator: one more zero instead.
        pad++;
        width++;
    }
    int left = 0, right = 0;
    if (pad > 0) {
        if (flags & XO_PRINT_FLAG_CENTER) {
            left = pad / 2;
            right = pad - left;
        } else if (flags & XO_PRINT_FLAG_LEFT) {
            right = pad;
        } else {
            left = pad;
        }
    }
    write_padding(print, flags, fill, width, period, left);
    if (len > 0) {
        print->print_strn(print->data, str, len);
    }
    write_padding(print, flags, fill, width, period, right);
    return left + (int)len + right;
}

int xo_print_strn(const xo_print_t *print, const char *str, size_t len, unsigned flags,
                  char fill, int width) {
    return print_strn_grouped(print, str, len, flags, fill, width, 0);
}

// Prints the [magnitude] of a machine integer, negative when [neg], in [base] (10 or 16)
// with letters from [base_char], padded as the directive says.
static int print_word(const xo_print_t *print, uint32_t magnitude, bool neg, unsigned base,
                      char base_char, unsigned flags, char fill, int width) {
    char buf[16];
    char *p = buf + sizeof(buf);
    do {
        unsigned d = magnitude % base;
        *--p = (char)(d < 10 ? '0' + d : base_char + d - 10);
        magnitude /= base;
    } while (magnitude != 0);
    char sign = neg ? '-' : (flags & XO_PRINT_FLAG_SIGN) ? '+' : (flags & XO_PRINT_FLAG_SPACE_SIGN) ? ' ' : 0;
    int chars = 0;
    if (sign != 0) {
        if (fill == '0') {
            chars += xo_print_strn(print, &sign, 1, flags, fill, 1);
            width--;
        } else {
            *--p = sign;
        }
    }
    return chars + xo_print_strn(print, p, (size_t)(buf + sizeof(buf) - p), flags, fill, width);
}

// Prints [len] bytes of [str], cut to [prec] bytes when a precision is given.
static int print_cut(const xo_print_t *print, const char *str, size_t len, int prec,
                     unsigned flags, char fill, int width) {
    if (prec >= 0 && (size_t)prec < len) {
        len = (size_t)prec;
    }
    return xo_print_strn(print, str, len, flags, fill, width);
}

// One directive's flags, width and precision.
struct directive_t {
    unsigned flags;
    char fill;
    int width;
    int prec;
};

// Parses flags, width, precision and an "l" after a "%"; advances [*fmt].
static directive_t parse_directive(const char **fmt, va_list *args) {
    directive_t d = {0, ' ', 0, -1};
    const char *f = *fmt;
    for (;; f++) {
        if (*f == '-') {
            d.flags |= XO_PRINT_FLAG_LEFT;
        } else if (*f == '+') {
            d.flags |= XO_PRINT_FLAG_SIGN;
        } else if (*f == ' ') {
            d.flags |= XO_PRINT_FLAG_SPACE_SIGN;
        } else if (*f == '0') {
            d.flags |= XO_PRINT_FLAG_PAD_AFTER_SIGN;
            d.fill = '0';
        } else {
            break;
        }
    }
    if (d.flags & XO_PRINT_FLAG_LEFT) {
        // Zeros after a left-aligned number would change its value; pad with spaces.
        d.fill = ' ';
        d.flags &= ~XO_PRINT_FLAG_PAD_AFTER_SIGN;
    }
    if (*f == '*') {
        d.width = va_arg(*args, int);
        f++;
    } else {
        while (*f >= '0' && *f <= '9') {
            d.width = d.width * 10 + (*f++ - '0');
        }
    }
    if (*f == '.') {
        f++;
        if (*f == '*') {
            d.prec = va_arg(*args, int);
            f++;
        } else {
            d.prec = 0;
            while (*f >= '0' && *f <= '9') {
                d.prec = d.prec * 10 + (*f++ - '0');
            }
        }
        if (d.prec < 0) {
            d.prec = 0;
        }
    }
    if (*f == 'l') {
        f++;
    }
    *fmt = f;
    return d;
}

// Prints the compressed message [msg], cut to [prec] bytes.
static int print_message(const xo_print_t *print, xo_rom_error_text_t msg, const directive_t &d) {
    if (msg == nullptr) {
        return print_cut(print, "(null)", 6, d.prec, d.flags, d.fill, d.width);
    }
    char buf[MESSAGE_BUF_SIZE];
    decompress(msg, buf);
    return print_cut(print, buf, std::strlen(buf), d.prec, d.flags, d.fill, d.width);
}

// The flags of an unsigned conversion: no sign is ever shown.
static unsigned unsigned_flags(const directive_t &d) {
    return d.flags & ~(unsigned)(XO_PRINT_FLAG_SIGN | XO_PRINT_FLAG_SPACE_SIGN);
}

// Prints one conversion [letter] with its argument from [args].
static int print_conversion(const xo_print_t *print, char letter, const directive_t &d,
                            va_list *args) {
    switch (letter) {
        case 'b': {
            bool b = va_arg(*args, int) != 0;
            return xo_print_strn(print, b ? "true" : "false", b ? 4 : 5, d.flags, d.fill, d.width);
        }
        case 'c': {
            char c = (char)va_arg(*args, int);
            return xo_print_strn(print, &c, 1, d.flags, d.fill, d.width);
        }
        case 'd': {
            int v = va_arg(*args, int);
            uint32_t mag = v < 0 ? 0u - (uint32_t)v : (uint32_t)v;
            return print_word(print, mag, v < 0, 10, 'a', d.flags, d.fill, d.width);
        }
        case 'u':
            return print_word(print, va_arg(*args, unsigned), false, 10, 'a', unsigned_flags(d),
                              d.fill, d.width);
        case 'x':
        case 'X':
            return print_word(print, va_arg(*args, unsigned), false, 16, letter - 'X' + 'A',
                              unsigned_flags(d), d.fill, d.width);
        case 'p':
        case 'P': {
            uint32_t v = (uint32_t)(uintptr_t)va_arg(*args, void *);
            int chars = xo_print_strn(print, "0x", 2, d.flags, d.fill, d.width);
            return chars + print_word(print, v, false, 16, letter == 'P' ? 'A' : 'a', d.flags,
                                      d.fill, d.width);
        }
        case 's': {
            const char *s = va_arg(*args, const char *);
            if (s == nullptr) {
                s = "(null)";
            }
            return print_cut(print, s, std::strlen(s), d.prec, d.flags, d.fill, d.width);
        }
        case 'q': {
            size_t len;
            const char *s = (const char *)qstr_data(va_arg(*args, qstr), &len);
            return print_cut(print, s, len, d.prec, d.flags, d.fill, d.width);
        }
        case 'S':
            return print_message(print, va_arg(*args, xo_rom_error_text_t), d);
        case 'e':
        case 'f':
        case 'g':
        case 'E':
        case 'F':
        case 'G':
            return xo_print_float(print, (xo_float_t)va_arg(*args, double), letter, d.flags,
                                  d.fill, d.width, d.prec);
        default:
            // Not a directive of ours: show it rather than consume an argument.
            print->print_strn(print->data, &letter, 1);
            return 1;
    }
}

int xo_vprintf(const xo_print_t *print, const char *fmt, va_list args) {
    va_list ap;
    va_copy(ap, args);
    int chars = 0;
    while (*fmt != '\0') {
        const char *run = fmt;
        while (*fmt != '\0' && *fmt != '%') {
            fmt++;
        }
        if (fmt > run) {
            print->print_strn(print->data, run, (size_t)(fmt - run));
            chars += (int)(fmt - run);
        }
        if (*fmt == '\0') {
            break;
        }
        fmt++;  // the '%'
        if (*fmt == '%') {
            print->print_strn(print->data, fmt++, 1);
            chars += 1;
            continue;
        }
        directive_t d = parse_directive(&fmt, &ap);
        if (*fmt == '\0') {
            break;
        }
        chars += print_conversion(print, *fmt++, d, &ap);
    }
    va_end(ap);
    return chars;
}

int xo_printf(const xo_print_t *print, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int chars = xo_vprintf(print, fmt, ap);
    va_end(ap);
    return chars;
}

int xo_vcprintf(const xo_print_t *print, xo_rom_error_text_t compressed_fmt, va_list args) {
    char fmt[MESSAGE_BUF_SIZE];
    decompress(compressed_fmt, fmt);
    return xo_vprintf(print, fmt, args);
}

int xo_cprintf(const xo_print_t *print, xo_rom_error_text_t compressed_fmt, ...) {
    va_list ap;
    va_start(ap, compressed_fmt);
    int chars = xo_vcprintf(print, compressed_fmt, ap);
    va_end(ap);
    return chars;
}

// The sign-and-prefix text of an integer: "+"/" " for a non-negative value when asked, then
// "0b", "0x", "0o" or "0" with XO_PRINT_FLAG_PREFIX. Returns its length.
static size_t int_prefix(char *out, bool negative, unsigned base, int base_char, unsigned flags) {
    size_t n = 0;
    if (!negative) {
        if (flags & XO_PRINT_FLAG_SIGN) {
            out[n++] = '+';
        } else if (flags & XO_PRINT_FLAG_SPACE_SIGN) {
            out[n++] = ' ';
        }
    }
    if (flags & XO_PRINT_FLAG_PREFIX) {
        if (base == 2) {
            out[n++] = '0';
            out[n++] = (char)(base_char + 1);
        } else if (base == 16) {
            out[n++] = '0';
            out[n++] = (char)(base_char + 23);
        } else if (base == 8) {
            out[n++] = '0';
            if (flags & XO_PRINT_FLAG_OCTAL_LETTER) {
                out[n++] = (char)(base_char + 14);
            }
        }
    }
    out[n] = '\0';
    return n;
}

// Sign and prefix, then the digits zero-padded to [prec], the whole space-padded to [width].
static int print_int_with_prec(const xo_print_t *print, const char *str, size_t head,
                               size_t digits, unsigned flags, int width, int prec) {
    int total = (int)head + ((int)digits > prec ? (int)digits : prec);
    int spaces = width - total;
    int chars = 0;
    if (!(flags & XO_PRINT_FLAG_LEFT) && spaces > 0) {
        chars += xo_print_strn(print, "", 0, 0, ' ', spaces);
    }
    chars += xo_print_strn(print, str, head, 0, ' ', 0);
    chars += xo_print_strn(print, str + head, digits, 0, '0', prec);
    if ((flags & XO_PRINT_FLAG_LEFT) && spaces > 0) {
        chars += xo_print_strn(print, "", 0, 0, ' ', spaces);
    }
    return chars;
}

int xo_print_xo_int(const xo_print_t *print, xo_obj_t x, unsigned base, int base_char,
                    unsigned flags, char fill, int width, int prec) {
    if (!xo_obj_is_int(x)) {
        x = xo_obj_new_int(xo_obj_get_int(x));
    }
    if (!(flags & (XO_PRINT_FLAG_LEFT | XO_PRINT_FLAG_CENTER)) && fill == '0') {
        if (prec > width) {
            width = prec;
        }
        prec = 0;
    }
    char prefix[4];
    size_t prefix_len = int_prefix(prefix, xo_obj_int_sign(x) < 0, base, base_char, flags);
    // Room for any machine integer in any base with separators and prefix, so that only
    // big integers need a heap buffer.
    char stack_buf[48];
    char *buf = stack_buf;
    size_t buf_size = sizeof(stack_buf);
    size_t fmt_size = 0;
    char *str = xo_obj_int_formatted(&buf, &buf_size, &fmt_size, x, (int)base, prefix,
                                     (char)base_char, (char)XO_PRINT_GET_SEP(flags));
    size_t head = (str[0] == '-' ? 1 : 0) + prefix_len;
    int chars;
    if (prec > 1) {
        chars = print_int_with_prec(print, str, head, fmt_size - head, flags, width, prec);
    } else if (flags & XO_PRINT_FLAG_PAD_AFTER_SIGN) {
        chars = xo_print_strn(print, str, head, 0, ' ', 0);
        // Decimal digits group by 3 whatever the separator, others by 4; the padding's
        // separators must line up with them.
        chars += print_strn_grouped(print, str + head, fmt_size - head, flags, fill,
                                    width - (int)head, base == 10 ? 3 : 4);
    } else {
        chars = print_strn_grouped(print, str, fmt_size, flags, fill, width, base == 10 ? 3 : 4);
    }
    if (buf != stack_buf) {
        m_del(char, buf, buf_size);
    }
    return chars;
}

int xo_print_float(const xo_print_t *print, xo_float_t f, char fmt, unsigned flags, char fill,
                   int width, int prec) {
    char buf[33];
    char sign = (flags & XO_PRINT_FLAG_SIGN) ? '+' : (flags & XO_PRINT_FLAG_SPACE_SIGN) ? ' ' : '\0';
    // Leave room for ".0" or "%" after the text.
    int len = xo_format_float(f, buf, sizeof(buf) - 3, fmt, prec, sign);
    if ((flags & XO_PRINT_FLAG_DECIMAL_POINT) && std::strpbrk(buf, ".en") == nullptr &&
        std::strpbrk(buf, "EN") == nullptr) {
        buf[len++] = '.';
        buf[len++] = '0';
        buf[len] = '\0';
    }
    if (flags & XO_PRINT_FLAG_PERCENT) {
        buf[len++] = '%';
        buf[len] = '\0';
    }
    const char *s = buf;
    int chars = 0;
    if ((flags & XO_PRINT_FLAG_PAD_AFTER_SIGN) && (*s == '-' || *s == '+' || *s == ' ')) {
        chars += xo_print_strn(print, s, 1, 0, ' ', 0);
        s++;
        len--;
        width--;
    }
    return chars + xo_print_strn(print, s, (size_t)len, flags, fill, width);
}
