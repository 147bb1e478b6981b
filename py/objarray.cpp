// array.array, bytearray and memoryview: creation, growth, subscription and slice stores,
// operators, iteration, the buffer slot, printing and memoryview.cast.
#include "py/objarray.h"

#include <cstring>

#include "py/argcheck.h"
#include "py/binary.h"
#include "py/gc.h"
#include "py/objdict.h"
#include "py/objslice.h"
#include "py/objstr.h"
#include "py/runtime.h"
#include "py/sequence.h"
#include "supervisor/shared/translate/translate.h"

static xo_obj_t array_subscr(xo_obj_t self_in, xo_obj_t index, xo_obj_t value);

// ---- Record helpers -------------------------------------------------------------------------

static bool is_view(xo_const_obj_t o) {
    return xo_obj_type_is(o, &xo_type_memoryview);
}

// The element code without a view's write bit.
static char code_of(const xo_obj_array_t *o) {
    return (char)(o->typecode & 0x7F);
}

static size_t item_size(const xo_obj_array_t *o) {
    return xo_binary_get_size('@', code_of(o), nullptr);
}

// The offset of the first element in elements: a view's offset, 0 for arrays.
static size_t offset_of(const xo_obj_array_t *o) {
    return is_view(o) ? o->free : 0;
}

// The first element (after a view's offset).
static byte *first_item(const xo_obj_array_t *o) {
    return (byte *)o->items + offset_of(o) * item_size(o);
}

// Whether [o] is an array, bytearray or view (its subscr slot is the array one).
static bool is_array_like(xo_const_obj_t o) {
    if (!xo_obj_is_obj(o) || o == XO_OBJ_NULL) {
        return false;
    }
    const xo_obj_type_t *type = xo_obj_get_type(o);
    return xo_type_has_slot(type, subscr) && xo_type_get_slot(type, subscr) == array_subscr;
}

[[noreturn]] static void bad_typecode() {
    xo_raise_ValueError(XO_ERROR_TEXT("bad typecode"));
}

[[noreturn]] static void raise_offset_too_large() {
    xo_raise_msg(&xo_type_OverflowError, XO_ERROR_TEXT("memoryview offset too large"));
}

[[noreturn]] static void raise_incompatible() {
    xo_raise_ValueError(XO_ERROR_TEXT("lhs and rhs should be compatible"));
}

// ---- Creation -------------------------------------------------------------------------------

// A new array (a bytearray for the bytearray code) of [n] zero elements of [typecode].
static xo_obj_array_t *array_new(char typecode, size_t n) {
    if (typecode == 'x') {
        bad_typecode();
    }
    size_t size = xo_binary_get_size('@', typecode, nullptr);
    void *items = m_malloc_without_collect(xo_size_mul(n, size));
    xo_obj_array_t *o = xo_obj_malloc(xo_obj_array_t, typecode == XO_BYTEARRAY_TYPECODE ? &xo_type_bytearray
                                                                                        : &xo_type_array);
    o->typecode = (byte)typecode;
    o->free = 0;
    o->len = n;
    o->items = items;
    return o;
}

xo_obj_t xo_obj_new_bytearray(size_t n, const void *items) {
    xo_obj_array_t *o = array_new(XO_BYTEARRAY_TYPECODE, n);
    std::memcpy(o->items, items, n);
    return o;
}

xo_obj_t xo_obj_new_bytearray_of_zeros(size_t n) {
    return array_new(XO_BYTEARRAY_TYPECODE, n);
}

xo_obj_t xo_obj_new_bytearray_by_ref(size_t n, void *items) {
    xo_obj_array_t *o = xo_obj_malloc(xo_obj_array_t, &xo_type_bytearray);
    o->typecode = XO_BYTEARRAY_TYPECODE;
    o->free = 0;
    o->len = n;
    o->items = items;
    return o;
}

