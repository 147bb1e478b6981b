// The text of a float: e, f and g layouts over correctly rounded significant digits.
#include "py/formatfloat.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "py/obj.h"
#include "py/parsenum.h"

// No more significant digits than this are ever computed; further ones are zeros.
#define MAX_SIG_DIGITS (9)
// The precision that asks for the shortest text that reads back unchanged.
#define SHORTEST_PREC (99)
// In the shortest mode the g format switches to the exponent form from this exponent on.
#define SHORTEST_EXP_THRESHOLD (16)

// The first [n] (1 to 9) significant digits of the finite, non-negative [f], correctly
// rounded, into [digits]; returns the decimal exponent of the first one.
static int sig_digits(xo_float_t f, int n, char *digits) {
    char tmp[32];
    // The double holds the float exactly, so the C library rounds the true value.
    std::snprintf(tmp, sizeof(tmp), "%.*e", n - 1, (double)f);
    int k = 0;
    const char *p = tmp;
    for (; *p != '\0' && *p != 'e'; p++) {
        if (*p >= '0' && *p <= '9') {
            digits[k++] = *p;
        }
    }
    return std::atoi(p + 1);
}

// Whether digits [d] (n of them, exponent [e]) read back as the same stored value as [f]
// (the two bits a handle drops do not count). The reading is the language's own decimal
// parser, so that every text printed reads back unchanged wherever it is parsed.
static bool reads_back(const char *d, int n, int e, xo_float_t f) {
    char text[32];
    int len = std::snprintf(text, sizeof(text), "%c.%.*se%d", d[0], n - 1, d + 1, e);
    return xo_parse_num_decimal(text, (size_t)len, false, false, nullptr) == xo_obj_new_float(f);
}

// Digit [i] of [d] (n digits), zero beyond them.
static char digit_at(const char *d, int n, int i) {
    return i >= 0 && i < n ? d[i] : '0';
}

// "d.ddd" with [frac] fraction digits, then the exponent: e, its sign, at least 2 digits.
static char *put_exp(char *p, const char *d, int n, int frac, int e, bool upper) {
    *p++ = d[0];
    if (frac > 0) {
        *p++ = '.';
        for (int i = 1; i <= frac; i++) {
            *p++ = digit_at(d, n, i);
        }
    }
    *p++ = upper ? 'E' : 'e';
    *p++ = e < 0 ? '-' : '+';
    return p + std::sprintf(p, "%02d", e < 0 ? -e : e);
}

// Positional text of digits [d] (exponent [e]) with [frac] fraction digits.
static char *put_positional(char *p, const char *d, int n, int e, int frac) {
    if (e < 0) {
        *p++ = '0';
    }
    for (int i = 0; i <= e; i++) {
        *p++ = digit_at(d, n, i);
    }
    if (frac > 0) {
        *p++ = '.';
        for (int i = 0; i < frac; i++) {
            *p++ = digit_at(d, n, e + 1 + i);
        }
    }
    return p;
}

// Drops trailing zeros of a fraction, and the point when nothing is left after it.
static char *strip_fraction(char *start, char *p) {
    if (std::memchr(start, '.', (size_t)(p - start)) == nullptr) {
        return p;
    }
    while (p[-1] == '0') {
        p--;
    }
    if (p[-1] == '.') {
        p--;
    }
    return p;
}

static char *format_e(char *p, xo_float_t f, int prec, bool upper) {
    char d[MAX_SIG_DIGITS + 1];
    int n = prec + 1 < MAX_SIG_DIGITS ? prec + 1 : MAX_SIG_DIGITS;
    int e = sig_digits(f, n, d);
    return put_exp(p, d, n, prec, e, upper);
}

