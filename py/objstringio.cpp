// io.StringIO and io.BytesIO: creation, the three protocol functions and the stream methods
// over them.
#include "py/objstringio.h"

#include <cstring>

#include "py/objdict.h"
#include "py/objstr.h"
#include "py/objstr_fun.h"
#include "py/runtime.h"
#include "py/xoerrno.h"
#include "supervisor/shared/translate/translate.h"

static bool is_text(xo_obj_t o) {
    return xo_obj_get_type(o) == &xo_type_stringio;
}

// Every operation but close and flush needs an open stream: a closed one has no buffer.
static xo_obj_stringio_t *open_stream(xo_obj_t o) {
    xo_obj_stringio_t *s = (xo_obj_stringio_t *)o;
    if (s->vstr == nullptr) {
        xo_raise_ValueError(XO_ERROR_TEXT("I/O operation on closed file"));
    }
    return s;
}

size_t stringio_read(xo_obj_t o, void *buf, size_t size, int *errcode) {
    (void)errcode;
    xo_obj_stringio_t *s = open_stream(o);
    size_t len = s->vstr->len;
    size_t n = s->pos < len ? len - s->pos : 0;
    if (n > size) {
        n = size;
    }
    std::memcpy(buf, s->vstr->buf + s->pos, n);
    s->pos += n;
    return n;
}

// Gives a buffer that borrows a string's data a block of its own before it changes.
static void own_buffer(xo_obj_stringio_t *s) {
    if (s->ref_obj == XO_OBJ_NULL) {
        return;
    }
    vstr_t *v = s->vstr;
    char *copy = m_new(char, v->len > 0 ? v->len : 1);
    std::memcpy(copy, v->buf, v->len);
    v->buf = copy;
    v->alloc = v->len > 0 ? v->len : 1;
    v->fixed_buf = false;
    s->ref_obj = XO_OBJ_NULL;
}

size_t stringio_write(xo_obj_t o, const void *buf, size_t size, int *errcode) {
    xo_obj_stringio_t *s = open_stream(o);
    own_buffer(s);
    vstr_t *v = s->vstr;
    size_t new_end = s->pos + size;
    if (new_end < s->pos) {
        *errcode = XO_EFBIG;
        return (size_t)-1;
    }
    size_t old_len = v->len;
    if (new_end > v->alloc) {
        v->len = v->alloc;
        vstr_add_len(v, new_end - v->alloc);
        v->len = old_len;
    }
    if (s->pos > old_len) {
        std::memset(v->buf + old_len, 0, s->pos - old_len);
    }
    std::memcpy(v->buf + s->pos, buf, size);
    s->pos = new_end;
    if (new_end > v->len) {
        v->len = new_end;
    }
    return size;
}

// The new position of a seek, or false when it cannot be represented.
static bool seek_target(const xo_obj_stringio_t *s, xo_stringio_seek_t *req, size_t *out) {
    size_t ref = req->whence == 1 ? s->pos : req->whence == 2 ? s->vstr->len : 0;
    size_t pos = ref + (size_t)req->offset;
    if (req->whence != 0 && req->offset < 0) {
        *out = pos > ref ? 0 : pos;  // wrapped below 0: clamp at the start
        return true;
    }
    *out = pos;
    return pos >= ref;
}

size_t stringio_ioctl(xo_obj_t o, unsigned request, uintptr_t arg, int *errcode) {
    xo_obj_stringio_t *s = (xo_obj_stringio_t *)o;
    switch (request) {
        case XO_STRINGIO_FLUSH:
            return 0;
        case XO_STRINGIO_CLOSE:
            if (s->vstr != nullptr && s->ref_obj == XO_OBJ_NULL) {
                vstr_free(s->vstr);
            }
            s->vstr = nullptr;
            s->ref_obj = XO_OBJ_NULL;
            return 0;
        case XO_STRINGIO_SEEK: {
            // Seeking needs the buffer's length, which a closed stream no longer has.
            open_stream(o);
            xo_stringio_seek_t *req = (xo_stringio_seek_t *)arg;
            size_t pos;
            if (!seek_target(s, req, &pos)) {
                *errcode = XO_EINVAL;
                return (size_t)-1;
            }
            s->pos = pos;
            req->offset = (xo_int_t)pos;
            return 0;
        }
        default:
            *errcode = XO_EINVAL;
            return (size_t)-1;
    }
}

// ---- Creation and printing ------------------------------------------------------------------