// A view of [n] elements of [typecode] (with its write bit) at element [offset] of [items].
static xo_obj_array_t *new_view(byte typecode, size_t n, void *items, size_t offset) {
    if (offset > XO_MEMVIEW_OFFSET_MAX) {
        raise_offset_too_large();
    }
    xo_obj_array_t *v = xo_obj_malloc(xo_obj_array_t, &xo_type_memoryview);
    v->typecode = typecode;
    v->free = offset;
    v->len = n;
    v->items = items;
    return v;
}

xo_obj_t xo_obj_new_memoryview(char typecode, size_t n, void *items) {
    return new_view((byte)typecode, n, items, 0);
}

// ---- Storage --------------------------------------------------------------------------------

// The size of the heap block that starts at [p], 0 when [p] is not the start of one (the
// storage of a bytearray made by reference).
static size_t own_block_bytes(void *p) {
    return gc_ptr_on_heap(p) ? gc_nbytes(p) : 0;
}

// Gives [o] storage for exactly [new_elems] elements, keeping the first [keep_elems]; the
// rest is zero. The old block is never freed or shrunk (a view may still point at it):
// growth happens in place when the heap allows it, anything else gets a new block and
// leaves the old one to the collector. Raises MemoryError with [o] unchanged.
static void resize_storage(xo_obj_array_t *o, size_t keep_elems, size_t new_elems) {
    size_t size = item_size(o);
    size_t keep = keep_elems * size;
    size_t new_bytes = xo_size_mul(new_elems, size);
    size_t old_bytes = (o->len + o->free) * size;
    size_t block = own_block_bytes(o->items);
    void *items = nullptr;
    if (new_bytes > old_bytes && new_bytes <= block) {
        items = o->items;  // the block's rounding already holds the new size
    } else if (new_bytes > old_bytes && block > 0) {
        items = m_realloc_maybe(o->items, new_bytes, false);
    }
    if (items == nullptr) {
        items = m_malloc_without_collect(new_bytes);
        std::memcpy(items, o->items, keep < new_bytes ? keep : new_bytes);
    }
    if (new_bytes > keep) {
        std::memset((byte *)items + keep, 0, new_bytes - keep);
    }
    o->items = items;
}

// Makes room for [n] more elements behind len: when fewer are spare, the storage becomes
// exactly len + n elements. Returns the spare count to leave once the n are used.
static size_t reserve(xo_obj_array_t *o, size_t n) {
    if (o->free >= n) {
        return o->free - n;
    }
    resize_storage(o, o->len, xo_size_add(o->len, n));
    return 0;
}

// Records [n] vacated element slots as spare (the 24-bit count saturates; slots beyond it
// are simply not reused).
static void add_spare(xo_obj_array_t *o, size_t n) {
    size_t spare = o->free + n;
    o->free = spare > XO_MEMVIEW_OFFSET_MAX ? XO_MEMVIEW_OFFSET_MAX : spare;
}

// The receiver of append and extend, which must be an array or a bytearray.
static xo_obj_array_t *growable(xo_obj_t self_in) {
    if (!xo_obj_type_is(self_in, &xo_type_array) && !xo_obj_type_is(self_in, &xo_type_bytearray)) {
        xo_raise_TypeError_varg(XO_ERROR_TEXT("%q must be of type %q, not %q"), (qstr)XO_QSTR_self,
                                (qstr)XO_QSTR_array, (qstr)xo_obj_get_type(self_in)->name);
    }
    return (xo_obj_array_t *)self_in;
}

static xo_obj_t array_append(xo_obj_t self_in, xo_obj_t arg) {
    xo_obj_array_t *self = growable(self_in);
    if (self->free == 0) {
        resize_storage(self, self->len, xo_size_add(self->len, 8));
        self->free = 8;
    }
    xo_binary_set_val_array(code_of(self), self->items, self->len, arg);
    self->len++;
    self->free--;
    return xo_const_none;
}

