// The str and bytes creators, data access, character positions, subscription, iteration,
// constructors and the methods shared by str and bytes.
#include <cstring>

#include "py/gc.h"
#include "py/objarray.h"
#include "py/objdict.h"
#include "py/objlist.h"
#include "py/objslice.h"
#include "py/objstr.h"
#include "py/objstr_fun.h"
#include "py/objtuple.h"
#include "py/runtime.h"
#include "py/sequence.h"
#include "py/unicode.h"
#include "supervisor/shared/translate/translate.h"

// ---- Creators -------------------------------------------------------------------------------

// The empty bytes object (constant data; its hash is computed on demand).
const xo_obj_str_t xo_const_empty_bytes_obj = {{&xo_type_bytes}, 0, 0, (const byte *)""};

static xo_obj_t empty_of(const xo_obj_type_t *type) {
    return type == &xo_type_str ? XO_OBJ_NEW_QSTR(XO_QSTR_) : (xo_obj_t)&xo_const_empty_bytes_obj;
}

xo_obj_t xo_obj_new_str_copy(const xo_obj_type_t *type, const byte *data, size_t len) {
    xo_obj_str_t *o = xo_obj_malloc(xo_obj_str_t, type);
    o->len = len;
    if (data != nullptr) {
        byte *p = (byte *)m_malloc_without_collect(xo_size_add(len, 1));  // text: never scanned
        std::memcpy(p, data, len);
        p[len] = '\0';
        o->data = p;
        o->hash = qstr_compute_hash(p, len);
    }
    return o;
}

// A str of [len] bytes known to be valid UTF-8: the interned handle when there is one.
static xo_obj_t new_str_valid(const byte *data, size_t len) {
    qstr q = qstr_find_strn((const char *)data, len);
    if (q != XO_QSTRnull) {
        return xo_obj_new_qstr(q);
    }
    return xo_obj_new_str_copy(&xo_type_str, data, len);
}

[[noreturn]] static void raise_unicode_error() {
    xo_raise_msg(&xo_type_UnicodeError, nullptr);
}

xo_obj_t xo_obj_new_str(const char *data, size_t len) {
    if (!utf8_check((const byte *)data, len)) {
        raise_unicode_error();
    }
    return new_str_valid((const byte *)data, len);
}

xo_obj_t xo_obj_new_str_from_cstr(const char *text) {
    return xo_obj_new_str(text, std::strlen(text));
}

xo_obj_t xo_obj_new_str_via_qstr(const char *data, size_t len) {
    return xo_obj_new_qstr(qstr_from_strn(data, len));
}

xo_obj_t xo_obj_new_bytes(const byte *data, size_t len) {
    return xo_obj_new_str_copy(&xo_type_bytes, data, len);
}

xo_obj_t xo_obj_new_bytes_of_zeros(size_t len) {
    xo_obj_str_t *o = (xo_obj_str_t *)xo_obj_new_str_copy(&xo_type_bytes, nullptr, len);
    byte *p = m_new0(byte, xo_size_add(len, 1));
    o->data = p;
    o->hash = qstr_compute_hash(p, len);
    return o;
}

xo_obj_t xo_obj_new_str_of_type(const xo_obj_type_t *type, const byte *data, size_t len) {
    if (type == &xo_type_str) {
        return xo_obj_new_str((const char *)data, len);
    }
    if (type == &xo_type_bytearray) {
        return xo_obj_new_bytearray(len, data);
    }
    return xo_obj_new_bytes(data, len);
}

// xo_obj_new_str_type_from_vstr with the 8-bit [hash] of the text when the caller knows it
// (0: compute it); [find_interned] false skips the look-up of an interned str text.
static xo_obj_t take_vstr(const xo_obj_type_t *type, vstr_t *vstr, size_t hash, bool find_interned) {
    if (find_interned && type == &xo_type_str) {
        qstr q = qstr_find_strn(vstr->buf, vstr->len);
        if (q != XO_QSTRnull) {
            vstr_clear(vstr);
            vstr->alloc = 0;
            return xo_obj_new_qstr(q);
        }
    }
    byte *data;
    if (vstr->fixed_buf) {
        data = m_new(byte, xo_size_add(vstr->len, 1));
        std::memcpy(data, vstr->buf, vstr->len);
    } else if (vstr->alloc == vstr->len + 1) {
        data = (byte *)vstr->buf;  // already the exact size (the two-pass builders)
    } else {
        data = (byte *)m_realloc(vstr->buf, xo_size_add(vstr->len, 1));
    }
    data[vstr->len] = '\0';
    size_t len = vstr->len;
    // The builder gives the block up: it is the string's now.
    vstr->buf = nullptr;
    vstr->alloc = 0;
    vstr->len = 0;
    if (type == &xo_type_bytearray) {
        return xo_obj_new_bytearray_by_ref(len, data);
    }
    xo_obj_str_t *o = xo_obj_malloc(xo_obj_str_t, type);
    o->len = len;
    o->data = data;
    o->hash = hash != 0 ? hash : qstr_compute_hash(data, len);
    return o;
}

xo_obj_t xo_obj_new_str_type_from_vstr(const xo_obj_type_t *type, vstr_t *vstr) {
    return take_vstr(type, vstr, 0, true);
}

xo_obj_t xo_obj_new_str_built_from_vstr(const xo_obj_type_t *type, vstr_t *vstr) {
    return take_vstr(type, vstr, 0, false);
}

xo_obj_t xo_obj_new_str_from_vstr(vstr_t *vstr) {
    if (!utf8_check((const byte *)vstr->buf, vstr->len)) {
        raise_unicode_error();
    }
    return xo_obj_new_str_type_from_vstr(&xo_type_str, vstr);
}

xo_obj_t xo_obj_new_str_from_utf8_vstr(vstr_t *vstr) {
    return xo_obj_new_str_type_from_vstr(&xo_type_str, vstr);
}

xo_obj_t xo_obj_new_bytes_from_vstr(vstr_t *vstr) {
    return xo_obj_new_str_type_from_vstr(&xo_type_bytes, vstr);
}

// An object of [type] over [src]'s data and hash, copying nothing (neither ever changes).
static xo_obj_t new_sharing(const xo_obj_type_t *type, xo_obj_t src) {
    size_t len;
    const byte *data = xo_obj_str_get_data_no_check(src, &len);
    xo_obj_str_t *o = xo_obj_malloc(xo_obj_str_t, type);
    o->len = len;
    o->data = data;
    o->hash = xo_obj_str_get_hash(src);
    if (!xo_obj_is_qstr(src)) {
        // A sharer of a grown block is one more str that may lose its NUL to a longer one.
        o->hash |= ((const xo_obj_str_t *)src)->hash & XO_STR_GROWN;
    }
    return o;
}

// ---- Reading --------------------------------------------------------------------------------

[[noreturn]] void xo_obj_str_bad_implicit_conversion(xo_const_obj_t o) {
    const xo_obj_type_t *type = xo_obj_get_type(o);
    xo_raise_TypeError_varg(XO_ERROR_TEXT("can't convert '%q' object to %q implicitly"),
                            (qstr)type->name, type == &xo_type_str ? XO_QSTR_bytes : XO_QSTR_str);
}

static bool is_str_or_bytes(xo_const_obj_t o) {
    return xo_obj_is_qstr(o) ||
           (xo_obj_is_obj(o) && o != XO_OBJ_NULL && xo_obj_is_str_or_bytes_type(xo_obj_get_type(o)));
}

const byte *xo_obj_str_get_data(xo_const_obj_t o, size_t *len) {
    if (!is_str_or_bytes(o)) {
        xo_obj_str_bad_implicit_conversion(o);
    }
    return xo_obj_str_get_data_no_check(o, len);
}