static char *format_g(char *p, xo_float_t f, int prec, bool upper) {
    char d[MAX_SIG_DIGITS + 1];
    int n, e, threshold;
    if (prec == SHORTEST_PREC) {
        threshold = SHORTEST_EXP_THRESHOLD;
        n = 6;
        e = sig_digits(f, n, d);
        while (n < MAX_SIG_DIGITS && !reads_back(d, n, e, f)) {
            n++;
            e = sig_digits(f, n, d);
        }
    } else {
        threshold = prec == 0 ? 1 : prec;
        n = threshold < MAX_SIG_DIGITS ? threshold : MAX_SIG_DIGITS;
        e = sig_digits(f, n, d);
    }
    char *start = p;
    if (e < -4 || e >= threshold) {
        p = put_exp(p, d, n, n - 1, e, upper);
        // Strip the mantissa's zeros: they sit before the exponent.
        char *exp = (char *)std::memchr(start, upper ? 'E' : 'e', (size_t)(p - start));
        char tail[8];
        size_t tail_len = (size_t)(p - exp);
        std::memcpy(tail, exp, tail_len);
        p = strip_fraction(start, exp);
        std::memcpy(p, tail, tail_len);
        return p + tail_len;
    }
    int frac = n - 1 - e;
    p = put_positional(p, d, n, e, frac > 0 ? frac : 0);
    return strip_fraction(start, p);
}

// The f layout, or the g layout when it would not fit [room] bytes.
static char *format_f(char *p, xo_float_t f, int prec, bool upper, size_t room) {
    char d[MAX_SIG_DIGITS + 1];
    int e = sig_digits(f, MAX_SIG_DIGITS, d);  // 0 gives zeros, exponent 0
    size_t len = (size_t)(e >= 0 ? e + 1 : 1) + (prec > 0 ? (size_t)prec + 1 : 0);
    if (len + 1 > room) {
        return format_g(p, f, prec, upper);
    }
    if (e + 1 + prec <= MAX_SIG_DIGITS) {
        return p + std::sprintf(p, "%.*f", prec, (double)f);
    }
    return put_positional(p, d, MAX_SIG_DIGITS, e, prec);
}

// The largest precision of format [kind] whose text fits [room] characters: "d." and
// "e+dd" around the e digits, "0." before the f digits, and for g a positional text of at
// most prec + 1 characters (the exponent form is shorter).
static int clamp_precision(char kind, int prec, int room) {
    int max = kind == 'e' ? room - 6 : kind == 'f' ? room - 2 : room - 1;
    return prec > max ? max : prec;
}

int xo_format_float(xo_float_t f, char *buf, size_t buf_size, char fmt, int prec, char sign) {
    char out[160];
    char *p = out;
    bool upper = fmt >= 'A' && fmt <= 'Z';
    char kind = (char)(fmt | 0x20);
    if (std::signbit(f) && !std::isnan(f)) {
        *p++ = '-';
        f = -f;
    } else if (sign != '\0') {
        *p++ = sign;
    }
    size_t limit = buf_size < sizeof(out) ? buf_size : sizeof(out);
    int room = (int)(limit - 1 - (size_t)(p - out));
    if (prec < 0) {
        prec = 6;
    } else if (prec != SHORTEST_PREC) {
        prec = clamp_precision(kind, prec, room);
    }
    if (std::isinf(f) || std::isnan(f)) {
        std::memcpy(p, std::isinf(f) ? (upper ? "INF" : "inf") : (upper ? "NAN" : "nan"), 3);
        p += 3;
    } else if (kind == 'e') {
        p = format_e(p, f, prec == SHORTEST_PREC ? MAX_SIG_DIGITS - 1 : prec, upper);
    } else if (kind == 'f') {
        if (prec == SHORTEST_PREC) {
            prec = clamp_precision(kind, prec, room);
        }
        p = format_f(p, f, prec, upper, (size_t)room + 1);
    } else {
        p = format_g(p, f, prec, upper);
    }
    size_t len = (size_t)(p - out);
    if (len >= buf_size) {
        len = buf_size - 1;  // not reached: the precision was clamped to the buffer
    }
    std::memcpy(buf, out, len);
    buf[len] = '\0';
    return (int)len;
}