static xo_obj_t array_extend(xo_obj_t self_in, xo_obj_t arg) {
    xo_obj_array_t *self = growable(self_in);
    xo_buffer_info_t info;
    if (!xo_get_buffer(arg, &info, XO_BUF_READ)) {
        xo_obj_iter_buf_t buf;
        xo_obj_t it = xo_getiter(arg, &buf);
        xo_obj_t item;
        while ((item = xo_iternext(it)) != XO_OBJ_STOP_ITERATION) {
            array_append(self, item);
        }
        return xo_const_none;
    }
    size_t size = item_size(self);
    size_t n = info.len / size;
    // The source may be the receiver's own storage: a moved block stays valid and unchanged,
    // and one grown in place keeps its address, so info.buf can be read after the resize.
    size_t spare = reserve(self, n);
    std::memmove((byte *)self->items + self->len * size, info.buf, n * size);
    self->len += n;
    self->free = spare;
    return xo_const_none;
}

XO_DEFINE_CONST_FUN_OBJ_2(xo_obj_array_append_obj, array_append);
XO_DEFINE_CONST_FUN_OBJ_2(xo_obj_array_extend_obj, array_extend);

// ---- Construction ---------------------------------------------------------------------------

// An array of [typecode] from [init]: raw bytes from a buffer (for the bytearray code, or
// from exactly bytes or bytearray), otherwise the items of an iterable.
static xo_obj_t array_construct(char typecode, xo_obj_t init) {
    xo_buffer_info_t info;
    bool raw = typecode == XO_BYTEARRAY_TYPECODE || xo_obj_type_is(init, &xo_type_bytes) ||
               xo_obj_type_is(init, &xo_type_bytearray);
    if (raw && xo_get_buffer(init, &info, XO_BUF_READ)) {
        size_t size = xo_binary_get_size('@', typecode, nullptr);
        if (info.len % size != 0) {
            xo_raise_ValueError(XO_ERROR_TEXT("bytes length not a multiple of item size"));
        }
        xo_obj_array_t *o = array_new(typecode, info.len / size);
        std::memcpy(o->items, info.buf, info.len);
        return o;
    }
    xo_obj_t len_in = xo_obj_len_maybe(init);
    size_t n = len_in == XO_OBJ_NULL ? 0 : (size_t)xo_obj_small_int_value(len_in);
    xo_obj_array_t *o = array_new(typecode, n);
    xo_obj_iter_buf_t buf;
    xo_obj_t it = xo_getiter(init, &buf);
    xo_obj_t item;
    for (size_t i = 0; (item = xo_iternext(it)) != XO_OBJ_STOP_ITERATION; i++) {
        if (i < n) {
            xo_binary_set_val_array(code_of(o), o->items, i, item);
        } else {
            array_append(o, item);
        }
    }
    return o;
}

static xo_obj_t array_make_new(const xo_obj_type_t *type, size_t n_args, size_t n_kw,
                               const xo_obj_t *args) {
    (void)type;
    xo_arg_check_num_sig(n_args, n_kw, XO_OBJ_FUN_MAKE_SIG(1, 2, false));
    if (!xo_obj_is_str(args[0])) {
        xo_obj_str_bad_implicit_conversion(args[0]);
    }
    size_t len;
    const byte *code = xo_obj_str_get_data_no_check(args[0], &len);
    char typecode = len == 0 ? 0 : (char)code[0];
    if (n_args == 1) {
        return array_new(typecode, 0);
    }
    return array_construct(typecode, args[1]);
}

static xo_obj_t bytearray_make_new(const xo_obj_type_t *type, size_t n_args, size_t n_kw,
                                   const xo_obj_t *args) {
    (void)type;
    xo_arg_check_num_sig(n_args, n_kw, XO_OBJ_FUN_MAKE_SIG(0, 3, false));
    if (n_args == 0) {
        return array_new(XO_BYTEARRAY_TYPECODE, 0);
    }
    xo_obj_t src = args[0];
    if (xo_obj_is_int(src)) {
        if (n_args > 1) {
            xo_raise_TypeError(XO_ERROR_TEXT("wrong number of arguments"));
        }
        // A negative or huge count is a request that can never be met.
        xo_int_t n = xo_obj_is_small_int(src) ? xo_obj_small_int_value(src) : -1;
        if (n < 0) {
            m_malloc_fail(SIZE_MAX);
        }
        return array_new(XO_BYTEARRAY_TYPECODE, (size_t)n);
    }
    if (xo_obj_is_str(src)) {
        if (n_args == 1) {
            xo_raise_TypeError(XO_ERROR_TEXT("string argument without an encoding"));
        }
        size_t len;
        const byte *data = xo_obj_str_get_data_no_check(src, &len);
        return xo_obj_new_bytearray(len, data);
    }
    return array_construct(XO_BYTEARRAY_TYPECODE, src);
}