const char *xo_obj_str_get_str(xo_const_obj_t o) {
    size_t len;
    const byte *data = xo_obj_str_get_data(o, &len);
    if (xo_obj_is_qstr(o) || !(((const xo_obj_str_t *)o)->hash & XO_STR_GROWN)) {
        return (const char *)data;
    }
    // A str in a grown block loses its NUL when a longer one appends there (even while the
    // caller still reads the text): hand out a terminated copy.
    char *copy = (char *)m_malloc_without_collect(xo_size_add(len, 1));
    std::memcpy(copy, data, len);
    copy[len] = '\0';
    return copy;
}

qstr xo_obj_str_get_qstr(xo_const_obj_t o) {
    if (xo_obj_is_qstr(o)) {
        return xo_obj_qstr_value(o);
    }
    if (!xo_obj_type_is(o, &xo_type_str)) {
        xo_obj_str_bad_implicit_conversion(o);
    }
    const xo_obj_str_t *s = (const xo_obj_str_t *)o;
    return qstr_from_strn((const char *)s->data, s->len);
}

xo_obj_t xo_obj_str_intern_checked(xo_obj_t o) {
    size_t len;
    const byte *data = xo_obj_str_get_data(o, &len);
    return xo_obj_new_qstr(qstr_from_strn((const char *)data, len));
}

// The kind a value's methods work in: str for interned handles, else the object's type.
static const xo_obj_type_t *kind_of(xo_const_obj_t o) {
    return xo_obj_is_str(o) ? &xo_type_str : xo_obj_get_type(o);
}

// A str receiver takes only str arguments; a bytes or bytearray one takes bytes and
// bytearray alike.
static bool is_of_kind(const xo_obj_type_t *self_type, xo_obj_t arg) {
    return self_type == &xo_type_str ? xo_obj_is_str(arg)
                                     : (!xo_obj_is_str(arg) && is_str_or_bytes(arg)) ||
                                           xo_obj_type_is(arg, &xo_type_bytearray);
}

static void check_arg_kind(const xo_obj_type_t *self_type, xo_obj_t arg) {
    if (!is_of_kind(self_type, arg)) {
        xo_obj_str_bad_implicit_conversion(arg);
    }
}

// A new value of [type] holding a piece of a string already of that type (valid UTF-8
// when [type] is str, because pieces are cut at character starts).
static xo_obj_t new_piece(const xo_obj_type_t *type, const byte *data, size_t len) {
    if (type == &xo_type_str) {
        return new_str_valid(data, len);
    }
    return xo_obj_new_str_of_type(type, data, len);
}

// ---- Character positions --------------------------------------------------------------------

// A str or bytes value as the position-taking methods read it: its kind, its bytes and its
// length in characters ([len] for bytes; equal to [len] for ASCII text, whose character
// indices are then byte offsets).
typedef struct _text_t {
    const xo_obj_type_t *type;
    const byte *data;
    size_t len;
    size_t chars;
} text_t;

static text_t text_of(xo_obj_t o) {
    text_t t;
    t.type = kind_of(o);
    t.data = xo_obj_str_get_data_no_check(o, &t.len);
    t.chars = t.type == &xo_type_str ? xo_obj_str_char_count(o) : t.len;
    return t;
}

// The first byte of character [i] (below [chars]) of the [len] bytes at [data], walking
// from the nearer end when the text is not ASCII.
static const byte *char_at(const byte *data, size_t len, size_t chars, size_t i) {
    if (chars == len) {
        return data + i;
    }
    const byte *p = data;
    if (i <= chars / 2) {
        for (; i > 0; i--) {
            p = utf8_next_char(p);
        }
        return p;
    }
    p = data + len;
    for (size_t back = chars - i; back > 0;) {
        p--;
        if (!utf8_is_cont(*p)) {
            back--;
        }
    }
    return p;
}

// The character index of [p], a character start in [t] (or its end).
static size_t char_index(const text_t *t, const byte *p) {
    size_t off = (size_t)(p - t->data);
    if (t->chars == t->len) {
        return off;
    }
    if (off <= t->len / 2) {
        return utf8_charlen(t->data, off);
    }
    return t->chars - utf8_charlen(p, t->len - off);
}

const byte *xo_str_index_to_ptr(const xo_obj_type_t *type, const byte *data, size_t len,
                                size_t chars, xo_obj_t index, bool is_slice) {
    if (type != &xo_type_str) {
        return data + xo_get_index(type, len, index, is_slice);
    }
    xo_int_t i;
    if (xo_obj_is_small_int(index)) {
        i = xo_obj_small_int_value(index);
    } else if (!xo_obj_get_int_maybe(index, &i)) {
        xo_raise_TypeError_varg(XO_ERROR_TEXT("string indices must be integers, not %s"),
                                xo_obj_get_type_str(index));
    }
    if (i < 0) {
        i += (xo_int_t)chars;  // counts back from the end
    }
    if (i < 0 || (size_t)i >= chars) {
        if (!is_slice) {
            xo_raise_IndexError(XO_ERROR_TEXT("string index out of range"));
        }
        return i < 0 ? data : data + len;
    }
    return char_at(data, len, chars, (size_t)i);
}

// The position in [t] of the index [index] in slice mode.
static const byte *slice_ptr(const text_t *t, xo_obj_t index) {
    return xo_str_index_to_ptr(t->type, t->data, t->len, t->chars, index, true);
}

// The byte range [*start, *stop) of [t] that arguments [args][first] (start) and
// [first + 1] (end) select, None meaning the ends; false when the end lies before the start.
static bool arg_range(const text_t *t, size_t n_args, const xo_obj_t *args, size_t first,
                      const byte **start, const byte **stop) {
    *start = t->data;
    *stop = t->data + t->len;
    if (n_args > first && args[first] != xo_const_none) {
        *start = slice_ptr(t, args[first]);
    }
    if (n_args > first + 1 && args[first + 1] != xo_const_none) {
        *stop = slice_ptr(t, args[first + 1]);
    }
    return *stop >= *start;
}

// ---- Subscription and iteration -------------------------------------------------------------

[[noreturn]] static void raise_step_not_one() {
    xo_raise_NotImplementedError(XO_ERROR_TEXT("only slices with step=1 (aka None) are supported"));
}

static xo_obj_t subscr_slice(const text_t *t, xo_obj_t index) {
    const xo_obj_slice_t *slice = (const xo_obj_slice_t *)index;
    if (slice->step != xo_const_none &&
        !(xo_obj_is_small_int(slice->step) && xo_obj_small_int_value(slice->step) == 1)) {
        raise_step_not_one();
    }
    const byte *start = t->data;
    const byte *stop = t->data + t->len;
    if (slice->start != xo_const_none) {
        start = slice_ptr(t, slice->start);
    }
    if (slice->stop != xo_const_none) {
        stop = slice_ptr(t, slice->stop);
    }
    if (stop <= start) {
        return empty_of(t->type);
    }
    return new_piece(t->type, start, (size_t)(stop - start));
}

// The interned handle of the one character of [n] bytes at [p]. An ASCII character's number
// is remembered in the state and trusted only while the pools still give it that text.
static xo_obj_t char_qstr(const byte *p, size_t n) {
    if (n != 1 || *p >= 0x80) {
        return xo_obj_new_qstr(qstr_from_strn((const char *)p, n));
    }
    qstr q = XO_STATE_VM(str_ascii_qstrs)[*p];
    const qstr_pool_t *newest = XO_STATE_VM(last_pool);
    if (q != XO_QSTRnull && newest != nullptr && q < newest->total_prev_len + newest->len) {
        size_t len;
        const byte *text = qstr_data(q, &len);
        if (len == 1 && text[0] == *p) {
            return xo_obj_new_qstr(q);
        }
    }
    q = qstr_from_strn((const char *)p, 1);
    XO_STATE_VM(str_ascii_qstrs)[*p] = q;
    return xo_obj_new_qstr(q);
}

xo_obj_t xo_obj_str_subscr(xo_obj_t self, xo_obj_t index, xo_obj_t value) {
    if (value != XO_OBJ_SENTINEL) {
        return XO_OBJ_NULL;  // immutable
    }
    text_t t = text_of(self);
    if (xo_obj_is_slice(index)) {
        return subscr_slice(&t, index);
    }
    const byte *p = xo_str_index_to_ptr(t.type, t.data, t.len, t.chars, index, false);
    if (t.type != &xo_type_str) {
        return XO_OBJ_NEW_SMALL_INT(*p);
    }
    return char_qstr(p, utf8_seq_len(*p));
}

