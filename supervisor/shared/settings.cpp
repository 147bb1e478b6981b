// settings.toml: the byte scanner, the typed readers and the error report.
#include "supervisor/shared/settings.h"

#include <cmath>
#include <cstring>

#include "py/nlr.h"
#include "py/objstr.h"
#include "py/parsenum.h"
#include "py/print.h"
#include "py/unicode.h"
#include "supervisor/shared/translate/translate.h"

static settings_open_fun_t settings_open;

void settings_set_source(settings_open_fun_t open) { settings_open = open; }

// ---- the scanner ------------------------------------------------------------------------

// One lookup: the open file, its current byte, and where the value goes. A value goes to
// a growable builder, or to a fixed buffer of `size` bytes; `len` counts the value's bytes
// in both cases, also those a full buffer could not store, so the caller sees the overflow.
struct scan_t {
    xo_reader_t reader;
    xo_uint_t c;
    vstr_t *vstr;
    char *buffer;
    size_t size;
    size_t len;
    bool quoted;
};

constexpr xo_uint_t END = XO_READER_EOF;

static void next(scan_t *s) { s->c = s->reader.readbyte(s->reader.data); }

static void put(scan_t *s, char b) {
    if (s->vstr != nullptr) {
        vstr_add_byte(s->vstr, (byte)b);
    } else if (s->len < s->size) {
        s->buffer[s->len] = b;
    }
    s->len++;
}

// Drops the value's bytes after its first [kept] ones.
static void cut(scan_t *s, size_t kept) {
    if (s->vstr != nullptr) {
        s->vstr->len -= s->len - kept;
    }
    s->len = kept;
}

static bool is_blank(xo_uint_t c) { return c == ' ' || c == '\t'; }

static void skip_blanks(scan_t *s) {
    while (is_blank(s->c)) {
        next(s);
    }
}

static void skip_line(scan_t *s) {
    while (s->c != '\n' && s->c != END) {
        next(s);
    }
}

static int hex_value(xo_uint_t c) {
    if (c >= '0' && c <= '9') {
        return (int)(c - '0');
    }
    if ((c | 0x20) >= 'a' && (c | 0x20) <= 'f') {
        return (int)((c | 0x20) - 'a' + 10);
    }
    return -1;
}

// Reads the [digits] hex digits of a \u or \U escape and stores the character.
static settings_err_t unicode_escape(scan_t *s, int digits) {
    uint32_t code = 0;
    for (int i = 0; i < digits; i++) {
        next(s);
        int v = hex_value(s->c);
        if (v < 0) {
            return SETTINGS_ERR_BAD_VALUE;
        }
        code = code << 4 | (uint32_t)v;
    }
    if (code > 0x10FFFF) {
        return SETTINGS_ERR_UNICODE;
    }
    byte utf8[4];
    size_t n = utf8_encode(code, utf8);
    for (size_t i = 0; i < n; i++) {
        put(s, (char)utf8[i]);
    }
    return SETTINGS_OK;
}

// At the byte after a backslash: stores what the escape stands for.
static settings_err_t escape(scan_t *s) {
    switch (s->c) {
        case 'b': put(s, 0x08); return SETTINGS_OK;
        case 't': put(s, 0x09); return SETTINGS_OK;
        case 'n': put(s, 0x0A); return SETTINGS_OK;
        case 'v': put(s, 0x0B); return SETTINGS_OK;
        case 'f': put(s, 0x0C); return SETTINGS_OK;
        case 'r': put(s, 0x0D); return SETTINGS_OK;
        case 'u': return unicode_escape(s, 4);
        case 'U': return unicode_escape(s, 8);
        case '\n':
        case END: return SETTINGS_ERR_BAD_VALUE;
        default: put(s, (char)s->c); return SETTINGS_OK;
    }
}

// At the opening double quote.
static settings_err_t quoted_value(scan_t *s) {
    s->quoted = true;
    for (next(s); s->c != '"'; next(s)) {
        if (s->c == '\n' || s->c == END) {
            return SETTINGS_ERR_BAD_VALUE;
        }
        if (s->c == '\\') {
            next(s);
            settings_err_t result = escape(s);
            if (result != SETTINGS_OK) {
                return result;
            }
        } else {
            put(s, (char)s->c);
        }
    }
    next(s);
    while (is_blank(s->c) || s->c == '\r') {
        next(s);
    }
    return s->c == '\n' || s->c == END || s->c == '#' ? SETTINGS_OK : SETTINGS_ERR_BAD_VALUE;
}

// At the value's first byte (not white space).
static settings_err_t unquoted_value(scan_t *s) {
    s->quoted = false;
    if (s->c == '\n' || s->c == END) {
        return SETTINGS_ERR_BAD_VALUE;
    }
    size_t kept = s->len;  // the length up to the last byte that is not white space
    for (; s->c != '\n' && s->c != END && s->c != '#'; next(s)) {
        put(s, (char)s->c);
        if (!is_blank(s->c) && s->c != '\r') {
            kept = s->len;
        }
    }
    cut(s, kept);
    return SETTINGS_OK;
}