static xo_obj_t stringio_make_new(const xo_obj_type_t *type, size_t n_args, size_t n_kw,
                                  const xo_obj_t *args) {
    (void)n_kw;
    xo_obj_stringio_t *s = xo_obj_malloc(xo_obj_stringio_t, type);
    s->pos = 0;
    s->ref_obj = XO_OBJ_NULL;
    xo_obj_t init = n_args > 0 ? args[0] : XO_OBJ_NULL;
    if (init == XO_OBJ_NULL) {
        s->vstr = vstr_new(16);
    } else if (xo_obj_is_int(init)) {
        s->vstr = vstr_new((size_t)xo_obj_get_int(init));
    } else if (xo_obj_is_str(init) || xo_obj_type_is(init, &xo_type_bytes)) {
        // Borrow the string's data; nothing is copied until the first write.
        size_t len;
        const byte *data = xo_obj_str_get_data_no_check(init, &len);
        vstr_t *v = m_new_obj(vstr_t);
        v->buf = (char *)data;
        v->len = len;
        v->alloc = len;
        v->fixed_buf = true;
        s->vstr = v;
        s->ref_obj = init;
    } else {
        xo_buffer_info_t info;
        xo_get_buffer_raise(init, &info, XO_BUF_READ);
        s->vstr = vstr_new(info.len);
        int err = 0;
        stringio_write(s, info.buf, info.len, &err);
        s->pos = 0;
    }
    return s;
}

static void stringio_print(const xo_print_t *print, xo_obj_t self, xo_print_kind_t kind) {
    (void)kind;
    xo_printf(print, is_text(self) ? "<io.StringIO 0x%x>" : "<io.BytesIO 0x%x>",
              (unsigned)(uintptr_t)self);
}

// ---- Methods --------------------------------------------------------------------------------

[[noreturn]] static void raise_code(int err) {
    xo_raise_OSError(err);
}

// The [n] bytes of [vstr] as the stream's kind of value.
static xo_obj_t value_of(xo_obj_t self, vstr_t *vstr) {
    return is_text(self) ? xo_obj_new_str_from_vstr(vstr) : xo_obj_new_bytes_from_vstr(vstr);
}

// The size argument [args][i]: absent, None or negative mean everything.
static size_t size_arg(size_t n_args, const xo_obj_t *args, size_t i) {
    if (n_args <= i || args[i] == xo_const_none) {
        return (size_t)-1;
    }
    xo_int_t n = xo_obj_get_int(args[i]);
    return n < 0 ? (size_t)-1 : (size_t)n;
}

static xo_obj_t stringio_read_m(size_t n_args, const xo_obj_t *args) {
    xo_obj_stringio_t *s = open_stream(args[0]);
    size_t size = size_arg(n_args, args, 1);
    size_t avail = s->pos < s->vstr->len ? s->vstr->len - s->pos : 0;
    size_t n = size < avail ? size : avail;
    vstr_t out;
    vstr_init_len(&out, n);
    int err = 0;
    stringio_read(s, out.buf, n, &err);
    return value_of(args[0], &out);
}

static xo_obj_t stringio_readline_m(size_t n_args, const xo_obj_t *args) {
    xo_obj_stringio_t *s = open_stream(args[0]);
    size_t size = size_arg(n_args, args, 1);
    size_t avail = s->pos < s->vstr->len ? s->vstr->len - s->pos : 0;
    size_t n = size < avail ? size : avail;
    const char *start = s->vstr->buf + s->pos;
    const char *nl = (const char *)std::memchr(start, '\n', n);
    if (nl != nullptr) {
        n = (size_t)(nl - start) + 1;
    }
    vstr_t out;
    vstr_init_len(&out, n);
    int err = 0;
    stringio_read(s, out.buf, n, &err);
    return value_of(args[0], &out);
}

static xo_obj_t stringio_readinto_m(size_t n_args, const xo_obj_t *args) {
    xo_buffer_info_t info;
    xo_get_buffer_raise(args[1], &info, XO_BUF_WRITE);
    size_t size = size_arg(n_args, args, 2);
    int err = 0;
    size_t n = stringio_read(args[0], info.buf, size < info.len ? size : info.len, &err);
    return xo_obj_new_int_from_uint(n);
}

static xo_obj_t stringio_write_m(xo_obj_t self, xo_obj_t data) {
    const void *buf;
    size_t len;
    if (is_text(self)) {
        if (!xo_obj_is_str(data)) {
            xo_obj_str_bad_implicit_conversion(data);
        }
        buf = xo_obj_str_get_data_no_check(data, &len);
    } else {
        xo_buffer_info_t info;
        xo_get_buffer_raise(data, &info, XO_BUF_READ);
        buf = info.buf;
        len = info.len;
    }
    int err = 0;
    if (stringio_write(self, buf, len, &err) == (size_t)-1) {
        raise_code(err);
    }
    return xo_obj_new_int_from_uint(len);
}

