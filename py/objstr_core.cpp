// The str and bytes type records with what the object model needs of them: data access,
// hashing, equality and comparisons, length, truth, and the quoting printers.
#include <cstring>

#include "py/objstr.h"
#include "py/unicode.h"

// Reads str and bytes values in both of their forms, an interned qstr held in the object word
// itself or a record with length, data and a hash word. This function hides that difference, and
// the comparisons and printers below fetch their text through it. The record's hash word is shared
// state: hashing and equality read the hash in it, and character counting keeps its result in the
// same word. The two type records at the end route both types to the same printing, unary and
// binary functions, which tell str from bytes at run time.
const byte *xo_obj_str_get_data_no_check(xo_const_obj_t o, size_t *len) {
    if (xo_obj_is_qstr(o)) {
        return qstr_data(xo_obj_qstr_value(o), len);
    }
    const xo_obj_str_t *s = (const xo_obj_str_t *)o;
    *len = s->len;
    return s->data;
}

// Returns the interned or stored hash when there is one. A stored value of 0 means none is
// available, so the bytes are hashed again on each such call.
size_t xo_obj_str_get_hash(xo_const_obj_t o) {
    if (xo_obj_is_qstr(o)) {
        return qstr_hash(xo_obj_qstr_value(o));
    }
    const xo_obj_str_t *s = (const xo_obj_str_t *)o;
    size_t h = xo_obj_str_stored_hash(s);
    // Constant objects keep 0 (read-only memory), so compute without storing.
    return h != 0 ? h : qstr_compute_hash(s->data, s->len);
}

size_t xo_obj_str_char_count(xo_const_obj_t o) {
    size_t len;
    const byte *data = xo_obj_str_get_data_no_check(o, &len);
    // The qstr test must come before the cast below, because a qstr is not a pointer to a record
    // and has no hash word to cache in.
    if (xo_obj_is_qstr(o)) {
        return utf8_charlen(data, len);  // at most 255 bytes
    }
    xo_obj_str_t *s = (xo_obj_str_t *)o;
    // The flag, not the count, says whether the cache is filled, since 0 is a valid count for an
    // empty text.
    if (s->hash & XO_STR_CHARS_KNOWN) {
        return s->hash >> XO_STR_CHARS_SHIFT;
    }
    size_t chars = utf8_charlen(data, len);
    // The count is a cache in the hash word: it fits unless the text is enormous, and an
    // object without a stored hash may be a constant in read-only memory.
    if (xo_obj_str_stored_hash(s) != 0 && chars <= (SIZE_MAX >> XO_STR_CHARS_SHIFT)) {
        // The hash bits and the two other flags must survive this store, because hashing and
        // equality read the same word. Any old count bits are dropped.
        s->hash = (s->hash & (XO_STR_HASH_MASK | XO_STR_GROWN | XO_STR_HASH_ZERO)) | XO_STR_CHARS_KNOWN |
                  (chars << XO_STR_CHARS_SHIFT);
    }
    return chars;
}

// Goes from cheap tests to the byte comparison. Neither argument's type is checked here, so
// callers must pass str or bytes values, as xo_obj_str_binary_op does after same_kind.
bool xo_obj_str_equal(xo_obj_t a, xo_obj_t b) {
    if (xo_obj_is_qstr(a) && xo_obj_is_qstr(b)) {
        return a == b;  // one number per text
    }
    size_t ha = xo_obj_is_qstr(a) ? qstr_hash(xo_obj_qstr_value(a))
                                  : xo_obj_str_stored_hash((const xo_obj_str_t *)a);
    size_t hb = xo_obj_is_qstr(b) ? qstr_hash(xo_obj_qstr_value(b))
                                  : xo_obj_str_stored_hash((const xo_obj_str_t *)b);
    // A hash of 0 is unknown and proves nothing. Equal hashes may still be a collision, so only
    // two known, differing hashes settle the answer early.
    if (ha != 0 && hb != 0 && ha != hb) {
        return false;
    }
    size_t la, lb;
    const byte *da = xo_obj_str_get_data_no_check(a, &la);
    const byte *db = xo_obj_str_get_data_no_check(b, &lb);
    // The lengths must match first, as memcmp reads la bytes from both sides.
    return la == lb && std::memcmp(da, db, la) == 0;
}