static xo_obj_t str_it_next(xo_obj_t self) {
    xo_obj_seq_iter_t *it = (xo_obj_seq_iter_t *)self;
    size_t len;
    const byte *data = xo_obj_str_get_data_no_check(it->obj, &len);
    if (it->cur >= len) {
        return XO_OBJ_STOP_ITERATION;
    }
    const byte *p = data + it->cur;
    size_t n = utf8_seq_len(*p);
    it->cur += n;
    return char_qstr(p, n);
}

static xo_obj_t bytes_it_next(xo_obj_t self) {
    xo_obj_seq_iter_t *it = (xo_obj_seq_iter_t *)self;
    size_t len;
    const byte *data = xo_obj_str_get_data_no_check(it->obj, &len);
    if (it->cur >= len) {
        return XO_OBJ_STOP_ITERATION;
    }
    return XO_OBJ_NEW_SMALL_INT(data[it->cur++]);
}

xo_obj_t xo_obj_new_str_iterator(xo_obj_t str, xo_obj_iter_buf_t *iter_buf) {
    return xo_seq_iter_new(iter_buf, str_it_next, str);
}

xo_obj_t xo_obj_new_bytes_iterator(xo_obj_t bytes, xo_obj_iter_buf_t *iter_buf) {
    return xo_seq_iter_new(iter_buf, bytes_it_next, bytes);
}

int xo_obj_str_get_buffer(xo_obj_t o, xo_buffer_info_t *bufinfo, unsigned flags) {
    if (flags & XO_BUF_WRITE) {
        return 1;
    }
    size_t len;
    bufinfo->buf = (void *)xo_obj_str_get_data_no_check(o, &len);
    bufinfo->len = len;
    bufinfo->typecode = 'B';
    return 0;
}

// ---- Constructors ---------------------------------------------------------------------------

[[noreturn]] static void raise_no_keywords() {
    xo_raise_NotImplementedError(
        XO_ERROR_TEXT("keyword argument(s) not implemented - use normal args instead"));
}

xo_obj_t xo_obj_str_make_new(const xo_obj_type_t *type, size_t n_args, size_t n_kw,
                             const xo_obj_t *args) {
    if (n_kw != 0) {
        raise_no_keywords();
    }
    xo_arg_check_num_sig(n_args, n_kw, XO_OBJ_FUN_MAKE_SIG(0, 3, false));
    if (n_args == 0) {
        return XO_OBJ_NEW_QSTR(XO_QSTR_);
    }
    if (n_args == 1) {
        vstr_t vstr;
        xo_print_t print;
        vstr_init_print(&vstr, 16, &print);
        xo_obj_print_helper(&print, args[0], PRINT_STR);
        return xo_obj_new_str_type_from_vstr(type, &vstr);
    }
    if (xo_obj_type_is(args[0], &xo_type_bytes)) {
        size_t len;
        const byte *data = xo_obj_str_get_data_no_check(args[0], &len);
        if (!utf8_check(data, len)) {
            raise_unicode_error();
        }
        qstr q = qstr_find_strn((const char *)data, len);
        if (q != XO_QSTRnull) {
            return xo_obj_new_qstr(q);
        }
        return new_sharing(type, args[0]);
    }
    xo_buffer_info_t info;
    xo_get_buffer_raise(args[0], &info, XO_BUF_READ);
    return xo_obj_new_str((const char *)info.buf, info.len);
}

// bytes(iterable): every item an integer 0 to 255.
static xo_obj_t bytes_from_iterable(xo_obj_t src) {
    xo_obj_t len_in = xo_obj_len_maybe(src);
    vstr_t vstr;
    vstr_init(&vstr, len_in == XO_OBJ_NULL ? 16 : (size_t)xo_obj_small_int_value(len_in));
    xo_obj_iter_buf_t buf;
    xo_obj_t it = xo_getiter(src, &buf);
    xo_obj_t item;
    while ((item = xo_iternext(it)) != XO_OBJ_STOP_ITERATION) {
        xo_int_t v = xo_obj_get_int(item);
        if (v < 0 || v > 255) {
            xo_raise_ValueError(XO_ERROR_TEXT("bytes value out of range"));
        }
        vstr_add_byte(&vstr, (byte)v);
    }
    return xo_obj_new_bytes_from_vstr(&vstr);
}

xo_obj_t xo_obj_bytes_make_new(const xo_obj_type_t *type, size_t n_args, size_t n_kw,
                               const xo_obj_t *args) {
    (void)type;
    if (n_kw != 0) {
        raise_no_keywords();
    }
    if (n_args == 0) {
        return (xo_obj_t)&xo_const_empty_bytes_obj;
    }
    if (xo_obj_type_is(args[0], &xo_type_bytes)) {
        return args[0];
    }
    if (xo_obj_is_str(args[0])) {
        if (n_args < 2 || n_args > 3) {
            xo_raise_TypeError(XO_ERROR_TEXT("string argument without an encoding"));
        }
        return new_sharing(&xo_type_bytes, args[0]);
    }
    if (n_args > 1) {
        xo_raise_TypeError(XO_ERROR_TEXT("wrong number of arguments"));
    }
    if (xo_obj_is_small_int(args[0])) {
        xo_int_t n = xo_obj_small_int_value(args[0]);
        if (n < 0) {
            xo_raise_ValueError(nullptr);
        }
        return xo_obj_new_bytes_of_zeros((size_t)n);
    }
    xo_obj_t dest[2];
    xo_load_method_maybe(args[0], XO_QSTR___bytes__, dest);
    if (dest[0] != XO_OBJ_NULL) {
        return xo_call_function_n_kw(dest[0], 1, 0, dest);
    }
    xo_buffer_info_t info;
    if (xo_get_buffer(args[0], &info, XO_BUF_READ)) {
        return xo_obj_new_bytes((const byte *)info.buf, info.len);
    }
    return bytes_from_iterable(args[0]);
}

// ---- Search ---------------------------------------------------------------------------------

const byte *xo_find_subbytes(const byte *h, size_t hlen, const byte *n, size_t nlen,
                             int direction) {
    if (nlen > hlen) {
        return nullptr;
    }
    size_t last = hlen - nlen;
    if (direction > 0) {
        if (nlen == 0) {
            return h;
        }
        if (nlen == 1) {
            return (const byte *)std::memchr(h, n[0], hlen);
        }
        // Jump between places of the first byte; compare the rest only there.
        for (const byte *p = h, *end = h + last + 1; p < end; p++) {
            p = (const byte *)std::memchr(p, n[0], (size_t)(end - p));
            if (p == nullptr) {
                return nullptr;
            }
            if (std::memcmp(p + 1, n + 1, nlen - 1) == 0) {
                return p;
            }
        }
        return nullptr;
    }
    for (size_t i = last + 1; i-- > 0;) {
        if (std::memcmp(h + i, n, nlen) == 0) {
            return h + i;
        }
    }
    return nullptr;
}

// find, rfind, index and rindex: [direction] 1 or -1; [must_find] raises when absent.
static xo_obj_t str_finder(size_t n_args, const xo_obj_t *args, int direction, bool must_find) {
    check_arg_kind(kind_of(args[0]), args[1]);
    text_t t = text_of(args[0]);
    size_t nlen;
    const byte *needle = xo_obj_str_get_data_no_check(args[1], &nlen);
    const byte *start, *stop;
    const byte *p = nullptr;
    if (arg_range(&t, n_args, args, 2, &start, &stop)) {
        p = xo_find_subbytes(start, (size_t)(stop - start), needle, nlen, direction);
    }
    if (p == nullptr) {
        if (must_find) {
            xo_raise_ValueError(XO_ERROR_TEXT("substring not found"));
        }
        return XO_OBJ_NEW_SMALL_INT(-1);
    }
    return xo_obj_new_int_from_uint(char_index(&t, p));
}