static xo_obj_t memoryview_make_new(const xo_obj_type_t *type, size_t n_args, size_t n_kw,
                                    const xo_obj_t *args) {
    (void)type;
    xo_arg_check_num_sig(n_args, n_kw, XO_OBJ_FUN_MAKE_SIG(1, 1, false));
    xo_buffer_info_t info;
    xo_get_buffer_raise(args[0], &info, XO_BUF_READ);
    xo_buffer_info_t rw;
    byte writable = xo_get_buffer(args[0], &rw, XO_BUF_RW) ? XO_MEMVIEW_WRITABLE : 0;
    size_t size = xo_binary_get_size('@', (char)info.typecode, nullptr);
    if (is_view(args[0])) {
        // Keep the start of the storage, so that the view keeps its block alive.
        const xo_obj_array_t *src = (const xo_obj_array_t *)args[0];
        return new_view((byte)(code_of(src) | writable), src->len, src->items, src->free);
    }
    return new_view((byte)(info.typecode | writable), info.len / size, info.buf, 0);
}

// ---- Subscription ---------------------------------------------------------------------------

// The source of a slice store: [*data], [*n] elements of [*size] bytes.
static void slice_source(xo_obj_t value, const byte **data, size_t *n, size_t *size) {
    if (is_array_like(value)) {
        const xo_obj_array_t *src = (const xo_obj_array_t *)value;
        *data = first_item(src);
        *n = src->len;
        *size = item_size(src);
    } else if (xo_obj_type_is(value, &xo_type_bytes)) {
        *data = xo_obj_str_get_data_no_check(value, n);
        *size = 1;
    } else {
        xo_raise_NotImplementedError(XO_ERROR_TEXT("array/bytes required on right side"));
    }
}

// Whether the [nbytes] at [p] overlap the storage block of [o].
static bool overlaps_storage(const xo_obj_array_t *o, const byte *p, size_t nbytes) {
    const byte *start = (const byte *)o->items;
    const byte *end = start + (o->len + o->free) * item_size(o);
    return p < end && p + nbytes > start;
}

// Replaces elements [start, stop) of the array or bytearray [o] by the [n] elements at
// [src], moving the tail.
static void store_into_array(xo_obj_array_t *o, size_t start, size_t stop, const byte *src, size_t n) {
    size_t size = item_size(o);
    if (overlaps_storage(o, src, n * size)) {
        // The tail move would overwrite a source that lies in the receiver itself.
        byte *copy = (byte *)m_malloc_without_collect(n * size);
        std::memcpy(copy, src, n * size);
        src = copy;
    }
    size_t removed = stop - start;
    size_t tail = (o->len - stop) * size;
    if (n > removed) {
        size_t adj = n - removed;
        size_t spare = reserve(o, adj);
        byte *items = (byte *)o->items;
        std::memmove(items + (stop + adj) * size, items + stop * size, tail);
        std::memcpy(items + start * size, src, n * size);
        o->len += adj;
        o->free = spare;
        return;
    }
    size_t adj = removed - n;
    byte *items = (byte *)o->items;
    std::memcpy(items + start * size, src, n * size);
    std::memmove(items + (start + n) * size, items + stop * size, tail);
    std::memset(items + (o->len - adj) * size, 0, adj * size);  // spare slots hold zero
    o->len -= adj;
    add_spare(o, adj);
}

static xo_obj_t store_slice(xo_obj_array_t *o, size_t start, size_t stop, xo_obj_t value) {
    const byte *src;
    size_t n, src_size;
    slice_source(value, &src, &n, &src_size);
    size_t size = item_size(o);
    if (src_size != size) {
        raise_incompatible();
    }
    if (!is_view(o)) {
        store_into_array(o, start, stop, src, n);
        return xo_const_none;
    }
    if (!(o->typecode & XO_MEMVIEW_WRITABLE)) {
        return XO_OBJ_NULL;
    }
    if (n != stop - start) {
        raise_incompatible();
    }
    std::memmove(first_item(o) + start * size, src, n * size);
    return xo_const_none;
}

