// ASCII character classes and the UTF-8 helpers.
#include <cstring>

#include "py/unicode.h"

// One bit per class, so a character's classes combine into the single byte that the table holds
// for it.
enum {
    FL_PRINT = 0x01,
    FL_SPACE = 0x02,
    FL_DIGIT = 0x04,
    FL_ALPHA = 0x08,
    FL_UPPER = 0x10,
    FL_LOWER = 0x20,
    FL_XDIGIT = 0x40,
};

#define AT_SP (FL_SPACE)
#define AT_PR (FL_PRINT)
#define AT_PS (FL_PRINT | FL_SPACE)
#define AT_DI (FL_PRINT | FL_DIGIT | FL_XDIGIT)
#define AT_UX (FL_PRINT | FL_ALPHA | FL_UPPER | FL_XDIGIT)
#define AT_UP (FL_PRINT | FL_ALPHA | FL_UPPER)
#define AT_LX (FL_PRINT | FL_ALPHA | FL_LOWER | FL_XDIGIT)
#define AT_LO (FL_PRINT | FL_ALPHA | FL_LOWER)

// One entry per ASCII code.
static const byte attr[128] = {
    0, 0, 0, 0, 0, 0, 0, 0,
    0, AT_SP, AT_SP, AT_SP, AT_SP, AT_SP, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0,
    AT_PS, AT_PR, AT_PR, AT_PR, AT_PR, AT_PR, AT_PR, AT_PR,
    AT_PR, AT_PR, AT_PR, AT_PR, AT_PR, AT_PR, AT_PR, AT_PR,
    AT_DI, AT_DI, AT_DI, AT_DI, AT_DI, AT_DI, AT_DI, AT_DI,
    AT_DI, AT_DI, AT_PR, AT_PR, AT_PR, AT_PR, AT_PR, AT_PR,
    AT_PR, AT_UX, AT_UX, AT_UX, AT_UX, AT_UX, AT_UX, AT_UP,
    AT_UP, AT_UP, AT_UP, AT_UP, AT_UP, AT_UP, AT_UP, AT_UP,
    AT_UP, AT_UP, AT_UP, AT_UP, AT_UP, AT_UP, AT_UP, AT_UP,
    AT_UP, AT_UP, AT_UP, AT_PR, AT_PR, AT_PR, AT_PR, AT_PR,
    AT_PR, AT_LX, AT_LX, AT_LX, AT_LX, AT_LX, AT_LX, AT_LO,
    AT_LO, AT_LO, AT_LO, AT_LO, AT_LO, AT_LO, AT_LO, AT_LO,
    AT_LO, AT_LO, AT_LO, AT_LO, AT_LO, AT_LO, AT_LO, AT_LO,
    AT_LO, AT_LO, AT_LO, AT_PR, AT_PR, AT_PR, AT_PR, 0,
};

// The range test must come first, as it keeps codes from 128 up from indexing past the table. A
// mask of several bits matches when one of them is set, which is how the identifier test accepts a
// letter or a digit in one lookup.
static bool has(unichar c, byte flag) { return c < 128 && (attr[c] & flag) != 0; }

bool unichar_isspace(unichar c) { return has(c, FL_SPACE); }
bool unichar_isalpha(unichar c) { return has(c, FL_ALPHA); }
bool unichar_isdigit(unichar c) { return has(c, FL_DIGIT); }
bool unichar_isxdigit(unichar c) { return has(c, FL_XDIGIT); }
bool unichar_isupper(unichar c) { return has(c, FL_UPPER); }
bool unichar_islower(unichar c) { return has(c, FL_LOWER); }
bool unichar_isprint(unichar c) { return has(c, FL_PRINT); }
bool unichar_isident(unichar c) { return has(c, FL_ALPHA | FL_DIGIT) || c == '_'; }

unichar unichar_tolower(unichar c) { return unichar_isupper(c) ? c + 32 : c; }
unichar unichar_toupper(unichar c) { return unichar_islower(c) ? c - 32 : c; }