static xo_obj_t str_find(size_t n_args, const xo_obj_t *args) {
    return str_finder(n_args, args, 1, false);
}
static xo_obj_t str_rfind(size_t n_args, const xo_obj_t *args) {
    return str_finder(n_args, args, -1, false);
}
static xo_obj_t str_index(size_t n_args, const xo_obj_t *args) {
    return str_finder(n_args, args, 1, true);
}
static xo_obj_t str_rindex(size_t n_args, const xo_obj_t *args) {
    return str_finder(n_args, args, -1, true);
}

static xo_obj_t str_count(size_t n_args, const xo_obj_t *args) {
    check_arg_kind(kind_of(args[0]), args[1]);
    text_t t = text_of(args[0]);
    size_t nlen;
    const byte *needle = xo_obj_str_get_data_no_check(args[1], &nlen);
    const byte *start, *stop;
    if (!arg_range(&t, n_args, args, 2, &start, &stop)) {
        return XO_OBJ_NEW_SMALL_INT(0);
    }
    if (nlen == 0) {
        size_t n = (size_t)(stop - start);
        return xo_obj_new_int_from_uint((t.chars == t.len ? n : utf8_charlen(start, n)) + 1);
    }
    // Both texts are valid UTF-8 for str, so a match can only start at a character start:
    // stepping bytewise finds the same non-overlapping matches as stepping by characters.
    size_t count = 0;
    for (const byte *p = start; (size_t)(stop - p) >= nlen;) {
        p = xo_find_subbytes(p, (size_t)(stop - p), needle, nlen, 1);
        if (p == nullptr) {
            break;
        }
        count++;
        p += nlen;
    }
    return xo_obj_new_int_from_uint(count);
}

static bool match_at(xo_obj_t cand, const byte *start, const byte *stop, bool at_end) {
    size_t clen;
    const byte *c = xo_obj_str_get_data(cand, &clen);
    if (clen > (size_t)(stop - start)) {
        return false;
    }
    const byte *at = at_end ? stop - clen : start;
    return std::memcmp(at, c, clen) == 0;
}

static xo_obj_t starts_or_ends(size_t n_args, const xo_obj_t *args, bool at_end) {
    const byte *start, *stop;
    if (n_args > 2) {
        text_t t = text_of(args[0]);
        if (!arg_range(&t, n_args, args, 2, &start, &stop)) {
            stop = start;
        }
    } else {
        size_t len;
        start = xo_obj_str_get_data_no_check(args[0], &len);
        stop = start + len;
    }
    if (xo_obj_type_is(args[1], &xo_type_tuple)) {
        size_t n;
        xo_obj_t *items;
        xo_obj_tuple_get(args[1], &n, &items);
        for (size_t i = 0; i < n; i++) {
            if (match_at(items[i], start, stop, at_end)) {
                return xo_const_true;
            }
        }
        return xo_const_false;
    }
    return xo_obj_new_bool(match_at(args[1], start, stop, at_end));
}

static xo_obj_t str_startswith(size_t n_args, const xo_obj_t *args) {
    return starts_or_ends(n_args, args, false);
}
static xo_obj_t str_endswith(size_t n_args, const xo_obj_t *args) {
    return starts_or_ends(n_args, args, true);
}

// ---- Splitting ------------------------------------------------------------------------------

// split() on runs of whitespace, at most [maxsplit] cuts (negative: unlimited).
static xo_obj_t split_whitespace(const xo_obj_type_t *type, const byte *s, size_t len,
                                 xo_int_t maxsplit) {
    xo_obj_t res = xo_obj_new_list(0, nullptr);
    const byte *end = s + len;
    while (s < end && unichar_isspace(*s)) {
        s++;
    }
    while (s < end) {
        if (maxsplit == 0) {
            xo_obj_list_append(res, new_piece(type, s, (size_t)(end - s)));
            break;
        }
        const byte *w = s;
        while (s < end && !unichar_isspace(*s)) {
            s++;
        }
        xo_obj_list_append(res, new_piece(type, w, (size_t)(s - w)));
        while (s < end && unichar_isspace(*s)) {
            s++;
        }
        if (maxsplit > 0) {
            maxsplit--;
        }
    }
    return res;
}

[[noreturn]] static void raise_empty_sep() {
    xo_raise_ValueError(XO_ERROR_TEXT("empty separator"));
}

static xo_obj_t str_split(size_t n_args, const xo_obj_t *args) {
    const xo_obj_type_t *type = kind_of(args[0]);
    size_t len;
    const byte *s = xo_obj_str_get_data_no_check(args[0], &len);
    xo_int_t maxsplit = n_args > 2 ? xo_obj_get_int(args[2]) : -1;
    if (n_args < 2 || args[1] == xo_const_none) {
        return split_whitespace(type, s, len, maxsplit);
    }
    check_arg_kind(type, args[1]);
    size_t seplen;
    const byte *sep = xo_obj_str_get_data_no_check(args[1], &seplen);
    if (seplen == 0) {
        raise_empty_sep();
    }
    xo_obj_t res = xo_obj_new_list(0, nullptr);
    const byte *end = s + len;
    for (;;) {
        const byte *p = maxsplit == 0 ? nullptr : xo_find_subbytes(s, (size_t)(end - s), sep, seplen, 1);
        if (p == nullptr) {
            xo_obj_list_append(res, new_piece(type, s, (size_t)(end - s)));
            return res;
        }
        xo_obj_list_append(res, new_piece(type, s, (size_t)(p - s)));
        s = p + seplen;
        if (maxsplit > 0) {
            maxsplit--;
        }
    }
}

static xo_obj_t str_rsplit(size_t n_args, const xo_obj_t *args) {
    if (n_args < 3 || xo_obj_get_int(args[2]) < 0) {
        return str_split(n_args, args);
    }
    const xo_obj_type_t *type = kind_of(args[0]);
    xo_int_t maxsplit = xo_obj_get_int(args[2]);
    xo_obj_t res = xo_obj_new_list((size_t)maxsplit + 1, nullptr);
    if (args[1] == xo_const_none) {
        xo_raise_NotImplementedError(XO_ERROR_TEXT("rsplit(None,n)"));
    }
    size_t len, seplen;
    const byte *s = xo_obj_str_get_data_no_check(args[0], &len);
    const byte *sep = xo_obj_str_get_data(args[1], &seplen);
    if (seplen == 0) {
        raise_empty_sep();
    }
    size_t n;
    xo_obj_t *items;
    xo_obj_list_get(res, &n, &items);
    size_t slot = n - 1;
    const byte *end = s + len;
    while (slot > 0) {
        const byte *p = xo_find_subbytes(s, (size_t)(end - s), sep, seplen, -1);
        if (p == nullptr) {
            break;
        }
        items[slot--] = new_piece(type, p + seplen, (size_t)(end - (p + seplen)));
        end = p;
    }
    items[slot] = new_piece(type, s, (size_t)(end - s));
    if (slot > 0) {
        std::memmove(items, items + slot, (n - slot) * sizeof(xo_obj_t));
        for (size_t i = n - slot; i < n; i++) {
            items[i] = XO_OBJ_NULL;
        }
        xo_obj_list_set_len(res, n - slot);
    }
    return res;
}

static const xo_arg_t splitlines_args[] = {
    {XO_QSTR_keepends, XO_ARG_BOOL, {.u_bool = false}},
};