static xo_obj_t load_slice(xo_obj_array_t *o, size_t start, size_t stop) {
    if (is_view(o)) {
        size_t offset = o->free + start;
        if (start > XO_MEMVIEW_OFFSET_MAX || offset > XO_MEMVIEW_OFFSET_MAX) {
            raise_offset_too_large();
        }
        return new_view(o->typecode, stop - start, o->items, offset);
    }
    xo_obj_array_t *res = array_new(code_of(o), stop - start);
    size_t size = item_size(o);
    std::memcpy(res->items, (byte *)o->items + start * size, (stop - start) * size);
    return res;
}

static xo_obj_t subscr_slice(xo_obj_array_t *o, xo_obj_t slice, xo_obj_t value) {
    xo_bound_slice_t bound;
    if (!xo_seq_get_fast_slice_indexes(o->len, slice, &bound)) {
        xo_raise_NotImplementedError(XO_ERROR_TEXT("only slices with step=1 (aka None) are supported"));
    }
    // Converting the bounds may have run program code that changed the length.
    size_t stop = (size_t)bound.stop > o->len ? o->len : (size_t)bound.stop;
    size_t start = (size_t)bound.start > stop ? stop : (size_t)bound.start;
    if (value == XO_OBJ_SENTINEL) {
        return load_slice(o, start, stop);
    }
    return store_slice(o, start, stop, value);
}

static xo_obj_t array_subscr(xo_obj_t self_in, xo_obj_t index, xo_obj_t value) {
    xo_obj_array_t *o = (xo_obj_array_t *)self_in;
    if (value == XO_OBJ_NULL) {
        return XO_OBJ_NULL;  // deletion is not supported
    }
    if (xo_obj_is_slice(index)) {
        return subscr_slice(o, index, value);
    }
    size_t pos = xo_get_index(xo_obj_get_type(o), o->len, index, false) + offset_of(o);
    if (value == XO_OBJ_SENTINEL) {
        return xo_binary_get_val_array(code_of(o), o->items, pos);
    }
    if (is_view(o) && !(o->typecode & XO_MEMVIEW_WRITABLE)) {
        return XO_OBJ_NULL;
    }
    xo_binary_set_val_array(code_of(o), o->items, pos, value);
    return xo_const_none;
}

// ---- Operators ------------------------------------------------------------------------------

static xo_obj_t array_unary_op(xo_unary_op_t op, xo_obj_t o_in) {
    xo_obj_array_t *o = (xo_obj_array_t *)o_in;
    switch (op) {
        case XO_UNARY_OP_BOOL:
            return xo_obj_new_bool(o->len != 0);
        case XO_UNARY_OP_LEN:
            return xo_obj_new_small_int((xo_int_t)o->len);
        default:
            return XO_OBJ_NULL;
    }
}

static int array_get_buffer(xo_obj_t o_in, xo_buffer_info_t *bufinfo, unsigned flags) {
    xo_obj_array_t *o = (xo_obj_array_t *)o_in;
    if (is_view(o) && (flags & XO_BUF_WRITE) && !(o->typecode & XO_MEMVIEW_WRITABLE)) {
        return 1;
    }
    bufinfo->buf = first_item(o);
    bufinfo->len = o->len * item_size(o);
    bufinfo->typecode = code_of(o);
    return 0;
}

// The signed letter of a buffer code for comparisons; [*is_unsigned] is set for the
// bytearray code and upper-case codes.
static int compare_code(int code, bool *is_unsigned) {
    if (code == XO_BYTEARRAY_TYPECODE) {
        *is_unsigned = true;
        return 'b';
    }
    if (code >= 'A' && code <= 'Z') {
        *is_unsigned = true;
        return code - 'A' + 'a';
    }
    return code;
}