// The caller must pass a hexadecimal digit, since nothing is checked here. Setting bit 0x20 folds
// upper case into lower: 'F' (0x46) becomes 'f' (0x66), giving 5 + 10 = 15.
unsigned unichar_xdigit_value(unichar c) {
    if (c <= '9') {
        return c - '0';
    }
    return (c | 0x20) - 'a' + 10;
}

size_t utf8_seq_len(byte b) {
    return b < 0xC0 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
}

unichar utf8_get_char(const byte *p) {
    unichar c = *p;
    if (c < 0x80) {
        return c;
    }
    size_t more = utf8_seq_len(*p) - 1;
    // Keeps the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for two, three or four bytes.
    // For E2 82 AC, c starts as 2, then becomes 0x82 and finally 0x20AC.
    c &= 0x7F >> (more + 1);
    // Stop at the first byte that does not continue: the text may end there.
    for (p++; more > 0 && utf8_is_cont(*p); more--) {
        c = (c << 6) | (*p++ & 0x3F);
    }
    return c;
}

const byte *utf8_next_char(const byte *p) {
    p++;
    // There is no length limit, so the text must be followed by a readable byte that is not a
    // continuation, such as a terminating zero.
    while (utf8_is_cont(*p)) {
        p++;
    }
    return p;
}

size_t utf8_ptr_to_index(const byte *s, const byte *p) {
    return utf8_charlen(s, (size_t)(p - s));
}

// The four bytes at [p] as one word (any alignment).
static inline uint32_t load4(const byte *p) {
    uint32_t w;
    std::memcpy(&w, p, sizeof(w));
    return w;
}

size_t utf8_charlen(const byte *p, size_t len) {
    // Characters are the bytes that are not continuation bytes (10xxxxxx); count those four
    // at a time: bit 7 of each byte of [cont] is set for a continuation byte.
    size_t conts = 0;
    size_t i = 0;
    for (; i + 4 <= len; i += 4) {
        uint32_t w = load4(p + i);
        // Shifting left by one brings each byte's bit 6 up to its bit 7, so a flag survives only
        // where bit 7 is set and bit 6 clear. Bits that cross into the next byte land in its bit 0
        // and are masked off.
        uint32_t cont = w & ~(w << 1) & 0x80808080u;
        // The multiplication adds the four 0-or-1 flags into the top byte; the sum is at most 4,
        // so nothing carries. The bytes E2 82 AC 41 add 2, leaving 4 - 2 = 2 characters.
        conts += ((cont >> 7) * 0x01010101u) >> 24;
    }
    for (; i < len; i++) {
        conts += utf8_is_cont(p[i]);
    }
    return len - conts;
}

bool utf8_check(const byte *p, size_t len) {
    const byte *end = p + len;
    while (p < end) {
        // ASCII runs four bytes at a time.
        while (end - p >= 4 && (load4(p) & 0x80808080u) == 0) {
            p += 4;
        }
        if (p == end) {
            break;
        }
        byte b = *p++;
        // An ASCII byte gets here when it shares its group of four with a non-ASCII byte, or when
        // fewer than four bytes remain.
        if (b < 0x80) {
            continue;
        }
        if (b < 0xC0 || b > 0xF7) {
            return false;
        }
        size_t more = utf8_seq_len(b) - 1;
        // Checked before the continuation bytes are read, so a sequence cut short at the end fails
        // without reading past it.
        if ((size_t)(end - p) < more) {
            return false;
        }
        for (; more > 0; more--) {
            if (!utf8_is_cont(*p++)) {
                return false;
            }
        }
    }
    return true;
}

size_t utf8_encode(unichar c, byte *out) {
    if (c < 0x80) {
        out[0] = (byte)c;
        return 1;
    }
    size_t n = c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
    static const byte lead[5] = {0, 0, 0xC0, 0xE0, 0xF0};
    // Fills from the last byte backwards, six bits at a time, so what remains in c is the lead
    // byte's payload. 0x20AC gives AC, then 82, and leaves 2 for the lead E2.
    for (size_t i = n - 1; i > 0; i--) {
        out[i] = (byte)(0x80 | (c & 0x3F));
        c >>= 6;
    }
    out[0] = (byte)(lead[n] | c);
    return n;
}