static xo_obj_t stringio_seek_m(size_t n_args, const xo_obj_t *args) {
    xo_stringio_seek_t req = {xo_obj_get_int(args[1]), n_args > 2 ? (int)xo_obj_get_int(args[2]) : 0};
    int err = 0;
    if (stringio_ioctl(args[0], XO_STRINGIO_SEEK, (uintptr_t)&req, &err) == (size_t)-1) {
        raise_code(err);
    }
    return xo_obj_new_int_from_uint((size_t)req.offset);
}

static xo_obj_t stringio_tell_m(xo_obj_t self) {
    return xo_obj_new_int_from_uint(open_stream(self)->pos);
}

static xo_obj_t stringio_flush_m(xo_obj_t self) {
    int err = 0;
    (void)stringio_ioctl(self, XO_STRINGIO_FLUSH, 0, &err);
    return xo_const_none;
}

static xo_obj_t stringio_close_m(xo_obj_t self) {
    int err = 0;
    (void)stringio_ioctl(self, XO_STRINGIO_CLOSE, 0, &err);
    return xo_const_none;
}

static xo_obj_t stringio_exit_m(size_t n_args, const xo_obj_t *args) {
    (void)n_args;
    return stringio_close_m(args[0]);
}

static xo_obj_t stringio_enter_m(xo_obj_t self) {
    return self;
}

static xo_obj_t stringio_getvalue_m(xo_obj_t self) {
    xo_obj_stringio_t *s = open_stream(self);
    if (is_text(self)) {
        return xo_obj_new_str(s->vstr->buf, s->vstr->len);
    }
    return xo_obj_new_bytes((const byte *)s->vstr->buf, s->vstr->len);
}

static XO_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(stringio_read_obj, 1, 2, stringio_read_m);
static XO_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(stringio_readline_obj, 1, 2, stringio_readline_m);
static XO_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(stringio_readinto_obj, 2, 3, stringio_readinto_m);
static XO_DEFINE_CONST_FUN_OBJ_2(stringio_write_obj, stringio_write_m);
static XO_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(stringio_seek_obj, 2, 3, stringio_seek_m);
static XO_DEFINE_CONST_FUN_OBJ_1(stringio_tell_obj, stringio_tell_m);
static XO_DEFINE_CONST_FUN_OBJ_1(stringio_flush_obj, stringio_flush_m);
static XO_DEFINE_CONST_FUN_OBJ_1(stringio_close_obj, stringio_close_m);
static XO_DEFINE_CONST_FUN_OBJ_1(stringio_getvalue_obj, stringio_getvalue_m);
static XO_DEFINE_CONST_FUN_OBJ_1(stringio_enter_obj, stringio_enter_m);
static XO_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(stringio_exit_obj, 4, 4, stringio_exit_m);

static const xo_rom_map_elem_t stringio_locals_dict_table[] = {
    {XO_ROM_QSTR(XO_QSTR___enter__), XO_ROM_PTR(&stringio_enter_obj)},
    {XO_ROM_QSTR(XO_QSTR___exit__), XO_ROM_PTR(&stringio_exit_obj)},
    {XO_ROM_QSTR(XO_QSTR_close), XO_ROM_PTR(&stringio_close_obj)},
    {XO_ROM_QSTR(XO_QSTR_flush), XO_ROM_PTR(&stringio_flush_obj)},
    {XO_ROM_QSTR(XO_QSTR_getvalue), XO_ROM_PTR(&stringio_getvalue_obj)},
    {XO_ROM_QSTR(XO_QSTR_read), XO_ROM_PTR(&stringio_read_obj)},
    {XO_ROM_QSTR(XO_QSTR_readinto), XO_ROM_PTR(&stringio_readinto_obj)},
    {XO_ROM_QSTR(XO_QSTR_readline), XO_ROM_PTR(&stringio_readline_obj)},
    {XO_ROM_QSTR(XO_QSTR_seek), XO_ROM_PTR(&stringio_seek_obj)},
    {XO_ROM_QSTR(XO_QSTR_tell), XO_ROM_PTR(&stringio_tell_obj)},
    {XO_ROM_QSTR(XO_QSTR_write), XO_ROM_PTR(&stringio_write_obj)},
};
static XO_DEFINE_CONST_DICT(stringio_locals_dict, stringio_locals_dict_table);

XO_DEFINE_CONST_OBJ_TYPE(xo_type_stringio, XO_QSTR_StringIO, 0,
                         make_new, stringio_make_new,
                         print, stringio_print,
                         locals_dict, &stringio_locals_dict);

XO_DEFINE_CONST_OBJ_TYPE(xo_type_bytesio, XO_QSTR_BytesIO, 0,
                         make_new, stringio_make_new,
                         print, stringio_print,
                         locals_dict, &stringio_locals_dict);