static xo_obj_t compare(xo_binary_op_t op, xo_obj_t lhs, xo_obj_t rhs) {
    xo_buffer_info_t l, r;
    array_get_buffer(lhs, &l, XO_BUF_READ);
    if (!xo_get_buffer(rhs, &r, XO_BUF_READ)) {
        return xo_const_false;
    }
    bool is_unsigned = false;
    int lcode = compare_code(l.typecode, &is_unsigned);
    int rcode = compare_code(r.typecode, &is_unsigned);
    if (lcode != rcode || xo_binary_is_float_code((char)lcode) || (op != XO_BINARY_OP_EQUAL && !is_unsigned)) {
        xo_raise_NotImplementedError(nullptr);
    }
    return xo_obj_new_bool(xo_seq_cmp_bytes(op, (const byte *)l.buf, l.len, (const byte *)r.buf, r.len));
}

static xo_obj_t contains(xo_obj_t container, xo_obj_t x) {
    xo_buffer_info_t needle;
    if (xo_get_buffer(x, &needle, XO_BUF_READ)) {
        if (!xo_obj_type_is(container, &xo_type_bytearray)) {
            return xo_const_false;
        }
        const xo_obj_array_t *o = (const xo_obj_array_t *)container;
        return xo_obj_new_bool(needle.len == 0 || xo_find_subbytes((const byte *)o->items, o->len,
                                                                  (const byte *)needle.buf, needle.len, 1) != nullptr);
    }
    if (xo_obj_is_int(x) || xo_obj_is_float(x)) {
        xo_raise_NotImplementedError(nullptr);
    }
    return xo_const_false;
}

static xo_obj_t concat(xo_obj_array_t *lhs, xo_obj_t rhs) {
    xo_buffer_info_t r;
    xo_get_buffer_raise(rhs, &r, XO_BUF_READ);
    size_t size = item_size(lhs);
    size_t rn = r.len / size;
    xo_obj_array_t *res = array_new(code_of(lhs), xo_size_add(lhs->len, rn));
    std::memcpy(res->items, first_item(lhs), lhs->len * size);
    std::memcpy((byte *)res->items + lhs->len * size, r.buf, rn * size);
    return res;
}

// The repeat count of a multiplication; a negative or huge one is an allocation failure.
static size_t repeat_count(xo_obj_t rhs) {
    xo_int_t n = xo_obj_is_small_int(rhs) ? xo_obj_small_int_value(rhs) : -1;
    if (n < 0) {
        m_malloc_fail(SIZE_MAX);
    }
    return (size_t)n;
}

// Fills [count] copies of the first [nbytes] at [dest] from the first copy.
static void repeat_fill(byte *dest, size_t nbytes, size_t count) {
    for (size_t i = 1; i < count; i++) {
        std::memcpy(dest + i * nbytes, dest, nbytes);
    }
}

static xo_obj_t repeat(xo_obj_array_t *lhs, size_t count) {
    size_t size = item_size(lhs);
    size_t nbytes = lhs->len * size;
    xo_size_mul(nbytes, count);  // the result's size must fit a word
    xo_obj_array_t *res = array_new(code_of(lhs), xo_size_mul(lhs->len, count));
    if (count > 0) {
        std::memcpy(res->items, first_item(lhs), nbytes);
        repeat_fill((byte *)res->items, nbytes, count);
    }
    return res;
}

static xo_obj_t repeat_in_place(xo_obj_array_t *self, size_t count) {
    size_t size = item_size(self);
    size_t nbytes = self->len * size;
    size_t new_len = xo_size_mul(self->len, count);
    xo_size_mul(new_len, size);
    resize_storage(self, count == 0 ? 0 : self->len, new_len);
    repeat_fill((byte *)self->items, nbytes, count);
    self->len = new_len;
    self->free = 0;
    return self;
}

