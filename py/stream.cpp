// The stream layer: finding a type's stream record, the transfer loop, and the generic
// Python-level stream methods built on it. It keeps no buffer of its own.
#include "py/stream.h"

#include "py/objlist.h"
#include "py/objstr.h"
#include "py/runtime.h"
#include "py/xoerrno.h"
#include "supervisor/shared/translate/translate.h"

const xo_stream_p_t *xo_get_stream(xo_const_obj_t o) {
    return (const xo_stream_p_t *)xo_proto_get(0, o);
}

const xo_stream_p_t *xo_get_stream_raise(xo_obj_t o, int flags) {
    const xo_stream_p_t *s = xo_get_stream(o);
    if (s == nullptr || ((flags & XO_STREAM_OP_READ) && s->read == nullptr) ||
        ((flags & XO_STREAM_OP_WRITE) && s->write == nullptr) ||
        ((flags & XO_STREAM_OP_IOCTL) && s->ioctl == nullptr)) {
        xo_raise_OSError_msg(XO_ERROR_TEXT("stream operation not supported"));
    }
    return s;
}

size_t xo_stream_rw(xo_obj_t obj, void *buf_in, size_t size, int *errcode, byte flags) {
    const xo_stream_p_t *s = xo_get_stream(obj);
    byte *buf = (byte *)buf_in;
    size_t done = 0;
    *errcode = 0;
    while (size > 0) {
        size_t n = (flags & XO_STREAM_RW_WRITE) ? s->write(obj, buf, size, errcode)
                                                : s->read(obj, buf, size, errcode);
        if (n == 0) {
            break;
        }
        if (n == XO_STREAM_ERROR) {
            if (*errcode == XO_EAGAIN && done > 0) {
                *errcode = 0;  // what was moved is the answer; try again later for the rest
            }
            break;
        }
        buf += n;
        size -= n;
        done += n;
        if (flags & XO_STREAM_RW_ONCE) {
            break;
        }
    }
    return done;
}

// None for EAGAIN (nothing was moved), else raises OSError with [err].
static xo_obj_t eagain_or_raise(int err) {
    if (err != XO_EAGAIN) {
        xo_raise_OSError(err);
    }
    return xo_const_none;
}

xo_obj_t xo_stream_write(xo_obj_t obj, const void *buf, size_t len, byte flags) {
    xo_get_stream_raise(obj, (flags & XO_STREAM_RW_WRITE) ? XO_STREAM_OP_WRITE : XO_STREAM_OP_READ);
    int err;
    size_t n = xo_stream_rw(obj, (void *)buf, len, &err, flags);
    if (err != 0) {
        return eagain_or_raise(err);
    }
    return xo_obj_new_int_from_uint(n);
}

void xo_stream_write_adaptor(void *self, const char *buf, size_t len) {
    xo_stream_write((xo_obj_t)self, buf, len, XO_STREAM_RW_WRITE);
}

size_t xo_stream_seek(xo_obj_t obj, xo_int_t offset, int whence, int *errcode) {
    const xo_stream_p_t *s = xo_get_stream_raise(obj, XO_STREAM_OP_IOCTL);
    xo_stream_seek_t req = {offset, whence};
    if (s->ioctl(obj, XO_STREAM_SEEK, (uintptr_t)&req, errcode) == XO_STREAM_ERROR) {
        return (size_t)-1;
    }
    return (size_t)req.offset;
}

static xo_obj_t control(xo_obj_t obj, unsigned request) {
    const xo_stream_p_t *s = xo_get_stream_raise(obj, XO_STREAM_OP_IOCTL);
    int err = 0;
    if (s->ioctl(obj, request, 0, &err) == XO_STREAM_ERROR) {
        xo_raise_OSError(err);
    }
    return xo_const_none;
}

xo_obj_t xo_stream_flush(xo_obj_t obj) {
    return control(obj, XO_STREAM_FLUSH);
}

xo_obj_t xo_stream_close(xo_obj_t obj) {
    return control(obj, XO_STREAM_CLOSE);
}

// ---- Reading --------------------------------------------------------------------------------

// The bytes of [vstr] as what the stream gives: str (checked as UTF-8) or bytes.
static xo_obj_t result_of(const xo_stream_p_t *s, vstr_t *vstr) {
    return s->is_text ? xo_obj_new_str_from_vstr(vstr) : xo_obj_new_bytes_from_vstr(vstr);
}

#define READ_CHUNK (256)

