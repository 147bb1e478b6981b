// TEMPORARY stand-ins for the core services the lexer and parser call (interned strings,
// string builders, heap, non-local return, exceptions, objects, number parsing), under
// their final names, until the real ones are in the tree. Everything is inline so that
// the real definitions replace these at link time; delete this file when they land.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <setjmp.h>
#include <cmath>

// A namespace of its own, so that nothing here can be linked in place of the real services.
namespace xo_shim {

typedef intptr_t xo_int_t;
typedef uintptr_t xo_uint_t;
typedef uint32_t unichar;
typedef size_t qstr;
typedef void *xo_obj_t;

#define XO_QSTRnull ((qstr)0)

// ---- heap (malloc-backed)
inline void *m_malloc(size_t n) { void *p = calloc(1, n ? n : 1); if (!p) abort(); return p; }
inline void *m_malloc_maybe(size_t n) { return calloc(1, n ? n : 1); }
inline void *m_realloc(void *p, size_t n) { void *q = realloc(p, n ? n : 1); if (!q) abort(); return q; }
inline void *m_realloc_maybe(void *p, size_t n, bool allow_move) { return allow_move ? realloc(p, n ? n : 1) : nullptr; }
inline void m_free(void *p) { free(p); }

// ---- string builder
typedef struct _vstr_t { size_t alloc; size_t len; char *buf; bool fixed_buf; } vstr_t;
inline void vstr_init(vstr_t *v, size_t alloc) { if (alloc < 1) alloc = 1; v->alloc = alloc; v->len = 0; v->buf = (char *)m_malloc(alloc); v->fixed_buf = false; }
inline void vstr_clear(vstr_t *v) { if (!v->fixed_buf) m_free(v->buf); v->buf = nullptr; }
inline void vstr_ensure_extra(vstr_t *v, size_t size) { if (v->len + size > v->alloc) { size_t a = ((v->len + size + 16) & ~(size_t)7) + 8; v->buf = (char *)m_realloc(v->buf, a); v->alloc = a; } }
inline char *vstr_add_len(vstr_t *v, size_t n) { vstr_ensure_extra(v, n); char *p = v->buf + v->len; v->len += n; return p; }
inline void vstr_add_byte(vstr_t *v, uint8_t b) { *vstr_add_len(v, 1) = (char)b; }
inline void vstr_add_strn(vstr_t *v, const char *s, size_t n) { vstr_ensure_extra(v, n); memmove(v->buf + v->len, s, n); v->len += n; }
inline void vstr_add_str(vstr_t *v, const char *s) { vstr_add_strn(v, s, strlen(s)); }
inline void vstr_add_char(vstr_t *v, unichar c) {
    if (c < 0x80) { vstr_add_byte(v, (uint8_t)c); }
    else if (c < 0x800) { vstr_add_byte(v, 0xC0 | (c >> 6)); vstr_add_byte(v, 0x80 | (c & 0x3F)); }
    else if (c < 0x10000) { vstr_add_byte(v, 0xE0 | (c >> 12)); vstr_add_byte(v, 0x80 | ((c >> 6) & 0x3F)); vstr_add_byte(v, 0x80 | (c & 0x3F)); }
    else { vstr_add_byte(v, 0xF0 | (c >> 18)); vstr_add_byte(v, 0x80 | ((c >> 12) & 0x3F)); vstr_add_byte(v, 0x80 | ((c >> 6) & 0x3F)); vstr_add_byte(v, 0x80 | (c & 0x3F)); }
}
inline void vstr_cut_tail_bytes(vstr_t *v, size_t n) { v->len = n >= v->len ? 0 : v->len - n; }
inline char *vstr_null_terminated_str(vstr_t *v) { vstr_ensure_extra(v, 1); v->buf[v->len] = 0; return v->buf; }
inline void vstr_ins_byte(vstr_t *v, size_t pos, uint8_t b) { if (pos > v->len) pos = v->len; vstr_ensure_extra(v, 1); memmove(v->buf + pos + 1, v->buf + pos, v->len - pos); v->buf[pos] = (char)b; v->len++; }

// ---- interned strings (one growing table; numbers from 1)
struct xo_shim_qstr_table { size_t n = 1, alloc = 0; char **s = nullptr; size_t *l = nullptr; };
inline xo_shim_qstr_table &xo_shim_qstrs() { static xo_shim_qstr_table t; return t; }
inline qstr qstr_find_strn(const char *str, size_t len) {
    if (len == 0) return 1;
    xo_shim_qstr_table &t = xo_shim_qstrs();
    for (size_t i = 2; i < t.n; i++) if (t.l[i] == len && memcmp(t.s[i], str, len) == 0) return i;
    return XO_QSTRnull;
}
inline qstr qstr_from_strn(const char *str, size_t len) {
    qstr q = qstr_find_strn(str, len);
    if (q) return q;
    xo_shim_qstr_table &t = xo_shim_qstrs();
    if (t.n < 2) t.n = 2;
    if (t.n >= t.alloc) { t.alloc = t.alloc * 2 + 64; t.s = (char **)realloc(t.s, t.alloc * sizeof(char *)); t.l = (size_t *)realloc(t.l, t.alloc * sizeof(size_t)); }
    char *c = (char *)malloc(len + 1); memcpy(c, str, len); c[len] = 0;
    t.s[t.n] = c; t.l[t.n] = len;
    return t.n++;
}
inline qstr qstr_from_str(const char *s) { return qstr_from_strn(s, strlen(s)); }
inline const char *qstr_str(qstr q) { return q <= 1 ? "" : xo_shim_qstrs().s[q]; }
inline size_t qstr_len(qstr q) { return q <= 1 ? 0 : xo_shim_qstrs().l[q]; }
inline const char *qstr_data(qstr q, size_t *len) { *len = qstr_len(q); return qstr_str(q); }

// ---- messages
typedef const char *xo_rom_error_text_t;
#define XO_ERROR_TEXT(s) ((xo_rom_error_text_t)(s))

// ---- objects: small ints and interned strings are immediate; the rest are shim records
#define xo_obj_new_small_int(v) ((xo_obj_t)((((uintptr_t)(v)) << 1) | 1))
#define xo_obj_small_int_value(o) (((intptr_t)(o)) >> 1)
#define xo_obj_is_small_int(o) ((((uintptr_t)(o)) & 1) != 0)
#define xo_small_int_fits(v) (((v) ^ ((v) << 1)) >= 0)
#define xo_obj_new_qstr(q) ((xo_obj_t)((((uintptr_t)(q)) << 4) | 6))
#define xo_obj_is_qstr(o) ((((uintptr_t)(o)) & 0xFF80000F) == 6)
#define xo_obj_qstr_value(o) (((uintptr_t)(o)) >> 4)
#define xo_const_none ((xo_obj_t)0x0E)
#define xo_const_false ((xo_obj_t)0x1E)
#define xo_const_true ((xo_obj_t)0x3E)
#define xo_obj_new_bool(b) ((b) ? xo_const_true : xo_const_false)

enum xo_shim_kind { XO_SHIM_STR, XO_SHIM_BYTES, XO_SHIM_FLOAT, XO_SHIM_BIGINT, XO_SHIM_COMPLEX, XO_SHIM_TUPLE, XO_SHIM_ELLIPSIS, XO_SHIM_EXC };
struct xo_shim_obj { int kind; size_t len; char *data; double f; xo_obj_t *items; const char *exc_type; const char *msg; qstr file; size_t line; };
inline xo_shim_obj xo_shim_ellipsis = { XO_SHIM_ELLIPSIS, 0, nullptr, 0, nullptr, nullptr, nullptr, 0, 0 };
#define xo_const_ellipsis ((xo_obj_t)&xo_shim_ellipsis)
inline xo_shim_obj *xo_shim_new(int kind) { xo_shim_obj *o = (xo_shim_obj *)m_malloc(sizeof(xo_shim_obj)); o->kind = kind; return o; }
inline int xo_shim_kind_of(xo_obj_t o) { return (((uintptr_t)o) & 3) == 0 && o ? ((xo_shim_obj *)o)->kind : -1; }
inline xo_obj_t xo_shim_bytes_like(int kind, const char *s, size_t n) { xo_shim_obj *o = xo_shim_new(kind); o->len = n; o->data = (char *)m_malloc(n + 1); memcpy(o->data, s, n); return o; }
inline xo_obj_t xo_obj_new_str(const char *s, size_t n) { return xo_shim_bytes_like(XO_SHIM_STR, s, n); }
inline xo_obj_t xo_obj_new_bytes(const uint8_t *s, size_t n) { return xo_shim_bytes_like(XO_SHIM_BYTES, (const char *)s, n); }
inline xo_obj_t xo_obj_new_float(double f) { xo_shim_obj *o = xo_shim_new(XO_SHIM_FLOAT); o->f = (float)f; return o; }
inline xo_obj_t xo_obj_new_tuple(size_t n, const xo_obj_t *items) { xo_shim_obj *o = xo_shim_new(XO_SHIM_TUPLE); o->len = n; o->items = (xo_obj_t *)m_malloc(n * sizeof(xo_obj_t) + 1); if (items) memcpy(o->items, items, n * sizeof(xo_obj_t)); return o; }

// ---- non-local return and exceptions
typedef struct _nlr_buf_t { struct _nlr_buf_t *prev; void *ret_val; jmp_buf jb; } nlr_buf_t;
typedef struct _nlr_jump_callback_node_t { struct _nlr_jump_callback_node_t *prev; void (*fun)(void *ctx); } nlr_jump_callback_node_t;
struct xo_shim_nlr_state { nlr_buf_t *top = nullptr; nlr_jump_callback_node_t *cb = nullptr; };
inline xo_shim_nlr_state &xo_shim_nlr() { static xo_shim_nlr_state s; return s; }
#define nlr_push(buf) ((buf)->prev = xo_shim_nlr().top, xo_shim_nlr().top = (buf), _setjmp((buf)->jb))
inline void nlr_pop() { xo_shim_nlr().top = xo_shim_nlr().top->prev; }
inline void nlr_push_jump_callback(nlr_jump_callback_node_t *node, void (*fun)(void *)) { node->fun = fun; node->prev = xo_shim_nlr().cb; xo_shim_nlr().cb = node; }
inline void nlr_pop_jump_callback(bool run) { nlr_jump_callback_node_t *n = xo_shim_nlr().cb; xo_shim_nlr().cb = n->prev; if (run) n->fun(n); }
[[noreturn]] inline void nlr_jump(void *val) {
    nlr_buf_t *top = xo_shim_nlr().top;
    if (!top) abort();
    while (xo_shim_nlr().cb && (void *)xo_shim_nlr().cb < (void *)top) nlr_pop_jump_callback(true);
    top->ret_val = val;
    xo_shim_nlr().top = top->prev;
    _longjmp(top->jb, 1);
}
inline xo_obj_t xo_shim_new_exc(const char *type, xo_rom_error_text_t msg) { xo_shim_obj *o = xo_shim_new(XO_SHIM_EXC); o->exc_type = type; o->msg = msg; return o; }
#define XO_SHIM_EXC_TYPE(name) inline const char xo_type_##name[] = #name;
XO_SHIM_EXC_TYPE(SyntaxError) XO_SHIM_EXC_TYPE(IndentationError) XO_SHIM_EXC_TYPE(MemoryError)
XO_SHIM_EXC_TYPE(NotImplementedError) XO_SHIM_EXC_TYPE(OSError) XO_SHIM_EXC_TYPE(ValueError)
XO_SHIM_EXC_TYPE(ZeroDivisionError) XO_SHIM_EXC_TYPE(OverflowError) XO_SHIM_EXC_TYPE(TypeError)
inline xo_obj_t xo_obj_new_exception_msg(const char *type, xo_rom_error_text_t msg) { return xo_shim_new_exc(type, msg); }
inline void xo_obj_exception_add_traceback(xo_obj_t exc, qstr file, size_t line, qstr block) { (void)block; ((xo_shim_obj *)exc)->file = file; ((xo_shim_obj *)exc)->line = line; }
[[noreturn]] inline void xo_raise_msg(const char *type, xo_rom_error_text_t msg) { nlr_jump(xo_shim_new_exc(type, msg)); }
[[noreturn]] inline void xo_raise_OSError(int err) { (void)err; nlr_jump(xo_shim_new_exc(xo_type_OSError, "OSError")); }
inline xo_uint_t &xo_shim_optimise_value() { static xo_uint_t v = 0; return v; }
#define XO_STATE_VM_OPTIMISE_VALUE (xo_shim_optimise_value())

// ---- the runtime pieces the parser's folding uses
enum { XO_UNARY_OP_POSITIVE = 0, XO_UNARY_OP_NEGATIVE = 1, XO_UNARY_OP_INVERT = 2 };
enum { XO_BINARY_OP_OR = 22, XO_BINARY_OP_XOR, XO_BINARY_OP_AND, XO_BINARY_OP_LSHIFT, XO_BINARY_OP_RSHIFT,
    XO_BINARY_OP_ADD, XO_BINARY_OP_SUBTRACT, XO_BINARY_OP_MULTIPLY, XO_BINARY_OP_MAT_MULTIPLY,
    XO_BINARY_OP_FLOOR_DIVIDE, XO_BINARY_OP_TRUE_DIVIDE, XO_BINARY_OP_MODULO, XO_BINARY_OP_POWER };
typedef int xo_binary_op_t;
typedef int xo_unary_op_t;
inline bool xo_obj_is_int(xo_obj_t o) { return xo_obj_is_small_int(o) || xo_shim_kind_of(o) == XO_SHIM_BIGINT; }
inline bool xo_obj_is_float(xo_obj_t o) { return xo_shim_kind_of(o) == XO_SHIM_FLOAT; }
inline bool xo_obj_is_complex(xo_obj_t o) { return xo_shim_kind_of(o) == XO_SHIM_COMPLEX; }
inline bool xo_obj_is_true(xo_obj_t o) {
    if (o == xo_const_false || o == xo_const_none) return false;
    if (o == xo_const_true) return true;
    if (xo_obj_is_small_int(o)) return xo_obj_small_int_value(o) != 0;
    if (xo_obj_is_qstr(o)) return qstr_len(xo_obj_qstr_value(o)) != 0;
    xo_shim_obj *s = (xo_shim_obj *)o;
    switch (s->kind) { case XO_SHIM_FLOAT: return s->f != 0; case XO_SHIM_STR: case XO_SHIM_BYTES: case XO_SHIM_TUPLE: return s->len != 0; default: return true; }
}
[[noreturn]] inline void xo_shim_raise(const char *t) { nlr_jump(xo_shim_new_exc(t, "error")); }
inline bool xo_shim_get_num(xo_obj_t o, double *d, bool *is_int) {
    if (xo_obj_is_small_int(o)) { *d = (double)xo_obj_small_int_value(o); *is_int = true; return true; }
    if (xo_obj_is_float(o)) { *d = ((xo_shim_obj *)o)->f; *is_int = false; return true; }
    return false;
}
inline xo_obj_t xo_shim_int_result(long long v) { if (v >= -(1LL << 30) && v < (1LL << 30)) return xo_obj_new_small_int((xo_int_t)v); xo_shim_raise(xo_type_OverflowError); }
inline xo_obj_t xo_binary_op(xo_binary_op_t op, xo_obj_t lhs, xo_obj_t rhs) {
    double a, b; bool ia, ib;
    if (!xo_shim_get_num(lhs, &a, &ia) || !xo_shim_get_num(rhs, &b, &ib)) xo_shim_raise(xo_type_TypeError);
    if (ia && ib) {
        long long x = (long long)a, y = (long long)b;
        switch (op) {
            case XO_BINARY_OP_OR: return xo_shim_int_result(x | y);
            case XO_BINARY_OP_XOR: return xo_shim_int_result(x ^ y);
            case XO_BINARY_OP_AND: return xo_shim_int_result(x & y);
            case XO_BINARY_OP_LSHIFT: if (y < 0) xo_shim_raise(xo_type_ValueError); if (y > 31) xo_shim_raise(xo_type_OverflowError); return xo_shim_int_result(x << y);
            case XO_BINARY_OP_RSHIFT: if (y < 0) xo_shim_raise(xo_type_ValueError); return xo_shim_int_result(x >> (y > 62 ? 62 : y));
            case XO_BINARY_OP_ADD: return xo_shim_int_result(x + y);
            case XO_BINARY_OP_SUBTRACT: return xo_shim_int_result(x - y);
            case XO_BINARY_OP_MULTIPLY: return xo_shim_int_result(x * y);
            case XO_BINARY_OP_FLOOR_DIVIDE: if (!y) xo_shim_raise(xo_type_ZeroDivisionError); { long long q = x / y; if ((x % y != 0) && ((x < 0) != (y < 0))) q--; return xo_shim_int_result(q); }
            case XO_BINARY_OP_MODULO: if (!y) xo_shim_raise(xo_type_ZeroDivisionError); { long long r = x % y; if (r != 0 && ((r < 0) != (y < 0))) r += y; return xo_shim_int_result(r); }
            case XO_BINARY_OP_POWER: if (y >= 0) { long long r = 1; for (long long k = 0; k < y; k++) { r *= x; if (r > (1LL << 40) || r < -(1LL << 40)) xo_shim_raise(xo_type_OverflowError); } return xo_shim_int_result(r); } break;
            case XO_BINARY_OP_TRUE_DIVIDE: break;
            default: xo_shim_raise(xo_type_TypeError);
        }
    }
    switch (op) {
        case XO_BINARY_OP_ADD: return xo_obj_new_float(a + b);
        case XO_BINARY_OP_SUBTRACT: return xo_obj_new_float(a - b);
        case XO_BINARY_OP_MULTIPLY: return xo_obj_new_float(a * b);
        case XO_BINARY_OP_TRUE_DIVIDE: if (b == 0) xo_shim_raise(xo_type_ZeroDivisionError); return xo_obj_new_float(a / b);
        case XO_BINARY_OP_POWER: if (a < 0 && b != floor(b)) { xo_shim_obj *c = xo_shim_new(XO_SHIM_COMPLEX); return c; } if (a == 0 && b < 0) xo_shim_raise(xo_type_ZeroDivisionError); return xo_obj_new_float(pow(a, b));
        default: xo_shim_raise(xo_type_TypeError);
    }
}
inline xo_obj_t xo_unary_op(xo_unary_op_t op, xo_obj_t o) {
    double a; bool ia;
    if (!xo_shim_get_num(o, &a, &ia)) xo_shim_raise(xo_type_TypeError);
    switch (op) {
        case XO_UNARY_OP_POSITIVE: return o;
        case XO_UNARY_OP_NEGATIVE: return ia ? xo_shim_int_result(-(long long)a) : xo_obj_new_float(-a);
        default: if (!ia) xo_shim_raise(xo_type_TypeError); return xo_shim_int_result(~(long long)a);
    }
}
// Integer and decimal literals: small results exactly, big integers as text.
inline xo_obj_t xo_parse_num_integer(const char *s, size_t len, int base, void *lex) {
    (void)base; (void)lex;
    char buf[64]; if (len >= sizeof(buf)) { xo_shim_obj *b = xo_shim_new(XO_SHIM_BIGINT); return b; }
    memcpy(buf, s, len); buf[len] = 0;
    int b = 10; const char *p = buf;
    if (len >= 2 && buf[0] == '0' && (buf[1] | 0x20) == 'x') { b = 16; p += 2; }
    else if (len >= 2 && buf[0] == '0' && (buf[1] | 0x20) == 'o') { b = 8; p += 2; }
    else if (len >= 2 && buf[0] == '0' && (buf[1] | 0x20) == 'b') { b = 2; p += 2; }
    else if (len >= 2 && buf[0] == '0') { for (const char *q = buf; *q; q++) if (*q != '0') xo_shim_raise(xo_type_SyntaxError); }
    char *end; unsigned long long v = strtoull(p, &end, b);
    if (*end != 0 || end == p) xo_shim_raise(xo_type_SyntaxError);
    if (v < (1ULL << 30)) return xo_obj_new_small_int((xo_int_t)v);
    xo_shim_obj *big = xo_shim_new(XO_SHIM_BIGINT); return big;
}
inline xo_obj_t xo_parse_num_decimal(const char *s, size_t len, bool allow_imag, bool force_complex, void *lex) {
    (void)allow_imag; (void)force_complex; (void)lex;
    char buf[128]; if (len >= sizeof(buf)) xo_shim_raise(xo_type_SyntaxError);
    memcpy(buf, s, len); buf[len] = 0;
    bool imag = len > 0 && (buf[len - 1] | 0x20) == 'j';
    if (imag) buf[len - 1] = 0;
    char *end; double d = strtod(buf, &end);
    if (*end != 0 || end == buf || (buf[0] != '.' && (buf[0] < '0' || buf[0] > '9'))) xo_shim_raise(xo_type_SyntaxError);
    if (imag) return xo_shim_new(XO_SHIM_COMPLEX);
    return xo_obj_new_float(d);
}
} // namespace xo_shim
using namespace xo_shim;