// Whether [o] is a value of the same kind (str or bytes) as [kind].
static bool same_kind(xo_obj_t o, const xo_obj_type_t *kind) {
    if (kind == &xo_type_str) {
        return xo_obj_is_str(o);
    }
    // The type may be read only from a real, non-null object pointer, hence the order of these
    // tests.
    return xo_obj_is_obj(o) && o != XO_OBJ_NULL && xo_obj_get_type(o) == kind;
}

xo_obj_t xo_obj_str_binary_op(xo_binary_op_t op, xo_obj_t lhs, xo_obj_t rhs) {
    const xo_obj_type_t *kind = xo_obj_is_str(lhs) ? &xo_type_str : xo_obj_get_type(lhs);
    // Relies on the order of the operator enum, and hands over before the right operand's kind has
    // been checked.
    if (op > XO_BINARY_OP_NOT_EQUAL) {
        return xo_obj_str_binary_op_more(op, lhs, rhs);  // py/objstr.cpp
    }
    // Mixed kinds give null even for == and !=, so a str against a bytes gets no True or False
    // from here.
    if (!same_kind(rhs, kind)) {
        return XO_OBJ_NULL;
    }
    if (op == XO_BINARY_OP_EQUAL || op == XO_BINARY_OP_NOT_EQUAL) {
        return xo_obj_new_bool(xo_obj_str_equal(lhs, rhs) == (op == XO_BINARY_OP_EQUAL));
    }
    size_t la, lb;
    const byte *da = xo_obj_str_get_data_no_check(lhs, &la);
    const byte *db = xo_obj_str_get_data_no_check(rhs, &lb);
    int cmp = std::memcmp(da, db, la < lb ? la : lb);
    if (cmp == 0) {
        // When one text is a prefix of the other, the shorter sorts first: "ab" and "abc" tie over
        // 2 bytes, then 2 < 3 gives -1.
        cmp = la < lb ? -1 : la > lb ? 1 : 0;
    }
    switch (op) {
        case XO_BINARY_OP_LESS:
            return xo_obj_new_bool(cmp < 0);
        case XO_BINARY_OP_MORE:
            return xo_obj_new_bool(cmp > 0);
        case XO_BINARY_OP_LESS_EQUAL:
            return xo_obj_new_bool(cmp <= 0);
        default:
            return xo_obj_new_bool(cmp >= 0);
    }
}

static xo_obj_t str_unary_op(xo_unary_op_t op, xo_obj_t o) {
    size_t len;
    xo_obj_str_get_data_no_check(o, &len);
    switch (op) {
        case XO_UNARY_OP_BOOL:
            return xo_obj_new_bool(len != 0);
        case XO_UNARY_OP_LEN:
            // A str counts characters and a bytes counts bytes: "é" takes 2 bytes but has length
            // 1. Truth above needs only the byte length.
            return XO_OBJ_NEW_SMALL_INT(xo_obj_is_str(o) ? xo_obj_str_char_count(o) : len);
        case XO_UNARY_OP_HASH:
            return XO_OBJ_NEW_SMALL_INT(xo_obj_str_get_hash(o));
        default:
            return XO_OBJ_NULL;
    }
}

// Decodes the UTF-8 character at [*p] (before [end]) and advances past it.
static unichar next_char(const byte **p, const byte *end) {
    unichar c = *(*p)++;
    if (c < 0x80) {
        return c;
    }
    int more = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : 1;
    // Keeps the payload bits of the lead byte. For C3 A9, more is 1 and the mask 0x1F leaves 3;
    // the loop then gives (3 << 6) | 0x29 = 233, which is é.
    c &= 0x3F >> more;
    // Stops early at the end or at a byte that is no continuation, so a cut sequence is not read
    // past its end.
    while (more-- > 0 && *p < end && (**p & 0xC0) == 0x80) {
        c = (c << 6) | (*(*p)++ & 0x3F);
    }
    return c;
}

// The quote of a literal: double when the text has a single quote and no double quote.
static char choose_quote(const byte *data, size_t len) {
    bool single = std::memchr(data, '\'', len) != nullptr;
    bool dbl = std::memchr(data, '"', len) != nullptr;
    // With both quotes present the single quote is chosen, and print_common_escape puts a
    // backslash before each one inside the text.
    return single && !dbl ? '"' : '\'';
}

