// TEMPORARY stand-ins, private to the lexer, parser and their tests, for core services
// that are declared (or not yet declared) but not yet defined in the tree: the heap, string
// builders, interned strings, object constructors, the runtime's operators, number parsing
// and exception objects. Each is renamed by a macro onto its stand-in, so that nothing here
// can be linked in place of the real service; delete this file and its macros resolve to
// the real names.
#pragma once

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "py/misc.h"
#include "py/nlr.h"
#include "py/obj.h"
#include "py/qstr.h"
#include "py/state.h"
#include "supervisor/shared/translate/translate.h"

namespace xo_shim {

// ---- heap (malloc-backed)
inline void *m_malloc(size_t n) { void *p = calloc(1, n ? n : 1); if (!p) abort(); return p; }
inline void *m_malloc_maybe(size_t n) { return calloc(1, n ? n : 1); }
inline void *m_realloc(void *p, size_t n) { void *q = realloc(p, n ? n : 1); if (!q) abort(); return q; }
inline void *m_realloc_maybe(void *p, size_t n, bool allow_move) { return allow_move ? realloc(p, n ? n : 1) : nullptr; }
inline void m_free(void *p) { free(p); }

// ---- string builder (the real vstr_t)
inline void vstr_init(vstr_t *v, size_t alloc) { if (alloc < 1) alloc = 1; v->alloc = alloc; v->len = 0; v->buf = (char *)xo_shim::m_malloc(alloc); v->fixed_buf = false; }
inline void vstr_clear(vstr_t *v) { if (!v->fixed_buf) xo_shim::m_free(v->buf); v->buf = nullptr; }
inline void vstr_ensure_extra(vstr_t *v, size_t size) { if (v->len + size > v->alloc) { size_t a = ((v->len + size + 16) & ~(size_t)7) + 8; v->buf = (char *)xo_shim::m_realloc(v->buf, a); v->alloc = a; } }
inline char *vstr_add_len(vstr_t *v, size_t n) { xo_shim::vstr_ensure_extra(v, n); char *p = v->buf + v->len; v->len += n; return p; }
inline void vstr_add_byte(vstr_t *v, byte b) { *xo_shim::vstr_add_len(v, 1) = (char)b; }
inline void vstr_add_strn(vstr_t *v, const char *s, size_t n) { xo_shim::vstr_ensure_extra(v, n); memmove(v->buf + v->len, s, n); v->len += n; }
inline void vstr_add_str(vstr_t *v, const char *s) { xo_shim::vstr_add_strn(v, s, strlen(s)); }
inline void vstr_add_char(vstr_t *v, unichar c) {
    if (c < 0x80) { xo_shim::vstr_add_byte(v, (byte)c); }
    else if (c < 0x800) { xo_shim::vstr_add_byte(v, 0xC0 | (c >> 6)); xo_shim::vstr_add_byte(v, 0x80 | (c & 0x3F)); }
    else if (c < 0x10000) { xo_shim::vstr_add_byte(v, 0xE0 | (c >> 12)); xo_shim::vstr_add_byte(v, 0x80 | ((c >> 6) & 0x3F)); xo_shim::vstr_add_byte(v, 0x80 | (c & 0x3F)); }
    else { xo_shim::vstr_add_byte(v, 0xF0 | (c >> 18)); xo_shim::vstr_add_byte(v, 0x80 | ((c >> 12) & 0x3F)); xo_shim::vstr_add_byte(v, 0x80 | ((c >> 6) & 0x3F)); xo_shim::vstr_add_byte(v, 0x80 | (c & 0x3F)); }
}
inline void vstr_cut_tail_bytes(vstr_t *v, size_t n) { v->len = n >= v->len ? 0 : v->len - n; }
inline char *vstr_null_terminated_str(vstr_t *v) { xo_shim::vstr_ensure_extra(v, 1); v->buf[v->len] = 0; return v->buf; }
inline void vstr_ins_byte(vstr_t *v, size_t pos, byte b) { if (pos > v->len) pos = v->len; xo_shim::vstr_ensure_extra(v, 1); memmove(v->buf + pos + 1, v->buf + pos, v->len - pos); v->buf[pos] = (char)b; v->len++; }

// ---- interned strings (one growing table; numbers from 2, 1 is the empty string)
struct qstr_table { size_t n = 2, alloc = 0; char **s = nullptr; size_t *l = nullptr; };
inline qstr_table &qstrs() { static qstr_table t; return t; }
inline qstr qstr_find_strn(const char *str, size_t len) {
    if (len == 0) return 1;
    qstr_table &t = qstrs();
    for (size_t i = 2; i < t.n; i++) if (t.l[i] == len && memcmp(t.s[i], str, len) == 0) return i;
    return XO_QSTRnull;
}
inline qstr qstr_from_strn(const char *str, size_t len) {
    qstr q = xo_shim::qstr_find_strn(str, len);
    if (q) return q;
    qstr_table &t = qstrs();
    if (t.n >= t.alloc) { t.alloc = t.alloc * 2 + 64; t.s = (char **)realloc(t.s, t.alloc * sizeof(char *)); t.l = (size_t *)realloc(t.l, t.alloc * sizeof(size_t)); }
    char *c = (char *)malloc(len + 1); memcpy(c, str, len); c[len] = 0;
    t.s[t.n] = c; t.l[t.n] = len;
    return t.n++;
}
inline qstr qstr_from_str(const char *s) { return qstr_from_strn(s, strlen(s)); }
inline const char *qstr_str(qstr q) { return q <= 1 || q >= qstrs().n ? "" : qstrs().s[q]; }
inline size_t qstr_len(qstr q) { return q <= 1 || q >= qstrs().n ? 0 : qstrs().l[q]; }

// ---- objects: small ints, interned strings, floats and the immediates are the real
// handles; the rest are stand-in records
enum obj_kind { OBJ_STR = 1, OBJ_BYTES, OBJ_BIGINT, OBJ_COMPLEX, OBJ_TUPLE, OBJ_EXC };
struct exc_type { const char *name; };
struct obj { int kind; size_t len; char *data; xo_obj_t *items; const exc_type *type; xo_rom_error_text_t msg; qstr file; size_t line; };
inline obj *new_obj(int kind) { obj *o = (obj *)xo_shim::m_malloc(sizeof(obj)); o->kind = kind; return o; }
// The stand-in record of [o], or null for a real handle.
inline obj *as_obj(xo_const_obj_t o) {
    if (!xo_obj_is_obj(o) || o == nullptr || o == xo_const_ellipsis) return nullptr;
    return (obj *)o;
}
inline xo_obj_t new_bytes_like(int kind, const char *s, size_t n) { obj *o = new_obj(kind); o->len = n; o->data = (char *)xo_shim::m_malloc(n + 1); memcpy(o->data, s, n); return o; }
inline xo_obj_t xo_obj_new_str(const char *s, size_t n) { return new_bytes_like(OBJ_STR, s, n); }
inline xo_obj_t xo_obj_new_bytes(const byte *s, size_t n) { return new_bytes_like(OBJ_BYTES, (const char *)s, n); }
inline xo_obj_t xo_obj_new_tuple(size_t n, const xo_obj_t *items) { obj *o = new_obj(OBJ_TUPLE); o->len = n; o->items = (xo_obj_t *)xo_shim::m_malloc(n * sizeof(xo_obj_t) + 1); if (items) memcpy(o->items, items, n * sizeof(xo_obj_t)); return o; }
inline bool xo_obj_is_int(xo_const_obj_t o) { return xo_obj_is_small_int(o) || (as_obj(o) && as_obj(o)->kind == OBJ_BIGINT); }
inline bool xo_obj_is_complex(xo_const_obj_t o) { return as_obj(o) && as_obj(o)->kind == OBJ_COMPLEX; }
inline bool xo_obj_is_true(xo_obj_t o) {
    if (o == xo_const_false || o == xo_const_none) return false;
    if (o == xo_const_true || o == xo_const_ellipsis) return true;
    if (xo_obj_is_small_int(o)) return xo_obj_small_int_value(o) != 0;
    if (xo_obj_is_qstr(o)) return xo_shim::qstr_len(xo_obj_qstr_value(o)) != 0;
    if (xo_obj_is_float(o)) return xo_obj_float_get(o) != 0;
    obj *s = as_obj(o);
    return s == nullptr || s->kind == OBJ_BIGINT || s->kind == OBJ_COMPLEX || s->len != 0;
}

// ---- exceptions: stand-in records carrying type, message, and the traceback's file/line
inline const exc_type type_SyntaxError = {"SyntaxError"}, type_IndentationError = {"IndentationError"},
    type_MemoryError = {"MemoryError"}, type_NotImplementedError = {"NotImplementedError"},
    type_OSError = {"OSError"}, type_ValueError = {"ValueError"}, type_ZeroDivisionError = {"ZeroDivisionError"},
    type_OverflowError = {"OverflowError"}, type_TypeError = {"TypeError"};
inline xo_obj_t xo_obj_new_exception_msg(const exc_type *type, xo_rom_error_text_t msg) { obj *o = new_obj(OBJ_EXC); o->type = type; o->msg = msg; return o; }
inline void xo_obj_exception_add_traceback(xo_obj_t exc, qstr file, size_t line, qstr block) { (void)block; ((obj *)exc)->file = file; ((obj *)exc)->line = line; }
[[noreturn]] inline void xo_raise_msg(const exc_type *type, xo_rom_error_text_t msg) { nlr_jump(xo_obj_new_exception_msg(type, msg)); }
[[noreturn]] inline void xo_raise_OSError(int err) { (void)err; nlr_jump(xo_obj_new_exception_msg(&type_OSError, nullptr)); }
[[noreturn]] inline void raise_type(const exc_type *t) { nlr_jump(xo_obj_new_exception_msg(t, nullptr)); }

// ---- the runtime's operators, for the parser's folding: small ints and floats only
inline bool get_num(xo_obj_t o, double *d, bool *is_int) {
    if (xo_obj_is_small_int(o)) { *d = (double)xo_obj_small_int_value(o); *is_int = true; return true; }
    if (xo_obj_is_float(o)) { *d = xo_obj_float_get(o); *is_int = false; return true; }
    return false;
}
inline xo_obj_t int_result(long long v) { if (v >= -(1LL << 30) && v < (1LL << 30)) return xo_obj_new_small_int((xo_int_t)v); raise_type(&type_OverflowError); }
inline xo_obj_t xo_binary_op(xo_binary_op_t op, xo_obj_t lhs, xo_obj_t rhs) {
    double a, b; bool ia, ib;
    if (!get_num(lhs, &a, &ia) || !get_num(rhs, &b, &ib)) raise_type(&type_TypeError);
    if (ia && ib) {
        long long x = (long long)a, y = (long long)b;
        switch (op) {
            case XO_BINARY_OP_OR: return int_result(x | y);
            case XO_BINARY_OP_XOR: return int_result(x ^ y);
            case XO_BINARY_OP_AND: return int_result(x & y);
            case XO_BINARY_OP_LSHIFT: if (y < 0) raise_type(&type_ValueError); if (y > 31) raise_type(&type_OverflowError); return int_result(x << y);
            case XO_BINARY_OP_RSHIFT: if (y < 0) raise_type(&type_ValueError); return int_result(x >> (y > 62 ? 62 : y));
            case XO_BINARY_OP_ADD: return int_result(x + y);
            case XO_BINARY_OP_SUBTRACT: return int_result(x - y);
            case XO_BINARY_OP_MULTIPLY: return int_result(x * y);
            case XO_BINARY_OP_FLOOR_DIVIDE: if (!y) raise_type(&type_ZeroDivisionError); { long long q = x / y; if ((x % y != 0) && ((x < 0) != (y < 0))) q--; return int_result(q); }
            case XO_BINARY_OP_MODULO: if (!y) raise_type(&type_ZeroDivisionError); { long long r = x % y; if (r != 0 && ((r < 0) != (y < 0))) r += y; return int_result(r); }
            case XO_BINARY_OP_POWER: if (y >= 0) { long long r = 1; for (long long k = 0; k < y; k++) { r *= x; if (r > (1LL << 40) || r < -(1LL << 40)) raise_type(&type_OverflowError); } return int_result(r); } break;
            case XO_BINARY_OP_TRUE_DIVIDE: break;
            default: raise_type(&type_TypeError);
        }
    }
    switch (op) {
        case XO_BINARY_OP_ADD: return xo_obj_new_float((float)(a + b));
        case XO_BINARY_OP_SUBTRACT: return xo_obj_new_float((float)(a - b));
        case XO_BINARY_OP_MULTIPLY: return xo_obj_new_float((float)(a * b));
        case XO_BINARY_OP_TRUE_DIVIDE: if (b == 0) raise_type(&type_ZeroDivisionError); return xo_obj_new_float((float)(a / b));
        case XO_BINARY_OP_POWER: if (a < 0 && b != floor(b)) return new_obj(OBJ_COMPLEX); if (a == 0 && b < 0) raise_type(&type_ZeroDivisionError); return xo_obj_new_float((float)pow(a, b));
        default: raise_type(&type_TypeError);
    }
}
inline xo_obj_t xo_unary_op(xo_unary_op_t op, xo_obj_t o) {
    double a; bool ia;
    if (!get_num(o, &a, &ia)) raise_type(&type_TypeError);
    switch (op) {
        case XO_UNARY_OP_POSITIVE: return o;
        case XO_UNARY_OP_NEGATIVE: return ia ? int_result(-(long long)a) : xo_obj_new_float((float)-a);
        default: if (!ia) raise_type(&type_TypeError); return int_result(~(long long)a);
    }
}

// ---- number literals: small results exactly, big integers and complex as opaque records
inline xo_obj_t xo_parse_num_integer(const char *s, size_t len, size_t base, struct _xo_lexer_t *lex) {
    (void)base; (void)lex;
    char buf[64]; if (len >= sizeof(buf)) return new_obj(OBJ_BIGINT);
    memcpy(buf, s, len); buf[len] = 0;
    int b = 10; const char *p = buf;
    if (len >= 2 && buf[0] == '0' && (buf[1] | 0x20) == 'x') { b = 16; p += 2; }
    else if (len >= 2 && buf[0] == '0' && (buf[1] | 0x20) == 'o') { b = 8; p += 2; }
    else if (len >= 2 && buf[0] == '0' && (buf[1] | 0x20) == 'b') { b = 2; p += 2; }
    else if (len >= 2 && buf[0] == '0') { for (const char *q = buf; *q; q++) if (*q != '0') raise_type(&type_SyntaxError); }
    if (*p == '-' || *p == '+' || *p == ' ') raise_type(&type_SyntaxError);
    char *end; unsigned long long v = strtoull(p, &end, b);
    if (*end != 0 || end == p) raise_type(&type_SyntaxError);
    if (v < (1ULL << 30)) return xo_obj_new_small_int((xo_int_t)v);
    return new_obj(OBJ_BIGINT);
}
inline xo_obj_t xo_parse_num_decimal(const char *s, size_t len, bool allow_imag, bool force_complex, struct _xo_lexer_t *lex) {
    (void)allow_imag; (void)force_complex; (void)lex;
    char buf[128]; if (len >= sizeof(buf)) raise_type(&type_SyntaxError);
    memcpy(buf, s, len); buf[len] = 0;
    bool imag = len > 0 && (buf[len - 1] | 0x20) == 'j';
    if (imag) buf[len - 1] = 0;
    char *end; double d = strtod(buf, &end);
    if (*end != 0 || end == buf || (buf[0] != '.' && (buf[0] < '0' || buf[0] > '9')) || strpbrk(buf, "xXpP")) raise_type(&type_SyntaxError);
    if (imag) return new_obj(OBJ_COMPLEX);
    return xo_obj_new_float((float)d);
}

} // namespace xo_shim