static xo_obj_t array_binary_op(xo_binary_op_t op, xo_obj_t lhs_in, xo_obj_t rhs) {
    xo_obj_array_t *lhs = (xo_obj_array_t *)lhs_in;
    switch (op) {
        case XO_BINARY_OP_ADD:
            return is_view(lhs) ? XO_OBJ_NULL : concat(lhs, rhs);
        case XO_BINARY_OP_INPLACE_ADD:
            if (is_view(lhs)) {
                return XO_OBJ_NULL;
            }
            array_extend(lhs, rhs);
            return lhs;
        case XO_BINARY_OP_MULTIPLY:
            return xo_obj_is_int(rhs) ? repeat(lhs, repeat_count(rhs)) : XO_OBJ_NULL;
        case XO_BINARY_OP_INPLACE_MULTIPLY:
            if (is_view(lhs) || !xo_obj_is_int(rhs)) {
                return XO_OBJ_NULL;
            }
            return repeat_in_place(lhs, repeat_count(rhs));
        case XO_BINARY_OP_CONTAINS:
            return contains(lhs, rhs);
        case XO_BINARY_OP_LESS:
        case XO_BINARY_OP_MORE:
        case XO_BINARY_OP_EQUAL:
        case XO_BINARY_OP_LESS_EQUAL:
        case XO_BINARY_OP_MORE_EQUAL:
            return compare(op, lhs, rhs);
        default:
            return XO_OBJ_NULL;
    }
}

// ---- Printing -------------------------------------------------------------------------------

static void array_print(const xo_print_t *print, xo_obj_t o_in, xo_print_kind_t kind) {
    (void)kind;
    xo_obj_array_t *o = (xo_obj_array_t *)o_in;
    if (code_of(o) == XO_BYTEARRAY_TYPECODE) {
        xo_print_str(print, "bytearray(b");
        xo_str_print_quoted(print, (const byte *)o->items, o->len, true);
        xo_print_str(print, ")");
        return;
    }
    xo_printf(print, "array('%c'", code_of(o));
    if (o->len > 0) {
        xo_print_str(print, ", [");
        for (size_t i = 0; i < o->len; i++) {
            if (i > 0) {
                xo_print_str(print, ", ");
            }
            xo_obj_print_helper(print, xo_binary_get_val_array(code_of(o), o->items, i), PRINT_REPR);
        }
        xo_print_str(print, "]");
    }
    xo_print_str(print, ")");
}

// ---- Iteration ------------------------------------------------------------------------------

// An iterator over an array, bytearray or view, built in the caller's iteration buffer. It
// asks the array's current length at each step, so elements appended meanwhile are reached.
typedef struct _xo_obj_array_it_t {
    xo_obj_base_t base;
    xo_obj_array_t *array;
    size_t offset;
    size_t cur;
} xo_obj_array_it_t;

static_assert(sizeof(xo_obj_array_it_t) <= sizeof(xo_obj_iter_buf_t), "fits an iteration buffer");

static xo_obj_t array_it_iternext(xo_obj_t self_in) {
    xo_obj_array_it_t *it = (xo_obj_array_it_t *)self_in;
    if (it->cur >= it->array->len) {
        return XO_OBJ_STOP_ITERATION;
    }
    return xo_binary_get_val_array(code_of(it->array), it->array->items, it->offset + it->cur++);
}

XO_DEFINE_CONST_OBJ_TYPE(array_it_type, XO_QSTR_iterator, XO_TYPE_FLAG_ITER_NEXT,
                         iternext, array_it_iternext);

static xo_obj_t array_iterator_new(xo_obj_t array_in, xo_obj_iter_buf_t *iter_buf) {
    xo_obj_array_it_t *it = iter_buf != nullptr ? (xo_obj_array_it_t *)iter_buf
                                                : xo_obj_malloc(xo_obj_array_it_t, &array_it_type);
    it->base.type = &array_it_type;
    it->array = (xo_obj_array_t *)array_in;
    it->offset = offset_of(it->array);
    it->cur = 0;
    return it;
}

// ---- memoryview.cast ------------------------------------------------------------------------