static xo_obj_t str_splitlines(size_t n_args, const xo_obj_t *args, xo_map_t *kw_args) {
    xo_arg_val_t vals[1];
    xo_arg_parse_all(n_args - 1, args + 1, kw_args, 1, splitlines_args, vals);
    bool keepends = vals[0].u_bool;
    const xo_obj_type_t *type = kind_of(args[0]);
    size_t len;
    const byte *s = xo_obj_str_get_data_no_check(args[0], &len);
    const byte *end = s + len;
    xo_obj_t res = xo_obj_new_list(0, nullptr);
    while (s < end) {
        const byte *p = s;
        while (p < end && *p != '\n' && *p != '\r') {
            p++;
        }
        const byte *next = p;
        if (next < end) {
            next += (*next == '\r' && next + 1 < end && next[1] == '\n') ? 2 : 1;
        }
        const byte *line_end = keepends ? next : p;
        xo_obj_list_append(res, new_piece(type, s, (size_t)(line_end - s)));
        s = next;
    }
    return res;
}

static xo_obj_t partitioner(xo_obj_t self, xo_obj_t arg, int direction) {
    const xo_obj_type_t *type = kind_of(self);
    check_arg_kind(type, arg);
    size_t len, seplen;
    const byte *s = xo_obj_str_get_data_no_check(self, &len);
    const byte *sep = xo_obj_str_get_data_no_check(arg, &seplen);
    if (seplen == 0) {
        raise_empty_sep();
    }
    xo_obj_t empty = empty_of(type);
    xo_obj_t items[3] = {empty, empty, empty};
    const byte *p = xo_find_subbytes(s, len, sep, seplen, direction);
    if (p == nullptr) {
        items[direction > 0 ? 0 : 2] = self;
    } else {
        items[0] = new_piece(type, s, (size_t)(p - s));
        items[1] = kind_of(arg) == type ? arg : new_piece(type, sep, seplen);
        items[2] = new_piece(type, p + seplen, (size_t)(s + len - (p + seplen)));
    }
    return xo_obj_new_tuple(3, items);
}

static xo_obj_t str_partition(xo_obj_t self, xo_obj_t arg) {
    return partitioner(self, arg, 1);
}
static xo_obj_t str_rpartition(xo_obj_t self, xo_obj_t arg) {
    return partitioner(self, arg, -1);
}

// ---- Stripping, case and classes ------------------------------------------------------------

// Whether the character of [n] bytes at [c] is among [chars]: whole characters only, so a
// multi-byte character is never taken apart (both texts are valid UTF-8, so a match of a
// whole encoded character can only start at a character start).
static bool removable(const byte *c, size_t n, const byte *chars, size_t chars_len) {
    return xo_find_subbytes(chars, chars_len, c, n, 1) != nullptr;
}

// [which]: 1 left only, 2 right only, 3 both.
static xo_obj_t stripper(size_t n_args, const xo_obj_t *args, int which) {
    const xo_obj_type_t *type = kind_of(args[0]);
    bool is_str = type == &xo_type_str;
    const byte *chars = (const byte *)" \t\n\r\v\f";
    size_t chars_len = 6;
    if (n_args > 1 && args[1] != xo_const_none) {
        check_arg_kind(type, args[1]);
        chars = xo_obj_str_get_data_no_check(args[1], &chars_len);
    }
    size_t len;
    const byte *s = xo_obj_str_get_data_no_check(args[0], &len);
    const byte *start = s;
    const byte *stop = s + len;
    if (which & 1) {
        while (start < stop) {
            size_t n = is_str ? utf8_seq_len(*start) : 1;
            if (!removable(start, n, chars, chars_len)) {
                break;
            }
            start += n;
        }
    }
    if (which & 2) {
        while (stop > start) {
            const byte *c = stop - 1;
            while (is_str && c > start && utf8_is_cont(*c)) {
                c--;
            }
            if (!removable(c, (size_t)(stop - c), chars, chars_len)) {
                break;
            }
            stop = c;
        }
    }
    if (start == stop) {
        return empty_of(is_str ? type : &xo_type_bytes);
    }
    if (start == s && stop == s + len) {
        return args[0];
    }
    return new_piece(type, start, (size_t)(stop - start));
}

static xo_obj_t str_strip(size_t n_args, const xo_obj_t *args) {
    return stripper(n_args, args, 3);
}
static xo_obj_t str_lstrip(size_t n_args, const xo_obj_t *args) {
    return stripper(n_args, args, 1);
}
static xo_obj_t str_rstrip(size_t n_args, const xo_obj_t *args) {
    return stripper(n_args, args, 2);
}

static xo_obj_t case_changed(xo_obj_t self, unichar (*op)(unichar)) {
    size_t len;
    const byte *s = xo_obj_str_get_data_no_check(self, &len);
    vstr_t vstr;
    vstr_init_len(&vstr, len);
    for (size_t i = 0; i < len; i++) {
        vstr.buf[i] = (char)op(s[i]);
    }
    return xo_obj_new_str_type_from_vstr(kind_of(self), &vstr);
}

static xo_obj_t str_lower(xo_obj_t self) {
    return case_changed(self, unichar_tolower);
}
static xo_obj_t str_upper(xo_obj_t self) {
    return case_changed(self, unichar_toupper);
}

static xo_obj_t all_in_class(xo_obj_t self, bool (*test)(unichar)) {
    size_t len;
    const byte *s = xo_obj_str_get_data_no_check(self, &len);
    if (len == 0) {
        return xo_const_false;
    }
    for (size_t i = 0; i < len; i++) {
        if (!test(s[i])) {
            return xo_const_false;
        }
    }
    return xo_const_true;
}

static xo_obj_t str_isspace(xo_obj_t self) {
    return all_in_class(self, unichar_isspace);
}
static xo_obj_t str_isalpha(xo_obj_t self) {
    return all_in_class(self, unichar_isalpha);
}
static xo_obj_t str_isdigit(xo_obj_t self) {
    return all_in_class(self, unichar_isdigit);
}

// isupper/islower: every letter in the case [want], and at least one letter.
static xo_obj_t letters_in_case(xo_obj_t self, bool (*want)(unichar)) {
    size_t len;
    const byte *s = xo_obj_str_get_data_no_check(self, &len);
    bool any = false;
    for (size_t i = 0; i < len; i++) {
        if (unichar_isalpha(s[i])) {
            if (!want(s[i])) {
                return xo_const_false;
            }
            any = true;
        }
    }
    return xo_obj_new_bool(any);
}

static xo_obj_t str_isupper(xo_obj_t self) {
    return letters_in_case(self, unichar_isupper);
}
static xo_obj_t str_islower(xo_obj_t self) {
    return letters_in_case(self, unichar_islower);
}

// The fill of center(): the bytes of [fill_in], which must be one character of the
// receiver's kind (a one-byte bytes for bytes); [len] receives its length.
static const byte *center_fill(xo_obj_t self, xo_obj_t fill_in, size_t *len) {
    if (kind_of(fill_in) != kind_of(self)) {
        xo_raise_TypeError_varg(XO_ERROR_TEXT("can't convert '%q' object to %q implicitly"),
                                (qstr)xo_obj_get_type(fill_in)->name, (qstr)kind_of(self)->name);
    }
    const byte *fill = xo_obj_str_get_data_no_check(fill_in, len);
    bool one = kind_of(self) == &xo_type_str ? *len > 0 && utf8_charlen(fill, *len) == 1 : *len == 1;
    if (!one) {
        xo_raise_TypeError(XO_ERROR_TEXT("The fill character must be exactly one character long"));
    }
    return fill;
}

// center(width[, fillchar]): the receiver padded on both sides (one more on the right when
// the padding is odd) to [width] positions; widths count bytes of the receiver.
static xo_obj_t str_center(size_t n_args, const xo_obj_t *args) {
    xo_obj_t self = args[0];
    size_t len, fill_len = 1;
    const byte *s = xo_obj_str_get_data_no_check(self, &len);
    xo_int_t width = xo_obj_get_int(args[1]);
    const byte *fill = n_args > 2 ? center_fill(self, args[2], &fill_len) : (const byte *)" ";
    if (width < 0 || len >= (size_t)width) {
        return self;
    }
    size_t pad = (size_t)width - len, left = pad / 2;
    vstr_t vstr;
    vstr_init(&vstr, len + pad * fill_len);
    for (size_t i = 0; i < pad; i++) {
        if (i == left) {
            vstr_add_strn(&vstr, (const char *)s, len);
        }
        vstr_add_strn(&vstr, (const char *)fill, fill_len);
    }
    return xo_obj_new_str_built_from_vstr(kind_of(self), &vstr);
}