// Writes the escape of the control characters every quoting shares; false for others.
static bool print_common_escape(const xo_print_t *print, unichar c, char quote) {
    if (c == (unichar)quote || c == '\\') {
        xo_printf(print, "\\%c", (int)c);
    } else if (c == '\n') {
        xo_print_str(print, "\\n");
    } else if (c == '\r') {
        xo_print_str(print, "\\r");
    } else if (c == '\t') {
        xo_print_str(print, "\\t");
    } else {
        return false;
    }
    return true;
}

static void print_str_char(const xo_print_t *print, unichar c, const byte *start, size_t n,
                           char quote) {
    // Must run before the range test below, or a newline would come out as \x0a instead of \n.
    if (print_common_escape(print, c, quote)) {
        return;
    }
    if (c < 32 || (c >= 127 && c <= 160) || c == 173) {
        xo_printf(print, "\\x%02x", (unsigned)c);
    } else if ((c >= 0x2000 && c <= 0x200F) || c == 0x2028 || c == 0x2029 || c == 0xFFFF) {
        xo_printf(print, "\\u%04x", (unsigned)c);
    } else if (c == 0x1FFFF) {
        xo_printf(print, "\\U%08x", (unsigned)c);
    } else {
        // Printable characters are copied from their source bytes, which saves encoding them
        // again.
        print->print_strn(print->data, (const char *)start, n);
    }
}

void xo_str_print_quoted(const xo_print_t *print, const byte *data, size_t len, bool is_bytes) {
    char quote = choose_quote(data, len);
    print->print_strn(print->data, &quote, 1);
    const byte *end = data + len;
    for (const byte *p = data; p < end;) {
        if (is_bytes) {
            byte b = *p++;
            if (!print_common_escape(print, b, quote)) {
                if (b >= 0x20 && b < 0x7F) {
                    print->print_strn(print->data, (const char *)&b, 1);
                } else {
                    xo_printf(print, "\\x%02x", (unsigned)b);
                }
            }
        } else {
            const byte *start = p;
            unichar c = next_char(&p, end);
            print_str_char(print, c, start, (size_t)(p - start), quote);
        }
    }
    print->print_strn(print->data, &quote, 1);
}

void xo_str_print_json(const xo_print_t *print, const byte *data, size_t len) {
    xo_print_str(print, "\"");
    for (size_t i = 0; i < len; i++) {
        byte b = data[i];
        if (!print_common_escape(print, b, '"')) {
            if (b >= 32) {
                print->print_strn(print->data, (const char *)&data[i], 1);
            } else {
                xo_printf(print, "\\u%04x", (unsigned)b);
            }
        }
    }
    xo_print_str(print, "\"");
}

static void str_print(const xo_print_t *print, xo_obj_t o, xo_print_kind_t kind) {
    size_t len;
    const byte *data = xo_obj_str_get_data_no_check(o, &len);
    bool is_bytes = !xo_obj_is_str(o);
    // The flag is removed so that the equality tests on kind below can match.
    kind = (xo_print_kind_t)(kind & ~PRINT_EXC_SUBCLASS);
    if (kind == PRINT_JSON) {
        xo_str_print_json(print, data, len);
    } else if (kind == PRINT_RAW || (!is_bytes && kind == PRINT_STR)) {
        print->print_strn(print->data, (const char *)data, len);
    } else {
        if (is_bytes) {
            xo_print_str(print, "b");
        }
        xo_str_print_quoted(print, data, len, is_bytes);
    }
}

XO_DEFINE_CONST_OBJ_TYPE(xo_type_str, XO_QSTR_str, XO_TYPE_FLAG_JSON,
                         make_new, xo_obj_str_make_new,
                         print, str_print,
                         unary_op, str_unary_op,
                         binary_op, xo_obj_str_binary_op,
                         subscr, xo_obj_str_subscr,
                         getiter, xo_obj_new_str_iterator,
                         buffer, xo_obj_str_get_buffer,
                         locals_dict, &xo_obj_str_locals_dict);

// Shares its printing and operator functions with str, so a change to one of them affects both
// types.
XO_DEFINE_CONST_OBJ_TYPE(xo_type_bytes, XO_QSTR_bytes, 0,
                         make_new, xo_obj_bytes_make_new,
                         print, str_print,
                         unary_op, str_unary_op,
                         binary_op, xo_obj_str_binary_op,
                         subscr, xo_obj_str_subscr,
                         getiter, xo_obj_new_bytes_iterator,
                         buffer, xo_obj_str_get_buffer,
                         locals_dict, &xo_obj_bytes_locals_dict);