#define m_malloc xo_shim::m_malloc
#define m_malloc_maybe xo_shim::m_malloc_maybe
#define m_realloc xo_shim::m_realloc
#define m_realloc_maybe xo_shim::m_realloc_maybe
#define m_free xo_shim::m_free
#define vstr_init xo_shim::vstr_init
#define vstr_clear xo_shim::vstr_clear
#define vstr_ensure_extra xo_shim::vstr_ensure_extra
#define vstr_add_len xo_shim::vstr_add_len
#define vstr_add_byte xo_shim::vstr_add_byte
#define vstr_add_strn xo_shim::vstr_add_strn
#define vstr_add_str xo_shim::vstr_add_str
#define vstr_add_char xo_shim::vstr_add_char
#define vstr_cut_tail_bytes xo_shim::vstr_cut_tail_bytes
#define vstr_null_terminated_str xo_shim::vstr_null_terminated_str
#define vstr_ins_byte xo_shim::vstr_ins_byte
#define qstr_find_strn xo_shim::qstr_find_strn
#define qstr_from_strn xo_shim::qstr_from_strn
#define qstr_from_str xo_shim::qstr_from_str
#define qstr_str xo_shim::qstr_str
#define qstr_len xo_shim::qstr_len
#define xo_obj_new_str xo_shim::xo_obj_new_str
#define xo_obj_new_bytes xo_shim::xo_obj_new_bytes
#define xo_obj_new_tuple xo_shim::xo_obj_new_tuple
#define xo_obj_is_int xo_shim::xo_obj_is_int
#define xo_obj_is_complex xo_shim::xo_obj_is_complex
#define xo_obj_is_true xo_shim::xo_obj_is_true
#define xo_obj_new_exception_msg xo_shim::xo_obj_new_exception_msg
#define xo_obj_exception_add_traceback xo_shim::xo_obj_exception_add_traceback
#define xo_raise_msg xo_shim::xo_raise_msg
#define xo_raise_OSError xo_shim::xo_raise_OSError
#define xo_binary_op xo_shim::xo_binary_op
#define xo_unary_op xo_shim::xo_unary_op
#define xo_parse_num_integer xo_shim::xo_parse_num_integer
#define xo_parse_num_decimal xo_shim::xo_parse_num_decimal
#define xo_type_SyntaxError xo_shim::type_SyntaxError
#define xo_type_IndentationError xo_shim::type_IndentationError
#define xo_type_MemoryError xo_shim::type_MemoryError
#define xo_type_NotImplementedError xo_shim::type_NotImplementedError