// ---- Joining and replacing ------------------------------------------------------------------

static xo_obj_t str_join(xo_obj_t self, xo_obj_t arg) {
    const xo_obj_type_t *type = kind_of(self);
    size_t seplen;
    const byte *sep = xo_obj_str_get_data_no_check(self, &seplen);
    if (!xo_obj_type_is(arg, &xo_type_list) && !xo_obj_type_is(arg, &xo_type_tuple)) {
        arg = xo_type_get_slot(&xo_type_list, make_new)(&xo_type_list, 1, 0, &arg);
    }
    size_t n;
    xo_obj_t *items;
    xo_obj_get_array(arg, &n, &items);
    size_t total = 0;
    for (size_t i = 0; i < n; i++) {
        if (!is_of_kind(type, items[i])) {
            xo_raise_TypeError(
                XO_ERROR_TEXT("join expects a list of str/bytes objects consistent with self object"));
        }
        size_t l;
        xo_obj_str_get_data_no_check(items[i], &l);
        total = xo_size_add(total, l);
        if (i > 0) {
            total = xo_size_add(total, seplen);
        }
    }
    vstr_t vstr;
    vstr_init_len(&vstr, total);
    char *out = vstr.buf;
    for (size_t i = 0; i < n; i++) {
        if (i > 0) {
            std::memcpy(out, sep, seplen);
            out += seplen;
        }
        size_t l;
        const byte *d = xo_obj_str_get_data_no_check(items[i], &l);
        std::memcpy(out, d, l);
        out += l;
    }
    return xo_obj_new_str_built_from_vstr(type, &vstr);
}

// One pass of replace: with [out] null only counts. Returns the result length and sets
// [*replaced] to the number of replacements made (at most [max], negative: unlimited).
static size_t replace_pass(bool is_str, const byte *s, size_t len, const byte *old, size_t oldlen,
                           const byte *rep, size_t replen, xo_int_t max, char *out,
                           size_t *replaced) {
    size_t n = 0, done = 0;
    const byte *end = s + len;
    const byte *p = s;
    auto put = [&](const byte *d, size_t l) {
        if (out != nullptr) {
            std::memcpy(out + n, d, l);
        }
        n += l;
    };
    while (p <= end) {
        bool can = max < 0 || done < (size_t)max;
        if (oldlen == 0) {
            // An empty old text goes before every character and at the end.
            if (can) {
                put(rep, replen);
                done++;
            }
            if (p == end) {
                break;
            }
            const byte *q = is_str ? utf8_next_char(p) : p + 1;
            put(p, (size_t)(q - p));
            p = q;
            continue;
        }
        const byte *m = can ? xo_find_subbytes(p, (size_t)(end - p), old, oldlen, 1) : nullptr;
        if (m == nullptr) {
            put(p, (size_t)(end - p));
            break;
        }
        put(p, (size_t)(m - p));
        put(rep, replen);
        done++;
        p = m + oldlen;
    }
    *replaced = done;
    return n;
}

static xo_obj_t str_replace(size_t n_args, const xo_obj_t *args) {
    xo_int_t max = n_args > 3 ? xo_obj_get_int(args[3]) : -1;
    if (max == 0) {
        return args[0];
    }
    const xo_obj_type_t *type = kind_of(args[0]);
    check_arg_kind(type, args[1]);
    check_arg_kind(type, args[2]);
    size_t len, oldlen, replen;
    const byte *s = xo_obj_str_get_data_no_check(args[0], &len);
    const byte *old = xo_obj_str_get_data_no_check(args[1], &oldlen);
    const byte *rep = xo_obj_str_get_data_no_check(args[2], &replen);
    if (oldlen > len) {
        return args[0];
    }
    bool is_str = type == &xo_type_str;
    size_t replaced;
    size_t total = replace_pass(is_str, s, len, old, oldlen, rep, replen, max, nullptr, &replaced);
    if (replaced == 0) {
        return args[0];
    }
    vstr_t vstr;
    vstr_init_len(&vstr, total);
    replace_pass(is_str, s, len, old, oldlen, rep, replen, max, vstr.buf, &replaced);
    return xo_obj_new_str_built_from_vstr(type, &vstr);
}

// ---- Encoding -------------------------------------------------------------------------------

static xo_obj_t str_encode(size_t n_args, const xo_obj_t *args) {
    (void)n_args;
    return new_sharing(&xo_type_bytes, args[0]);
}

static xo_obj_t bytes_decode(size_t n_args, const xo_obj_t *args) {
    (void)n_args;
    xo_obj_t str_args[2] = {args[0], XO_OBJ_NEW_QSTR(XO_QSTR_utf_dash_8)};
    return xo_obj_str_make_new(&xo_type_str, 2, 0, str_args);
}

static xo_obj_t bytes_hex(size_t n_args, const xo_obj_t *args) {
    xo_buffer_info_t info;
    xo_get_buffer_raise(args[0], &info, XO_BUF_READ);
    char sep = 0;
    if (n_args > 1) {
        size_t seplen;
        const byte *s = xo_obj_str_get_data(args[1], &seplen);
        // Only an ASCII separator keeps the result valid text.
        if (seplen == 0 || s[0] >= 0x80) {
            xo_raise_ValueError(XO_ERROR_TEXT("sep must be ASCII."));
        }
        sep = (char)s[0];
    }
    if (info.len == 0) {
        return XO_OBJ_NEW_QSTR(XO_QSTR_);
    }
    size_t out_len = sep ? xo_size_mul(info.len, 3) - 1 : xo_size_mul(info.len, 2);
    vstr_t vstr;
    vstr_init_len(&vstr, out_len);
    static const char digits[] = "0123456789abcdef";
    char *o = vstr.buf;
    const byte *b = (const byte *)info.buf;
    for (size_t i = 0; i < info.len; i++) {
        if (sep && i > 0) {
            *o++ = sep;
        }
        *o++ = digits[b[i] >> 4];
        *o++ = digits[b[i] & 15];
    }
    return xo_obj_new_str_from_utf8_vstr(&vstr);
}

static xo_obj_t bytes_fromhex(xo_obj_t type_in, xo_obj_t arg) {
    xo_buffer_info_t info;
    xo_get_buffer_raise(arg, &info, XO_BUF_READ);
    const byte *p = (const byte *)info.buf;
    const byte *end = p + info.len;
    vstr_t vstr;
    vstr_init(&vstr, info.len / 2);
    while (p < end) {
        if (unichar_isspace(*p)) {
            p++;
            continue;
        }
        if (end - p < 2 || !unichar_isxdigit(p[0]) || !unichar_isxdigit(p[1])) {
            xo_raise_ValueError(XO_ERROR_TEXT("non-hex digit"));
        }
        vstr_add_byte(&vstr, (byte)(unichar_xdigit_value(p[0]) << 4 | unichar_xdigit_value(p[1])));
        p += 2;
    }
    return xo_obj_new_str_type_from_vstr((const xo_obj_type_t *)type_in, &vstr);
}

// ---- Method tables --------------------------------------------------------------------------