// Compares [key] with the line from its first byte; true with the current byte after the
// key when all of it matched.
static bool match_key(scan_t *s, const char *key) {
    for (const char *k = key; *k != '\0'; k++, next(s)) {
        if (s->c != (byte)*k) {
            return false;
        }
    }
    return true;
}

static settings_err_t scan(scan_t *s, const char *key) {
    for (next(s);; next(s)) {
        skip_blanks(s);
        if (s->c == END || s->c == '[') {
            return SETTINGS_ERR_NOT_FOUND;  // keys after a table header are not ours
        }
        if (match_key(s, key)) {
            skip_blanks(s);
            if (s->c == '=') {
                next(s);
                skip_blanks(s);
                return s->c == '"' ? quoted_value(s) : unquoted_value(s);
            }
        }
        if (s->c != '\n') {
            skip_line(s);
        }
        if (s->c == END) {
            return SETTINGS_ERR_NOT_FOUND;
        }
    }
}

// Closes the file when a jump leaves the scan; the node comes first, as the callback
// receives its address.
struct closer_t {
    nlr_jump_callback_node_t node;
    scan_t *scan;
};

static void close_on_jump(void *ctx) {
    scan_t *s = ((closer_t *)ctx)->scan;
    s->reader.close(s->reader.data);
}

// Opens the file and scans it for [key] into [s]'s sink, closing the file on every path
// (also when a growing builder raises MemoryError).
static settings_err_t lookup(scan_t *s, const char *key) {
    if (settings_open == nullptr || !settings_open(&s->reader)) {
        return SETTINGS_ERR_OPEN;
    }
    closer_t closer = {{}, s};
    nlr_push_jump_callback(&closer.node, close_on_jump);
    settings_err_t result = scan(s, key);
    nlr_pop_jump_callback(false);
    s->reader.close(s->reader.data);
    return result;
}

settings_err_t settings_get_vstr(const char *key, vstr_t *vstr, bool *quoted) {
    scan_t s = {};
    s.vstr = vstr;
    settings_err_t result = lookup(&s, key);
    if (quoted != nullptr) {
        *quoted = s.quoted;
    }
    return result;
}

settings_err_t settings_get_raw_vstr(const char *key, vstr_t *vstr) { return settings_get_vstr(key, vstr, nullptr); }

settings_err_t settings_get_buf_terminated(const char *key, char *buffer, size_t size, bool *quoted) {
    scan_t s = {};
    s.buffer = buffer;
    s.size = size;
    settings_err_t result = lookup(&s, key);
    if (quoted != nullptr) {
        *quoted = s.quoted;
    }
    if (result != SETTINGS_OK) {
        return result;
    }
    if (s.len + 1 > size) {
        return SETTINGS_ERR_LENGTH;
    }
    buffer[s.len] = '\0';
    return SETTINGS_OK;
}

// ---- typed values -----------------------------------------------------------------------

void settings_print_error(const char *key, settings_err_t result) {
    xo_rom_error_text_t reason;
    switch (result) {
        case SETTINGS_ERR_UNICODE: reason = XO_ERROR_TEXT("Invalid unicode escape"); break;
        case SETTINGS_ERR_BAD_VALUE: reason = XO_ERROR_TEXT("Invalid format"); break;
        case SETTINGS_ERR_LENGTH: reason = XO_ERROR_TEXT("Internal error"); break;
        default: return;
    }
    xo_cprintf(&xo_plat_print, XO_ERROR_TEXT("An error occurred while retrieving '%s':\r\n"), key);
    xo_cprintf(&xo_plat_print, reason);
    xo_print_str(&xo_plat_print, "\n");
}

settings_err_t settings_get_str(const char *key, char *buffer, size_t size) {
    bool quoted;
    settings_err_t result = settings_get_buf_terminated(key, buffer, size, &quoted);
    if (result == SETTINGS_OK && !quoted) {
        result = SETTINGS_ERR_BAD_VALUE;
    }
    settings_print_error(key, result);
    return result;
}

// Reads the unquoted value of [key] into [buffer] of [size] bytes.
static settings_err_t unquoted(const char *key, char *buffer, size_t size) {
    bool quoted;
    settings_err_t result = settings_get_buf_terminated(key, buffer, size, &quoted);
    return result == SETTINGS_OK && quoted ? SETTINGS_ERR_BAD_VALUE : result;
}

static bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Parses [text] as strtol does with base 0, saturating at the 32-bit limits; false when it
// has no digits or anything but white space after them.
static bool parse_int(const char *text, xo_int_t *value) {
    const char *p = text;
    while (is_space(*p)) {
        p++;
    }
    bool negative = *p == '-';
    p += *p == '-' || *p == '+';
    unsigned base = 10;
    if (p[0] == '0' && (p[1] | 0x20) == 'x' && hex_value((byte)p[2]) >= 0) {
        base = 16, p += 2;
    } else if (p[0] == '0') {
        base = 8;
    }
    uint64_t magnitude = 0;
    const char *digits = p;
    for (int d; (d = hex_value((byte)*p)) >= 0 && (unsigned)d < base; p++) {
        magnitude = magnitude * base + (unsigned)d;
        if (magnitude > 0x80000000u) {
            magnitude = 0x80000001u;  // past either limit; stays there
        }
    }
    while (is_space(*p)) {
        p++;
    }
    if (p == digits || *p != '\0') {
        return false;
    }
    if (negative) {
        *value = magnitude >= 0x80000000u ? INT32_MIN : -(xo_int_t)magnitude;
    } else {
        *value = magnitude > 0x7FFFFFFFu ? INT32_MAX : (xo_int_t)magnitude;
    }
    return true;
}

