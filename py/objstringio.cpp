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

// Implements in-memory text and byte streams over a growable buffer with one position shared by
// reading and writing. The generic stream methods in the locals table reach the buffer through the
// read, write and ioctl functions named in the type's stream record, while getvalue goes straight
// to it. A stream made from a str or bytes object borrows that object's data, and the first write
// swaps in a private copy. Closing sets the buffer pointer to null, and that null is what later
// operations test in order to raise ValueError.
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
    // A position past the end gives 0 instead of a wrapped difference. With 10 bytes stored,
    // position 12 reads nothing, while position 7 with a request for 8 reads 3.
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
    // At least one byte is allocated, so that an empty string still leaves the stream with a real
    // block and a non-zero alloc.
    char *copy = m_new(char, v->len > 0 ? v->len : 1);
    std::memcpy(copy, v->buf, v->len);
    v->buf = copy;
    v->alloc = v->len > 0 ? v->len : 1;
    v->fixed_buf = false;
    // Clearing the reference marks the buffer as the stream's own: later writes skip the copy, and
    // close frees the buffer.
    s->ref_obj = XO_OBJ_NULL;
}

size_t stringio_write(xo_obj_t o, const void *buf, size_t size, int *errcode) {
    xo_obj_stringio_t *s = open_stream(o);
    // This has to precede the growth and the copy below, because borrowed bytes belong to an
    // immutable string and must not be written to or reallocated.
    own_buffer(s);
    vstr_t *v = s->vstr;
    size_t new_end = s->pos + size;
    // An end smaller than the start means the sum wrapped. The position and length are still
    // unchanged when this fails.
    if (new_end < s->pos) {
        *errcode = XO_EFBIG;
        return (size_t)-1;
    }
    size_t old_len = v->len;
    if (new_end > v->alloc) {
        // vstr_add_len extends from len, so len is raised to the whole allocation for the call and
        // then put back. With alloc 16, len 10 and new_end 20, it adds 4 bytes past 16 and so
        // makes room up to 20.
        v->len = v->alloc;
        vstr_add_len(v, new_end - v->alloc);
        v->len = old_len;
    }
    // After a seek past the end the bytes in between hold no defined content. With length 4 and
    // position 6, bytes 4 and 5 are cleared here.
    if (s->pos > old_len) {
        std::memset(v->buf + old_len, 0, s->pos - old_len);
    }
    std::memcpy(v->buf + s->pos, buf, size);
    s->pos = new_end;
    // Overwriting in the middle keeps the length; a write that ends past it extends it.
    if (new_end > v->len) {
        v->len = new_end;
    }
    return size;
}