static XO_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_find_obj, 2, 4, str_find);
static XO_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_rfind_obj, 2, 4, str_rfind);
static XO_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_index_obj, 2, 4, str_index);
static XO_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_rindex_obj, 2, 4, str_rindex);
static XO_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_count_obj, 2, 4, str_count);
static XO_DEFINE_CONST_FUN_OBJ_2(str_join_obj, str_join);
static XO_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_split_obj, 1, 3, str_split);
static XO_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_rsplit_obj, 1, 3, str_rsplit);
static XO_DEFINE_CONST_FUN_OBJ_KW(str_splitlines_obj, 1, str_splitlines);
static XO_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_startswith_obj, 2, 4, str_startswith);
static XO_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_endswith_obj, 2, 4, str_endswith);
static XO_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_strip_obj, 1, 2, str_strip);
static XO_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_lstrip_obj, 1, 2, str_lstrip);
static XO_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_rstrip_obj, 1, 2, str_rstrip);
static XO_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_replace_obj, 3, 4, str_replace);
static XO_DEFINE_CONST_FUN_OBJ_2(str_partition_obj, str_partition);
static XO_DEFINE_CONST_FUN_OBJ_2(str_rpartition_obj, str_rpartition);
static XO_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_center_obj, 2, 3, str_center);
static XO_DEFINE_CONST_FUN_OBJ_1(str_lower_obj, str_lower);
static XO_DEFINE_CONST_FUN_OBJ_1(str_upper_obj, str_upper);
static XO_DEFINE_CONST_FUN_OBJ_1(str_isspace_obj, str_isspace);
static XO_DEFINE_CONST_FUN_OBJ_1(str_isalpha_obj, str_isalpha);
static XO_DEFINE_CONST_FUN_OBJ_1(str_isdigit_obj, str_isdigit);
static XO_DEFINE_CONST_FUN_OBJ_1(str_isupper_obj, str_isupper);
static XO_DEFINE_CONST_FUN_OBJ_1(str_islower_obj, str_islower);
static XO_DEFINE_CONST_FUN_OBJ_KW(str_format_obj, 1, xo_obj_str_format_kw);
static XO_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(str_encode_obj, 1, 3, str_encode);
static XO_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(bytes_decode_obj, 1, 3, bytes_decode);
XO_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(xo_obj_bytes_hex_obj, 1, 2, bytes_hex);
static XO_DEFINE_CONST_FUN_OBJ_2(bytes_fromhex_fun_obj, bytes_fromhex);
static const xo_rom_obj_static_class_method_t bytes_fromhex_obj = {
    {&xo_type_classmethod}, XO_ROM_PTR(&bytes_fromhex_fun_obj)};

// The methods str and bytes share, in one place for both tables (sorted by name there).
#define SHARED_METHODS                                                        \
    {XO_ROM_QSTR(XO_QSTR_center), XO_ROM_PTR(&str_center_obj)},               \
    {XO_ROM_QSTR(XO_QSTR_count), XO_ROM_PTR(&str_count_obj)},                 \
    {XO_ROM_QSTR(XO_QSTR_endswith), XO_ROM_PTR(&str_endswith_obj)},           \
    {XO_ROM_QSTR(XO_QSTR_find), XO_ROM_PTR(&str_find_obj)},                   \
    {XO_ROM_QSTR(XO_QSTR_format), XO_ROM_PTR(&str_format_obj)},               \
    {XO_ROM_QSTR(XO_QSTR_index), XO_ROM_PTR(&str_index_obj)},                 \
    {XO_ROM_QSTR(XO_QSTR_isalpha), XO_ROM_PTR(&str_isalpha_obj)},             \
    {XO_ROM_QSTR(XO_QSTR_isdigit), XO_ROM_PTR(&str_isdigit_obj)},             \
    {XO_ROM_QSTR(XO_QSTR_islower), XO_ROM_PTR(&str_islower_obj)},             \
    {XO_ROM_QSTR(XO_QSTR_isspace), XO_ROM_PTR(&str_isspace_obj)},             \
    {XO_ROM_QSTR(XO_QSTR_isupper), XO_ROM_PTR(&str_isupper_obj)},             \
    {XO_ROM_QSTR(XO_QSTR_join), XO_ROM_PTR(&str_join_obj)},                   \
    {XO_ROM_QSTR(XO_QSTR_lower), XO_ROM_PTR(&str_lower_obj)},                 \
    {XO_ROM_QSTR(XO_QSTR_lstrip), XO_ROM_PTR(&str_lstrip_obj)},               \
    {XO_ROM_QSTR(XO_QSTR_partition), XO_ROM_PTR(&str_partition_obj)},         \
    {XO_ROM_QSTR(XO_QSTR_replace), XO_ROM_PTR(&str_replace_obj)},             \
    {XO_ROM_QSTR(XO_QSTR_rfind), XO_ROM_PTR(&str_rfind_obj)},                 \
    {XO_ROM_QSTR(XO_QSTR_rindex), XO_ROM_PTR(&str_rindex_obj)},               \
    {XO_ROM_QSTR(XO_QSTR_rpartition), XO_ROM_PTR(&str_rpartition_obj)},       \
    {XO_ROM_QSTR(XO_QSTR_rsplit), XO_ROM_PTR(&str_rsplit_obj)},               \
    {XO_ROM_QSTR(XO_QSTR_rstrip), XO_ROM_PTR(&str_rstrip_obj)},               \
    {XO_ROM_QSTR(XO_QSTR_split), XO_ROM_PTR(&str_split_obj)},                 \
    {XO_ROM_QSTR(XO_QSTR_splitlines), XO_ROM_PTR(&str_splitlines_obj)},       \
    {XO_ROM_QSTR(XO_QSTR_startswith), XO_ROM_PTR(&str_startswith_obj)},       \
    {XO_ROM_QSTR(XO_QSTR_strip), XO_ROM_PTR(&str_strip_obj)},                 \
    {XO_ROM_QSTR(XO_QSTR_upper), XO_ROM_PTR(&str_upper_obj)}

static const xo_rom_map_elem_t str_locals_dict_table[] = {
    {XO_ROM_QSTR(XO_QSTR_encode), XO_ROM_PTR(&str_encode_obj)},
    SHARED_METHODS,
};
XO_DEFINE_CONST_DICT(xo_obj_str_locals_dict, str_locals_dict_table);

static const xo_rom_map_elem_t bytes_locals_dict_table[] = {
    {XO_ROM_QSTR(XO_QSTR_decode), XO_ROM_PTR(&bytes_decode_obj)},
    {XO_ROM_QSTR(XO_QSTR_fromhex), XO_ROM_PTR(&bytes_fromhex_obj)},
    {XO_ROM_QSTR(XO_QSTR_hex), XO_ROM_PTR(&xo_obj_bytes_hex_obj)},
    SHARED_METHODS,
};
XO_DEFINE_CONST_DICT(xo_obj_bytes_locals_dict, bytes_locals_dict_table);

// The array methods first: an array's table is those two entries alone (py/objarray.cpp).
const xo_rom_map_elem_t xo_obj_array_locals_dict_table[XO_OBJ_ARRAY_LOCALS_LEN] = {
    {XO_ROM_QSTR(XO_QSTR_append), XO_ROM_PTR(&xo_obj_array_append_obj)},
    {XO_ROM_QSTR(XO_QSTR_extend), XO_ROM_PTR(&xo_obj_array_extend_obj)},
    {XO_ROM_QSTR(XO_QSTR_decode), XO_ROM_PTR(&bytes_decode_obj)},
    {XO_ROM_QSTR(XO_QSTR_fromhex), XO_ROM_PTR(&bytes_fromhex_obj)},
    {XO_ROM_QSTR(XO_QSTR_hex), XO_ROM_PTR(&xo_obj_bytes_hex_obj)},
    SHARED_METHODS,
};

// ---- Operators ------------------------------------------------------------------------------

// ---- Concatenation --------------------------------------------------------------------------
// A str made by + owns a block that it may share with longer strs made from it by + (see
// XO_STR_GROWN in py/objstr.h): building a text by repeated += appends into the block's
// unused tail, and when the tail is too short the block grows in place or moves to one half
// as large again, so the text is copied a bounded number of times instead of at every step.

// The running interned-string hash after the [len] bytes at [data], from [acc]: unlike the
// stored hash, 0 stays 0, so a later + can go on from it.
static size_t hash_run(size_t acc, const byte *data, size_t len) {
    for (size_t i = 0; i < len; i++) {
        acc = (acc * 33) ^ data[i];
    }
    return acc & XO_STR_HASH_MASK;
}

