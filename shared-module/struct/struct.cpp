// The struct format walk: byte order and alignment mode, repeat counts, sizes, packing and
// unpacking through the element conversions of py/binary.h.
#include "shared-module/struct/struct.h"

#include <cstring>

#include "py/argcheck.h"
#include "py/binary.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/runtime.h"
#include "supervisor/shared/translate/translate.h"

namespace {

// A format being read: the text and the next position in it.
struct fmt_reader {
    const byte *p;
    const byte *end;
};

}  // namespace

[[noreturn]] static void raise_too_large() {
    xo_raise_msg(&xo_type_OverflowError, XO_ERROR_TEXT("struct format too large"));
}

static size_t checked_add(size_t a, size_t b) {
    size_t r;
    if (__builtin_add_overflow(a, b, &r)) {
        raise_too_large();
    }
    return r;
}

static size_t checked_mul(size_t a, size_t b) {
    size_t r;
    if (__builtin_mul_overflow(a, b, &r)) {
        raise_too_large();
    }
    return r;
}

static fmt_reader open_format(xo_obj_t fmt_in) {
    size_t len;
    const byte *data = xo_obj_str_get_data(fmt_in, &len);
    return {data, data + len};
}

// The mode of the format's optional first character: '@' native, '<' little-endian, '>'
// big-endian ('!' too), '=' (which only 's' follows); native when there is none.
static char read_mode(fmt_reader *f) {
    if (f->p == f->end) {
        return '@';
    }
    char c = (char)*f->p;
    if (c != '@' && c != '<' && c != '>' && c != '!' && c != '=') {
        return '@';
    }
    f->p++;
    return c == '!' ? '>' : c;
}

// The next item's repeat count (1 when none is written) and code. A count must be a small
// integer; a count with no code after it is an unknown code.
static char read_item(fmt_reader *f, size_t *count) {
    size_t n = 1;
    if (*f->p >= '0' && *f->p <= '9') {
        n = 0;
        while (f->p < f->end && *f->p >= '0' && *f->p <= '9') {
            n = checked_add(checked_mul(n, 10), *f->p++ - '0');
            if (n > (size_t)XO_SMALL_INT_MAX) {
                raise_too_large();
            }
        }
        if (f->p == f->end) {
            xo_raise_ValueError(XO_ERROR_TEXT("bad typecode"));
        }
    }
    *count = n;
    return (char)*f->p++;
}

// The size and alignment of a code other than s in [mode]; the bytearray code is no struct
// code.
static size_t code_size(char mode, char code, size_t *align) {
    if (code == XO_BYTEARRAY_TYPECODE) {
        xo_raise_ValueError(XO_ERROR_TEXT("bad typecode"));
    }
    return xo_binary_get_size(mode, code, align);
}

size_t shared_modules_struct_calcsize(xo_obj_t fmt_in) {
    fmt_reader f = open_format(fmt_in);
    char mode = read_mode(&f);
    size_t size = 0;
    while (f.p < f.end) {
        size_t count;
        char code = read_item(&f, &count);
        if (code == 's') {
            size = checked_add(size, count);
            continue;
        }
        size_t align;
        size_t item = code_size(mode, code, &align);
        if (count > 0) {
            size = checked_add(size, align - 1) & ~(align - 1);
            size = checked_add(size, checked_mul(count, item));
        }
    }
    return size;
}

// Copies the bytes of [value] (any readable buffer) into the [n] bytes at [p], zero-filled.
static void pack_bytes(byte *p, size_t n, xo_obj_t value) {
    xo_buffer_info_t info;
    xo_get_buffer_raise(value, &info, XO_BUF_READ);
    size_t take = info.len < n ? info.len : n;
    std::memcpy(p, info.buf, take);
    std::memset(p + take, 0, n - take);
}

void shared_modules_struct_pack_into(xo_obj_t fmt_in, byte *start, byte *end, size_t n_args,
                                     const xo_obj_t *args) {
    size_t size = shared_modules_struct_calcsize(fmt_in);
    if (size > (size_t)(end - start)) {
        xo_raise_RuntimeError(XO_ERROR_TEXT("Buffer too small"));
    }
    fmt_reader f = open_format(fmt_in);
    char mode = read_mode(&f);
    byte *p = start;
    size_t i = 0;
    while (f.p < f.end) {
        size_t count;
        char code = read_item(&f, &count);
        if (code == 's') {
            if (i < n_args) {
                pack_bytes(p, count, args[i]);
            }
            p += count;
            i++;
        } else if (code == 'x') {
            std::memset(p, 0, count);
            p += count;
        } else {
            for (size_t k = 0; k < count; k++, i++) {
                if (i < n_args) {
                    xo_binary_set_val(mode, code, args[i], start, &p);
                }
            }
        }
    }
    // Checked last, as the values before are already written.
    xo_arg_validate_length(n_args, i, XO_QSTR_values);
}

// The number of values [fmt_in] reads: one per s item, none for x, the count otherwise.
static size_t count_values(xo_obj_t fmt_in) {
    fmt_reader f = open_format(fmt_in);
    read_mode(&f);
    size_t n = 0;
    while (f.p < f.end) {
        size_t count;
        char code = read_item(&f, &count);
        n = checked_add(n, code == 's' ? 1 : code == 'x' ? 0 : count);
    }
    return n;
}

xo_obj_t shared_modules_struct_unpack_from(xo_obj_t fmt_in, byte *start, byte *end, bool exact_size) {
    size_t n = count_values(fmt_in);
    size_t size = shared_modules_struct_calcsize(fmt_in);
    size_t avail = (size_t)(end - start);
    if (exact_size && avail != size) {
        xo_raise_RuntimeError(XO_ERROR_TEXT("buffer size must match format"));
    }
    if (size > avail) {
        xo_raise_RuntimeError(XO_ERROR_TEXT("buffer too small"));
    }
    xo_obj_tuple_t *res = (xo_obj_tuple_t *)xo_obj_new_tuple(n, nullptr);
    fmt_reader f = open_format(fmt_in);
    char mode = read_mode(&f);
    byte *p = start;
    size_t i = 0;
    while (f.p < f.end) {
        size_t count;
        char code = read_item(&f, &count);
        if (code == 's') {
            res->items[i++] = xo_obj_new_bytes(p, count);
            p += count;
        } else if (code == 'x') {
            p += count;
        } else {
            for (size_t k = 0; k < count; k++) {
                res->items[i++] = xo_binary_get_val(mode, code, start, &p);
            }
        }
    }
    return res;
}