// Everything up to the end of the stream, grown in 256-byte chunks.
static xo_obj_t read_all(xo_obj_t self, const xo_stream_p_t *s) {
    vstr_t vstr;
    vstr_init(&vstr, READ_CHUNK);
    size_t room = READ_CHUNK;
    vstr_add_len(&vstr, READ_CHUNK);
    size_t total = 0;
    for (;;) {
        int err = 0;
        size_t n = s->read(self, vstr.buf + total, room, &err);
        if (n == XO_STREAM_ERROR) {
            if (err == XO_EAGAIN && total > 0) {
                break;
            }
            return eagain_or_raise(err);
        }
        if (n == 0) {
            break;
        }
        total += n;
        room -= n;
        if (room == 0) {
            vstr_add_len(&vstr, READ_CHUNK);
            room = READ_CHUNK;
        }
    }
    vstr.len = total;
    return result_of(s, &vstr);
}

// At most [size] bytes of a binary stream.
static xo_obj_t read_bytes(xo_obj_t self, const xo_stream_p_t *s, size_t size) {
    vstr_t vstr;
    vstr_init_len(&vstr, size);
    int err;
    size_t n = xo_stream_rw(self, vstr.buf, size, &err, XO_STREAM_RW_READ);
    if (err != 0) {
        vstr_clear(&vstr);
        return eagain_or_raise(err);
    }
    vstr.len = n;
    return result_of(s, &vstr);
}

// The byte length of the UTF-8 character that [lead] starts; 5 for a byte that cannot
// start one (the text then fails its UTF-8 check).
static size_t utf8_char_len(byte lead) {
    if (lead < 0x80) {
        return 1;
    }
    if (lead >= 0xC0 && lead <= 0xDF) {
        return 2;
    }
    if (lead >= 0xE0 && lead <= 0xEF) {
        return 3;
    }
    if (lead >= 0xF0 && lead <= 0xF7) {
        return 4;
    }
    return 5;
}

// At most [n_chars] characters of a text stream, reading no byte beyond the last of them
// (a serial console must not lose the start of the next character).
static xo_obj_t read_chars(xo_obj_t self, const xo_stream_p_t *s, size_t n_chars) {
    vstr_t vstr;
    vstr_init(&vstr, n_chars);
    size_t wanted = n_chars;  // characters not yet complete
    size_t scan = 0;          // where the next character starts
    size_t ask = n_chars;     // every wanted character needs at least one byte
    while (ask > 0) {
        vstr_add_len(&vstr, ask);
        int err;
        size_t got = xo_stream_rw(self, vstr.buf + vstr.len - ask, ask, &err, XO_STREAM_RW_READ);
        vstr.len -= ask - got;  // drop the unfilled part of the request
        if (err != 0) {
            if (err == XO_EAGAIN && vstr.len > 0) {
                break;
            }
            return eagain_or_raise(err);
        }
        while (wanted > 0 && scan < vstr.len && scan + utf8_char_len((byte)vstr.buf[scan]) <= vstr.len) {
            scan += utf8_char_len((byte)vstr.buf[scan]);
            wanted--;
        }
        if (got < ask || wanted == 0) {
            break;  // the end of the stream, or done
        }
        // The missing bytes of a character cut short, and one byte for each other one.
        size_t missing = scan < vstr.len ? scan + utf8_char_len((byte)vstr.buf[scan]) - vstr.len : 0;
        ask = missing + wanted - (missing > 0 ? 1 : 0);
    }
    return result_of(s, &vstr);
}

static xo_obj_t stream_read(size_t n_args, const xo_obj_t *args) {
    const xo_stream_p_t *s = xo_get_stream_raise(args[0], XO_STREAM_OP_READ);
    xo_int_t size = n_args > 1 && args[1] != xo_const_none ? xo_obj_get_int(args[1]) : -1;
    if (size == -1) {
        return read_all(args[0], s);
    }
    if (size < -1) {
        m_malloc_fail((size_t)size);  // taken as a huge unsigned size
    }
    return s->is_text ? read_chars(args[0], s, (size_t)size) : read_bytes(args[0], s, (size_t)size);
}

static xo_obj_t stream_readinto(size_t n_args, const xo_obj_t *args) {
    xo_get_stream_raise(args[0], XO_STREAM_OP_READ);
    xo_buffer_info_t info;
    xo_get_buffer_raise(args[1], &info, XO_BUF_WRITE);
    size_t len = info.len;
    if (n_args > 2) {
        size_t cap = (size_t)xo_obj_get_int(args[2]);
        len = cap < len ? cap : len;
    }
    return xo_stream_write(args[0], info.buf, len, XO_STREAM_RW_READ);
}