static settings_err_t read_int(const char *key, xo_int_t *value) {
    char buffer[16];
    settings_err_t result = unquoted(key, buffer, sizeof buffer);
    if (result == SETTINGS_OK && !parse_int(buffer, value)) {
        result = SETTINGS_ERR_BAD_VALUE;
    }
    return result;
}

settings_err_t settings_get_int(const char *key, xo_int_t *value) {
    settings_err_t result = read_int(key, value);
    settings_print_error(key, result);
    return result;
}

settings_err_t settings_get_bool(const char *key, bool *value) {
    char buffer[16];
    settings_err_t result = unquoted(key, buffer, sizeof buffer);
    if (result != SETTINGS_OK) {
        return result;
    }
    if (std::strcmp(buffer, "true") != 0 && std::strcmp(buffer, "false") != 0) {
        return SETTINGS_ERR_BAD_VALUE;
    }
    *value = buffer[0] == 't';
    return SETTINGS_OK;
}

// Parses [text] with the float parser; false when it does not take the whole text.
static bool parse_float_text(const char *text, xo_obj_t *value) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        *value = xo_parse_num_decimal(text, std::strlen(text), false, false, nullptr);
        nlr_pop();
        return true;
    }
    return false;  // ValueError (MemoryError cannot arise: a float needs no heap)
}

static settings_err_t read_float(const char *key, xo_obj_t *value) {
    char buffer[48];
    settings_err_t result = unquoted(key, buffer, sizeof buffer);
    if (result != SETTINGS_OK) {
        return result;
    }
    const char *p = buffer + (buffer[0] == '+' || buffer[0] == '-');
    bool negative = buffer[0] == '-';
    if ((*p | 0x20) >= 'a' && (*p | 0x20) <= 'z') {
        if (std::strcmp(p, "inf") == 0) {
            *value = xo_obj_new_float(negative ? -INFINITY : INFINITY);
        } else if (std::strcmp(p, "nan") == 0) {
            *value = xo_obj_new_float(NAN);
        } else {
            return SETTINGS_ERR_BAD_VALUE;
        }
        return SETTINGS_OK;
    }
    return parse_float_text(buffer, value) ? SETTINGS_OK : SETTINGS_ERR_BAD_VALUE;
}

// Whether [len] bytes at [p] are UTF-8 that a str may hold: no stray or missing
// continuation bytes, no overlong forms, no surrogates, nothing past U+10FFFF.
static bool valid_utf8(const byte *p, size_t len) {
    static const uint32_t least[5] = {0, 0, 0x80, 0x800, 0x10000};
    for (size_t i = 0; i < len;) {
        size_t n = p[i] < 0x80 ? 1 : p[i] >= 0xC2 && p[i] <= 0xF4 ? utf8_seq_len(p[i]) : 0;
        if (n == 0 || len - i < n) {
            return false;
        }
        uint32_t code = n == 1 ? p[i] : p[i] & (0x7F >> n);
        for (size_t k = 1; k < n; k++) {
            if (!utf8_is_cont(p[i + k])) {
                return false;
            }
            code = code << 6 | (p[i + k] & 0x3F);
        }
        if (code < least[n] || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) {
            return false;
        }
        i += n;
    }
    return true;
}

// Reads the value text of [key] as a str; [quoted] reports its kind.
static settings_err_t read_str(const char *key, xo_obj_t *value, bool *quoted) {
    vstr_t vstr;
    vstr_init(&vstr, 64);
    settings_err_t result = settings_get_vstr(key, &vstr, quoted);
    if (result == SETTINGS_OK && !valid_utf8((const byte *)vstr.buf, vstr.len)) {
        result = SETTINGS_ERR_BAD_VALUE;
    }
    if (result == SETTINGS_OK) {
        *value = xo_obj_new_str(vstr.buf, vstr.len);
    }
    vstr_clear(&vstr);
    return result;
}

settings_err_t settings_get_raw_obj(const char *key, xo_obj_t *value) {
    bool quoted;
    return read_str(key, value, &quoted);
}

settings_err_t settings_get_obj(const char *key, xo_obj_t *value) {
    bool quoted;
    settings_err_t result = read_str(key, value, &quoted);
    if (result != SETTINGS_OK || quoted) {
        return result;
    }
    bool flag;
    if (settings_get_bool(key, &flag) == SETTINGS_OK) {
        *value = xo_obj_new_bool(flag);
        return SETTINGS_OK;
    }
    xo_int_t number;
    if (read_int(key, &number) == SETTINGS_OK) {
        *value = xo_obj_new_int(number);
        return SETTINGS_OK;
    }
    return read_float(key, value);
}