// The hash word bits of the [len] bytes at [data], which are [lhs]'s text followed by [rlen]
// bytes at [rd]: the hash goes on from [lhs]'s, so += does not hash the whole text each time.
static size_t concat_hash(xo_obj_t lhs, const byte *data, size_t len, const byte *rd, size_t rlen) {
    size_t acc = xo_obj_str_get_hash(lhs);
    if (acc == 1) {
        // A stored 1 is a running hash of 0 or 1: a grown str says which, others are hashed
        // again from the start.
        size_t word = xo_obj_is_qstr(lhs) ? 0 : ((const xo_obj_str_t *)lhs)->hash;
        if (word & XO_STR_GROWN) {
            acc = (word & XO_STR_HASH_ZERO) ? 0 : 1;
        } else {
            acc = hash_run(5381 & XO_STR_HASH_MASK, data, len - rlen);
        }
    }
    acc = hash_run(acc, rd, rlen);
    return acc == 0 ? (1 | XO_STR_HASH_ZERO) : acc;
}

// The capacity of a grown block is kept in the block itself, in the unused bytes just after
// the frontier's NUL (only the frontier reads them; every other str ends before them).

// The capacity of a block allocated with [requested] bytes (whole heap blocks).
static size_t block_capacity(size_t requested) {
    return xo_size_add(requested, XO_GC_BYTES_PER_BLOCK - 1) & ~(size_t)(XO_GC_BYTES_PER_BLOCK - 1);
}

// The bytes a frontier of [len] bytes needs: its text, its NUL and the capacity word.
static size_t frontier_need(size_t len) {
    return xo_size_add(len, 1 + sizeof(size_t));
}

// Makes the text of [len] bytes at the start of [block] ([cap] bytes) its frontier.
static void set_frontier(byte *block, size_t len, size_t cap) {
    block[len] = '\0';
    std::memcpy(block + len + 1, &cap, sizeof(cap));
}

// A new str of the [len] bytes at the start of [block] (a grown block whose frontier they
// are), [lhs]'s text followed by the [rlen] bytes at [rd].
static xo_obj_t new_grown(byte *block, size_t len, xo_obj_t lhs, const byte *rd, size_t rlen) {
    xo_obj_str_t *o = xo_obj_malloc(xo_obj_str_t, &xo_type_str);
    o->len = len;
    o->data = block;
    o->hash = concat_hash(lhs, block, len, rd, rlen) | XO_STR_GROWN;
    return o;
}

// [a] + the [rlen] bytes at [rd] written into [a]'s block, when [a] is the frontier of its
// grown block and the block has room or can get it without moving; null otherwise.
static xo_obj_t concat_in_place(xo_obj_str_t *a, const byte *rd, size_t rlen) {
    byte *block = (byte *)a->data;
    // Only the frontier has a NUL at its end; the text appended may not start with a 0,
    // which would make a shorter sharer look like the frontier.
    if (block[a->len] != 0 || rd[0] == 0) {
        return XO_OBJ_NULL;
    }
    size_t cap;
    std::memcpy(&cap, block + a->len + 1, sizeof(cap));
    size_t len = xo_size_add(a->len, rlen);
    size_t need = frontier_need(len);
    if (need > cap) {
        size_t want = xo_size_add(need, need / 2);
        if (m_realloc_maybe(block, want, false) == nullptr) {
            return XO_OBJ_NULL;
        }
        cap = block_capacity(want);
    }
    // The text goes in before the record is allocated: should that fail (or a finaliser run
    // by the collection append to [a] meanwhile), the byte at [a]'s end is no longer 0 and
    // nobody appends here again, while every sharer still sees its own bytes.
    std::memcpy(block + a->len, rd, rlen);
    set_frontier(block, len, cap);
    return new_grown(block, len, (xo_obj_t)a, rd, rlen);
}

// [lhs] + [rhs] for str, the [rlen] bytes of [rhs] being at [rd].
static xo_obj_t concat_str(xo_obj_t lhs, const byte *ld, size_t llen, const byte *rd, size_t rlen) {
    size_t len = xo_size_add(llen, rlen);
    bool grown = !xo_obj_is_qstr(lhs) && (((const xo_obj_str_t *)lhs)->hash & XO_STR_GROWN);
    if (grown) {
        xo_obj_t o = concat_in_place((xo_obj_str_t *)lhs, rd, rlen);
        if (o != XO_OBJ_NULL) {
            return o;
        }
    }
    // A new block: just enough for a first +, room to grow when [lhs] was itself built by +.
    size_t need = frontier_need(len);
    size_t want = grown ? xo_size_add(need, need / 2) : need;
    byte *block = (byte *)m_malloc_without_collect(want);
    std::memcpy(block, ld, llen);
    std::memcpy(block + llen, rd, rlen);
    set_frontier(block, len, block_capacity(want));
    return new_grown(block, len, lhs, rd, rlen);
}

static xo_obj_t concat(const xo_obj_type_t *type, xo_obj_t lhs, xo_obj_t rhs, const byte *rd,
                       size_t rlen) {
    size_t llen;
    const byte *ld = xo_obj_str_get_data_no_check(lhs, &llen);
    if (llen == 0 && kind_of(rhs) == type) {
        return rhs;
    }
    if (rlen == 0) {
        return lhs;
    }
    if (type == &xo_type_str) {
        return concat_str(lhs, ld, llen, rd, rlen);
    }
    vstr_t vstr;
    vstr_init_len(&vstr, xo_size_add(llen, rlen));
    std::memcpy(vstr.buf, ld, llen);
    std::memcpy(vstr.buf + llen, rd, rlen);
    size_t lhash = xo_obj_str_get_hash(lhs);
    size_t hash = lhash != 1 ? qstr_compute_hash_more((qstr_hash_t)lhash, rd, rlen) : 0;
    return take_vstr(type, &vstr, hash, false);
}

static xo_obj_t repeat(const xo_obj_type_t *type, xo_obj_t lhs, xo_obj_t rhs) {
    xo_int_t n;
    if (!xo_obj_get_int_maybe(rhs, &n)) {
        return XO_OBJ_NULL;
    }
    if (n < 1) {
        return empty_of(type);
    }
    size_t len;
    const byte *d = xo_obj_str_get_data_no_check(lhs, &len);
    size_t total = xo_seq_multiply_len(len, (size_t)n);
    vstr_t vstr;
    vstr_init_len(&vstr, total);
    xo_seq_multiply(d, 1, len, (size_t)n, vstr.buf);
    return xo_obj_new_str_built_from_vstr(type, &vstr);
}

xo_obj_t xo_obj_str_binary_op_more(xo_binary_op_t op, xo_obj_t lhs, xo_obj_t rhs) {
    const xo_obj_type_t *type = kind_of(lhs);
    if (op == XO_BINARY_OP_MODULO) {
        return xo_obj_str_modulo_format(lhs, rhs);
    }
    if (op == XO_BINARY_OP_MULTIPLY) {
        return repeat(type, lhs, rhs);
    }
    const byte *rd;
    size_t rlen;
    if (kind_of(rhs) == type) {
        rd = xo_obj_str_get_data_no_check(rhs, &rlen);
    } else if (type == &xo_type_str) {
        if (op == XO_BINARY_OP_CONTAINS) {
            xo_obj_str_bad_implicit_conversion(rhs);
        }
        return XO_OBJ_NULL;
    } else {
        xo_buffer_info_t info;
        if (!xo_get_buffer(rhs, &info, XO_BUF_READ)) {
            return XO_OBJ_NULL;
        }
        rd = (const byte *)info.buf;
        rlen = info.len;
    }
    switch (op) {
        case XO_BINARY_OP_ADD:
        case XO_BINARY_OP_INPLACE_ADD:
            return concat(type, lhs, rhs, rd, rlen);
        case XO_BINARY_OP_CONTAINS: {
            size_t llen;
            const byte *ld = xo_obj_str_get_data_no_check(lhs, &llen);
            return xo_obj_new_bool(xo_find_subbytes(ld, llen, rd, rlen, 1) != nullptr);
        }
        default:
            return XO_OBJ_NULL;
    }
}
