// The string builder vstr_t: growth, appending, inserting and cutting bytes.
#include <cstring>

#include "py/misc.h"
#include "py/objexcept.h"
#include "py/print.h"
#include "py/runtime.h"

// A fixed builder has no room to grow into.
[[noreturn]] static void fixed_overflow() {
    xo_raise_msg(&xo_type_RuntimeError, nullptr);
}

void vstr_init(vstr_t *vstr, size_t alloc) {
    if (alloc < 1) {
        alloc = 1;
    }
    vstr->alloc = alloc;
    vstr->len = 0;
    // Bytes only, never handles: the collector need not scan the buffer (and growing it
    // keeps that).
    vstr->buf = (char *)m_malloc_without_collect(alloc);
    vstr->fixed_buf = false;
}

void vstr_init_len(vstr_t *vstr, size_t len) {
    // len + 1 must not wrap to 0: a SIZE_MAX request fails as an allocation of that size.
    vstr_init(vstr, xo_size_add(len, 1));
    vstr->len = len;
}

void vstr_init_fixed_buf(vstr_t *vstr, size_t alloc, char *buf) {
    vstr->alloc = alloc;
    vstr->len = 0;
    vstr->buf = buf;
    vstr->fixed_buf = true;
}

// The write function of a sink over a builder.
static void vstr_print_strn(void *data, const char *str, size_t len) {
    vstr_add_strn((vstr_t *)data, str, len);
}

void vstr_init_print(vstr_t *vstr, size_t alloc, xo_print_t *print) {
    vstr_init(vstr, alloc);
    print->data = vstr;
    print->print_strn = vstr_print_strn;
}

void vstr_clear(vstr_t *vstr) {
    if (!vstr->fixed_buf) {
        m_del(char, vstr->buf, vstr->alloc);
    }
    vstr->buf = nullptr;
}

vstr_t *vstr_new(size_t alloc) {
    vstr_t *vstr = m_new_obj(vstr_t);
    vstr_init(vstr, alloc);
    return vstr;
}

void vstr_free(vstr_t *vstr) {
    if (vstr != nullptr) {
        if (!vstr->fixed_buf) {
            m_del(char, vstr->buf, vstr->alloc);
        }
        m_del_obj(vstr_t, vstr);
    }
}

// Sets the capacity to [new_alloc] (>= len), moving the buffer if needed.
static void resize(vstr_t *vstr, size_t new_alloc) {
    if (vstr->fixed_buf) {
        fixed_overflow();
    }
    vstr->buf = m_renew(char, vstr->buf, vstr->alloc, new_alloc);
    vstr->alloc = new_alloc;
}

char *vstr_extend(vstr_t *vstr, size_t size) {
    resize(vstr, xo_size_add(vstr->alloc, size));
    return vstr->buf + vstr->len;
}

void vstr_ensure_extra(vstr_t *vstr, size_t size) {
    size_t need = xo_size_add(vstr->len, size);
    if (need > vstr->alloc) {
        // (len + size) rounded down to a multiple of 8, plus 24: room for a few more
        // appends without a reallocation each.
        resize(vstr, xo_size_add(need & ~(size_t)7, 24));
    }
}

char *vstr_add_len(vstr_t *vstr, size_t len) {
    vstr_ensure_extra(vstr, len);
    char *p = vstr->buf + vstr->len;
    vstr->len += len;
    return p;
}

char *vstr_null_terminated_str(vstr_t *vstr) {
    if (vstr->len == vstr->alloc) {
        resize(vstr, xo_size_add(vstr->alloc, 1));
    }
    vstr->buf[vstr->len] = '\0';
    return vstr->buf;
}

void vstr_add_byte(vstr_t *vstr, byte b) {
    *vstr_add_len(vstr, 1) = (char)b;
}

void vstr_add_char(vstr_t *vstr, unichar c) {
    char *p;
    if (c < 0x80) {
        p = vstr_add_len(vstr, 1);
        p[0] = (char)c;
    } else if (c < 0x800) {
        p = vstr_add_len(vstr, 2);
        p[0] = (char)(0xC0 | (c >> 6));
        p[1] = (char)(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        p = vstr_add_len(vstr, 3);
        p[0] = (char)(0xE0 | (c >> 12));
        p[1] = (char)(0x80 | ((c >> 6) & 0x3F));
        p[2] = (char)(0x80 | (c & 0x3F));
    } else {
        p = vstr_add_len(vstr, 4);
        p[0] = (char)(0xF0 | ((c >> 18) & 0x07));
        p[1] = (char)(0x80 | ((c >> 12) & 0x3F));
        p[2] = (char)(0x80 | ((c >> 6) & 0x3F));
        p[3] = (char)(0x80 | (c & 0x3F));
    }
}

void vstr_add_str(vstr_t *vstr, const char *str) {
    vstr_add_strn(vstr, str, std::strlen(str));
}

void vstr_add_strn(vstr_t *vstr, const char *str, size_t len) {
    // [str] may point into our own buffer, which growing can move: remember its offset.
    bool inside = vstr->buf != nullptr && str >= vstr->buf && str < vstr->buf + vstr->alloc;
    size_t offset = inside ? (size_t)(str - vstr->buf) : 0;
    char *dest = vstr_add_len(vstr, len);
    if (inside) {
        str = vstr->buf + offset;
    }
    std::memmove(dest, str, len);
}

void vstr_ins_byte(vstr_t *vstr, size_t byte_pos, byte b) {
    if (byte_pos > vstr->len) {
        byte_pos = vstr->len;
    }
    vstr_ensure_extra(vstr, 1);
    std::memmove(vstr->buf + byte_pos + 1, vstr->buf + byte_pos, vstr->len - byte_pos);
    vstr->buf[byte_pos] = (char)b;
    vstr->len += 1;
}

void vstr_ins_char(vstr_t *vstr, size_t char_pos, unichar chr) {
    vstr_ins_byte(vstr, char_pos, (byte)chr);
}

void vstr_cut_tail_bytes(vstr_t *vstr, size_t bytes_to_cut) {
    vstr->len = bytes_to_cut >= vstr->len ? 0 : vstr->len - bytes_to_cut;
}

void vstr_cut_out_bytes(vstr_t *vstr, size_t byte_pos, size_t bytes_to_cut) {
    if (byte_pos >= vstr->len) {
        return;
    }
    if (bytes_to_cut < vstr->len - byte_pos) {
        std::memmove(vstr->buf + byte_pos, vstr->buf + byte_pos + bytes_to_cut,
                     vstr->len - byte_pos - bytes_to_cut);
        vstr->len -= bytes_to_cut;
    } else {
        vstr->len = byte_pos;
    }
}

void vstr_printf(vstr_t *vstr, const char *fmt, ...) {
    xo_print_t print = {vstr, vstr_print_strn};
    va_list ap;
    va_start(ap, fmt);
    xo_vprintf(&print, fmt, ap);
    va_end(ap);
}