// The new position of a seek, or false when it cannot be represented.
static bool seek_target(const xo_obj_stringio_t *s, xo_stringio_seek_t *req, size_t *out) {
    size_t ref = req->whence == 1 ? s->pos : req->whence == 2 ? s->vstr->len : 0;
    // A negative offset turns into a large unsigned number, so adding it subtracts by wrapping:
    // from 3, an offset of -2 gives 1, while -5 lands above 3 and is clamped to 0 below. A forward
    // relative seek fails when its sum wraps to less than the starting point.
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
            // A borrowed buffer belongs to the string, so it is dropped without being freed. The
            // null test makes a second close succeed without doing anything.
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
            // The caller receives the resulting position through the request record, since the
            // return value is just a status.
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
        // An integer argument sets the starting capacity, not the content: the stream is still
        // empty.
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
        // Tells own_buffer and close that the data is borrowed, and keeps the string referenced
        // for as long as the stream points into it.
        s->ref_obj = init;
    } else {
        xo_buffer_info_t info;
        xo_get_buffer_raise(init, &info, XO_BUF_READ);
        s->vstr = vstr_new(info.len);
        int err = 0;
        // The object behind another kind of buffer may change later, so its bytes are copied in at
        // once. The write needs vstr and ref_obj set beforehand, and it leaves the position at the
        // end, hence the reset to 0 after it.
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
// Everything but getvalue is a generic stream method over the protocol functions above.

static xo_obj_t stringio_getvalue_m(xo_obj_t self) {
    // The value is taken from the start of the buffer whatever the position is, and the position
    // does not move.
    xo_obj_stringio_t *s = open_stream(self);
    if (is_text(self)) {
        return xo_obj_new_str(s->vstr->buf, s->vstr->len);
    }
    return xo_obj_new_bytes((const byte *)s->vstr->buf, s->vstr->len);
}

static XO_DEFINE_CONST_FUN_OBJ_1(stringio_getvalue_obj, stringio_getvalue_m);
static XO_DEFINE_CONST_FUN_OBJ_1(stringio_enter_obj, xo_identity);

static const xo_rom_map_elem_t stringio_locals_dict_table[] = {
    {XO_ROM_QSTR(XO_QSTR___enter__), XO_ROM_PTR(&stringio_enter_obj)},
    {XO_ROM_QSTR(XO_QSTR___exit__), XO_ROM_PTR(&xo_stream___exit___obj)},
    {XO_ROM_QSTR(XO_QSTR_close), XO_ROM_PTR(&xo_stream_close_obj)},
    {XO_ROM_QSTR(XO_QSTR_flush), XO_ROM_PTR(&xo_stream_flush_obj)},
    {XO_ROM_QSTR(XO_QSTR_getvalue), XO_ROM_PTR(&stringio_getvalue_obj)},
    {XO_ROM_QSTR(XO_QSTR_read), XO_ROM_PTR(&xo_stream_read_obj)},
    {XO_ROM_QSTR(XO_QSTR_readinto), XO_ROM_PTR(&xo_stream_readinto_obj)},
    {XO_ROM_QSTR(XO_QSTR_readline), XO_ROM_PTR(&xo_stream_unbuffered_readline_obj)},
    {XO_ROM_QSTR(XO_QSTR_readlines), XO_ROM_PTR(&xo_stream_unbuffered_readlines_obj)},
    {XO_ROM_QSTR(XO_QSTR_seek), XO_ROM_PTR(&xo_stream_seek_obj)},
    {XO_ROM_QSTR(XO_QSTR_tell), XO_ROM_PTR(&xo_stream_tell_obj)},
    {XO_ROM_QSTR(XO_QSTR_write), XO_ROM_PTR(&xo_stream_write_obj)},
};
static XO_DEFINE_CONST_DICT(stringio_locals_dict, stringio_locals_dict_table);

// The two differ only in their stream record: StringIO reads give str.
static const xo_stream_p_t stringio_stream_p = {
    .name = 0, .read = stringio_read, .write = stringio_write, .ioctl = stringio_ioctl, .is_text = 1,
    .pyserial_readinto_compatibility = 0, .pyserial_read_compatibility = 0,
    .pyserial_dont_return_none_compatibility = 0};
static const xo_stream_p_t bytesio_stream_p = {
    .name = 0, .read = stringio_read, .write = stringio_write, .ioctl = stringio_ioctl, .is_text = 0,
    .pyserial_readinto_compatibility = 0, .pyserial_read_compatibility = 0,
    .pyserial_dont_return_none_compatibility = 0};

XO_DEFINE_CONST_OBJ_TYPE(xo_type_stringio, XO_QSTR_StringIO, XO_TYPE_FLAG_ITER_STREAM,
                         make_new, stringio_make_new,
                         print, stringio_print,
                         protocol, &stringio_stream_p,
                         locals_dict, &stringio_locals_dict);

XO_DEFINE_CONST_OBJ_TYPE(xo_type_bytesio, XO_QSTR_BytesIO, XO_TYPE_FLAG_ITER_STREAM,
                         make_new, stringio_make_new,
                         print, stringio_print,
                         protocol, &bytesio_stream_p,
                         locals_dict, &stringio_locals_dict);