// One line of at most [limit] bytes (none when negative), read one byte per call; None
// when nothing at all is available now.
static xo_obj_t read_line(xo_obj_t self, xo_int_t limit) {
    const xo_stream_p_t *s = xo_get_stream_raise(self, XO_STREAM_OP_READ);
    vstr_t vstr;
    vstr_init(&vstr, limit < 0 ? 16 : (size_t)limit);
    while (limit < 0 || vstr.len < (size_t)limit) {
        vstr_add_len(&vstr, 1);
        int err = 0;
        size_t n = s->read(self, vstr.buf + vstr.len - 1, 1, &err);
        if (n == XO_STREAM_ERROR) {
            vstr.len--;
            if (err == XO_EAGAIN && vstr.len > 0) {
                break;
            }
            return eagain_or_raise(err);
        }
        if (n == 0) {
            vstr.len--;
            break;
        }
        if (vstr.buf[vstr.len - 1] == '\n') {
            break;
        }
    }
    return result_of(s, &vstr);
}

static xo_obj_t stream_readline(size_t n_args, const xo_obj_t *args) {
    return read_line(args[0], n_args > 1 ? xo_obj_get_int(args[1]) : -1);
}

static xo_obj_t stream_readlines(xo_obj_t self) {
    xo_obj_t lines = xo_obj_new_list(0, nullptr);
    for (;;) {
        xo_obj_t line = read_line(self, -1);
        if (line == xo_const_none || xo_obj_len(line) == XO_OBJ_NEW_SMALL_INT(0)) {
            return lines;
        }
        xo_obj_list_append(lines, line);
    }
}

xo_obj_t xo_stream_unbuffered_iter(xo_obj_t self) {
    xo_obj_t line = read_line(self, -1);
    if (line == xo_const_none || xo_obj_len(line) == XO_OBJ_NEW_SMALL_INT(0)) {
        return XO_OBJ_STOP_ITERATION;
    }
    return line;
}

// ---- Writing and control --------------------------------------------------------------------

static xo_obj_t stream_write_method(size_t n_args, const xo_obj_t *args) {
    xo_get_stream_raise(args[0], XO_STREAM_OP_WRITE);
    xo_buffer_info_t info;
    xo_get_buffer_raise(args[1], &info, XO_BUF_READ);
    // Both are unsigned words: a negative value counts as very large.
    size_t off = n_args == 4 ? (size_t)xo_obj_get_int(args[2]) : 0;
    size_t max_len = n_args > 2 ? (size_t)xo_obj_get_int(args[n_args - 1]) : (size_t)-1;
    off = off < info.len ? off : info.len;
    size_t len = info.len - off < max_len ? info.len - off : max_len;
    return xo_stream_write(args[0], (const byte *)info.buf + off, len, XO_STREAM_RW_WRITE);
}

static xo_obj_t stream_seek(size_t n_args, const xo_obj_t *args) {
    xo_int_t offset = xo_obj_get_int(args[1]);
    int whence = n_args > 2 ? (int)xo_obj_get_int(args[2]) : 0;
    if (whence == 0 && offset < 0) {
        xo_raise_OSError(XO_EINVAL);
    }
    int err = 0;
    size_t pos = xo_stream_seek(args[0], offset, whence, &err);
    if (pos == (size_t)-1 && err != 0) {
        xo_raise_OSError(err);
    }
    return xo_obj_new_int_from_uint(pos);
}

static xo_obj_t stream_tell(xo_obj_t self) {
    xo_obj_t args[3] = {self, XO_OBJ_NEW_SMALL_INT(0), XO_OBJ_NEW_SMALL_INT(1)};
    return stream_seek(3, args);
}

static xo_obj_t stream_exit(size_t n_args, const xo_obj_t *args) {
    (void)n_args;
    return xo_stream_close(args[0]);
}

XO_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(xo_stream_read_obj, 1, 2, stream_read);
XO_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(xo_stream_readinto_obj, 2, 3, stream_readinto);
XO_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(xo_stream_unbuffered_readline_obj, 1, 2, stream_readline);
XO_DEFINE_CONST_FUN_OBJ_1(xo_stream_unbuffered_readlines_obj, stream_readlines);
XO_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(xo_stream_write_obj, 2, 4, stream_write_method);
XO_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(xo_stream_seek_obj, 2, 3, stream_seek);
XO_DEFINE_CONST_FUN_OBJ_1(xo_stream_tell_obj, stream_tell);
XO_DEFINE_CONST_FUN_OBJ_1(xo_stream_flush_obj, xo_stream_flush);
XO_DEFINE_CONST_FUN_OBJ_1(xo_stream_close_obj, xo_stream_close);
XO_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(xo_stream___exit___obj, 4, 4, stream_exit);