static xo_obj_t memoryview_cast(xo_obj_t self_in, xo_obj_t typecode_in) {
    xo_obj_array_t *self = (xo_obj_array_t *)self_in;
    size_t len;
    const byte *code = xo_obj_str_get_data(typecode_in, &len);
    char typecode = len == 0 ? 0 : (char)code[0];
    if (typecode == 'x') {
        bad_typecode();
    }
    size_t new_size = xo_binary_get_size('@', typecode, nullptr);
    size_t old_size = item_size(self);
    size_t nbytes = self->len * old_size;
    if (nbytes % new_size != 0) {
        xo_raise_TypeError(XO_ERROR_TEXT("memoryview: length is not a multiple of itemsize"));
    }
    // The offset counts whole elements of the new size, so it must fall on one.
    size_t byte_offset = (size_t)self->free * old_size;
    if (byte_offset % new_size != 0) {
        xo_raise_ValueError(XO_ERROR_TEXT("memoryview: offset is not a multiple of itemsize"));
    }
    byte writable = self->typecode & XO_MEMVIEW_WRITABLE;
    return new_view((byte)(typecode | writable), nbytes / new_size, self->items, byte_offset / new_size);
}

static XO_DEFINE_CONST_FUN_OBJ_2(memoryview_cast_obj, memoryview_cast);

// ---- Type records ---------------------------------------------------------------------------

// An array's table is the first two entries of the bytearray table: append and extend.
static const xo_obj_dict_t array_locals_dict = {
    {&xo_type_dict},
    {1, 1, 1, 2, 2, (xo_map_elem_t *)(xo_rom_map_elem_t *)xo_obj_array_locals_dict_table}};

static const xo_obj_dict_t bytearray_locals_dict = {
    {&xo_type_dict},
    {1, 1, 1, XO_OBJ_ARRAY_LOCALS_LEN, XO_OBJ_ARRAY_LOCALS_LEN,
     (xo_map_elem_t *)(xo_rom_map_elem_t *)xo_obj_array_locals_dict_table}};

static const xo_rom_map_elem_t memoryview_locals_dict_table[] = {
    {XO_ROM_QSTR(XO_QSTR_cast), XO_ROM_PTR(&memoryview_cast_obj)},
    {XO_ROM_QSTR(XO_QSTR_hex), XO_ROM_PTR(&xo_obj_bytes_hex_obj)},
};
static XO_DEFINE_CONST_DICT(memoryview_locals_dict, memoryview_locals_dict_table);

#define ARRAY_FLAGS (XO_TYPE_FLAG_EQ_ANY_TYPE | XO_TYPE_FLAG_STACK_SLICE)

XO_DEFINE_CONST_OBJ_TYPE(xo_type_array, XO_QSTR_array, ARRAY_FLAGS,
                         make_new, array_make_new,
                         print, array_print,
                         unary_op, array_unary_op,
                         binary_op, array_binary_op,
                         subscr, array_subscr,
                         getiter, array_iterator_new,
                         buffer, array_get_buffer,
                         locals_dict, &array_locals_dict);

XO_DEFINE_CONST_OBJ_TYPE(xo_type_bytearray, XO_QSTR_bytearray, ARRAY_FLAGS,
                         make_new, bytearray_make_new,
                         print, array_print,
                         unary_op, array_unary_op,
                         binary_op, array_binary_op,
                         subscr, array_subscr,
                         getiter, array_iterator_new,
                         buffer, array_get_buffer,
                         locals_dict, &bytearray_locals_dict);

XO_DEFINE_CONST_OBJ_TYPE(xo_type_memoryview, XO_QSTR_memoryview, ARRAY_FLAGS,
                         make_new, memoryview_make_new,
                         unary_op, array_unary_op,
                         binary_op, array_binary_op,
                         subscr, array_subscr,
                         getiter, array_iterator_new,
                         buffer, array_get_buffer,
                         locals_dict, &memoryview_locals_dict);

// ---- The array module -----------------------------------------------------------------------

static const xo_rom_map_elem_t array_module_globals_table[] = {
    {XO_ROM_QSTR(XO_QSTR___name__), XO_ROM_QSTR(XO_QSTR_array)},
    {XO_ROM_QSTR(XO_QSTR_array), XO_ROM_PTR(&xo_type_array)},
};
XO_DEFINE_CONST_DICT(xo_module_array_globals, array_module_globals_table);
