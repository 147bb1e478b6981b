// Small shared pieces of the language core: machine integer types, checked allocation-size
// arithmetic, the m_malloc family's declarations and the growable byte string vstr_t.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/xoconfig.h"

// A signed and an unsigned machine word: the width of a handle and of a pointer.
typedef intptr_t xo_int_t;
typedef uintptr_t xo_uint_t;
// The language's float: single precision everywhere.
typedef float xo_float_t;
// A Unicode code point.
typedef uint32_t unichar;
typedef unsigned char byte;

#define XO_ARRAY_SIZE(a) (sizeof(a) / sizeof((a)[0]))
// Rounds [n] up to a multiple of [a], a power of two.
#define XO_ALIGN_UP(n, a) (((n) + ((a) - 1)) & ~((a) - 1))

// ---- Heap allocation front-ends (implemented by the heap, py/gc.cpp) ----------------------
// All return zeroed memory. The raising forms raise MemoryError through m_malloc_fail; a
// request of 0 bytes gets a block of its own (null always means failure).

// Request flags of m_malloc_helper.
#define M_MALLOC_FLAG_RAISE (2)      // raise MemoryError instead of returning null
#define M_MALLOC_FLAG_SCAN (4)       // the collector scans the block's words for pointers
#define M_MALLOC_FLAG_FINALISER (8)  // the block has a finaliser

// Allocates [num_bytes] with [flags] (M_MALLOC_FLAG_...); null on failure unless RAISE.
void *m_malloc_helper(size_t num_bytes, uint8_t flags);
// Allocates [num_bytes] of scanned memory; raises MemoryError on failure.
void *m_malloc(size_t num_bytes);
// As m_malloc (the memory is zeroed either way).
void *m_malloc0(size_t num_bytes);
// Allocates [num_bytes] of scanned memory; null on failure.
void *m_malloc_maybe(size_t num_bytes);
// Allocates [num_bytes] that the collector never scans (text, pixels); raises on failure.
void *m_malloc_without_collect(size_t num_bytes);
// As m_malloc_without_collect, but null on failure.
void *m_malloc_maybe_without_collect(size_t num_bytes);
// Resizes [ptr] to [new_num_bytes], moving it when needed; raises MemoryError on failure
// (the old block stays valid). A null [ptr] allocates; a size of 0 shrinks it to one block.
void *m_realloc(void *ptr, size_t new_num_bytes);
// As m_realloc, but never raises: null on failure, with [ptr] intact; moves the block only
// when [allow_move].
void *m_realloc_maybe(void *ptr, size_t new_num_bytes, bool allow_move);
// Frees [ptr] (null is ignored).
void m_free(void *ptr);
// Raises MemoryError for a failed request of [num_bytes] ("heap is locked" when locked).
[[noreturn]] void m_malloc_fail(size_t num_bytes);

// ---- Checked size arithmetic --------------------------------------------------------------
// An allocation size computed from counts must never wrap: a wrapped size would allocate a
// small block (or none, for 0) and the caller would then write past it. A size that does not
// fit a machine word is reported as a failed request of the largest size, SIZE_MAX.

// Returns [a] + [b]; raises MemoryError when the sum does not fit a machine word.
static inline size_t xo_size_add(size_t a, size_t b) {
    size_t r;
    if (__builtin_add_overflow(a, b, &r)) {
        m_malloc_fail(SIZE_MAX);
    }
    return r;
}

// Returns [count] × [item_size]; raises MemoryError when the product does not fit.
static inline size_t xo_size_mul(size_t count, size_t item_size) {
    size_t r;
    if (__builtin_mul_overflow(count, item_size, &r)) {
        m_malloc_fail(SIZE_MAX);
    }
    return r;
}

// For the non-raising forms: [count] × [item_size], or SIZE_MAX when the product does not
// fit, a request that can never be met, so that they return null instead of raising.
static inline size_t xo_size_mul_maybe(size_t count, size_t item_size) {
    size_t r;
    return __builtin_mul_overflow(count, item_size, &r) ? SIZE_MAX : r;
}
static inline size_t xo_size_add_maybe(size_t a, size_t b) {
    size_t r;
    return __builtin_add_overflow(a, b, &r) ? SIZE_MAX : r;
}

// Typed forms. Counts are multiplied with overflow checks.
#define m_new(type, num) ((type *)(m_malloc(xo_size_mul((num), sizeof(type)))))
#define m_new0(type, num) ((type *)(m_malloc0(xo_size_mul((num), sizeof(type)))))
#define m_new_maybe(type, num) ((type *)(m_malloc_maybe(xo_size_mul_maybe((num), sizeof(type)))))
#define m_new_obj(type) ((type *)(m_malloc(sizeof(type))))
#define m_new_obj_maybe(type) ((type *)(m_malloc_maybe(sizeof(type))))
// A record [obj_type] followed by [var_num] items of [var_type].
#define m_new_obj_var(obj_type, var_type, var_num) \
    ((obj_type *)m_malloc(xo_size_add(sizeof(obj_type), xo_size_mul((var_num), sizeof(var_type)))))
#define m_new_obj_var_maybe(obj_type, var_type, var_num) \
    ((obj_type *)m_malloc_maybe(xo_size_add_maybe(sizeof(obj_type), xo_size_mul_maybe((var_num), sizeof(var_type)))))
#define m_renew(type, ptr, old_num, new_num) \
    ((type *)(m_realloc((ptr), xo_size_mul((new_num), sizeof(type)))))
#define m_renew_maybe(type, ptr, old_num, new_num, allow_move) \
    ((type *)(m_realloc_maybe((ptr), xo_size_mul_maybe((new_num), sizeof(type)), (allow_move))))
#define m_del(type, ptr, num) ((void)(num), m_free(ptr))
#define m_del_obj(type, ptr) (m_free(ptr))

// ---- String builder -----------------------------------------------------------------------
// A growable byte buffer. Invariant: len <= alloc, and buf holds alloc bytes (or is null
// after vstr_clear). The content is not zero-terminated unless vstr_null_terminated_str asks
// for it. A fixed builder works in caller-owned memory and raises RuntimeError (no message)
// instead of growing. All growth goes through m_realloc, so exhaustion raises MemoryError.
typedef struct _vstr_t {
    size_t alloc;    // capacity in bytes
    size_t len;      // bytes in use
    char *buf;       // the bytes
    bool fixed_buf;  // buf is caller-owned and may not grow
} vstr_t;

// A fixed builder over a stack array of [size] bytes named [vstr]_buf.
#define VSTR_FIXED(vstr, size) \
    char vstr##_buf[size];     \
    vstr_t vstr;               \
    vstr_init_fixed_buf(&vstr, size, vstr##_buf);

struct _xo_print_t;

// Empty builder with capacity max([alloc], 1) on the heap.
void vstr_init(vstr_t *vstr, size_t alloc);
// Builder of length [len] (content undefined) and capacity [len] + 1.
void vstr_init_len(vstr_t *vstr, size_t len);
// Builder over the caller's [buf] of [alloc] bytes; it can never grow.
void vstr_init_fixed_buf(vstr_t *vstr, size_t alloc, char *buf);
// vstr_init, and makes [print] a sink that appends to [vstr].
void vstr_init_print(vstr_t *vstr, size_t alloc, struct _xo_print_t *print);
// Frees the buffer (unless fixed) and sets buf to null.
void vstr_clear(vstr_t *vstr);
// A builder record allocated on the heap, with capacity [alloc].
vstr_t *vstr_new(size_t alloc);
// Frees the buffer (unless fixed) and the record itself (from vstr_new).
void vstr_free(vstr_t *vstr);

static inline void vstr_reset(vstr_t *vstr) { vstr->len = 0; }
static inline char *vstr_str(vstr_t *vstr) { return vstr->buf; }
static inline size_t vstr_len(vstr_t *vstr) { return vstr->len; }

// Grows the capacity by exactly [size] bytes; returns a pointer to the first new byte.
char *vstr_extend(vstr_t *vstr, size_t size);
// Makes room for [size] more bytes beyond the length.
void vstr_ensure_extra(vstr_t *vstr, size_t size);
// Appends [len] bytes (content undefined) and returns a pointer to them.
char *vstr_add_len(vstr_t *vstr, size_t len);
// Writes a zero byte after the content (growing by one byte if full); returns buf.
char *vstr_null_terminated_str(vstr_t *vstr);
// Appends the byte [b].
void vstr_add_byte(vstr_t *vstr, byte b);
// Appends code point [c] encoded as UTF-8 (1 to 4 bytes).
void vstr_add_char(vstr_t *vstr, unichar c);
// Appends the zero-terminated [str].
void vstr_add_str(vstr_t *vstr, const char *str);
// Appends [len] bytes from [str], which may lie inside the builder's own buffer.
void vstr_add_strn(vstr_t *vstr, const char *str, size_t len);
// Inserts the byte [b] at min([byte_pos], len).
void vstr_ins_byte(vstr_t *vstr, size_t byte_pos, byte b);
// Inserts the low byte of [chr] at min([char_pos], len).
void vstr_ins_char(vstr_t *vstr, size_t char_pos, unichar chr);
// Drops the last [bytes_to_cut] bytes (all of them when there are fewer).
void vstr_cut_tail_bytes(vstr_t *vstr, size_t bytes_to_cut);
// Removes [bytes_to_cut] bytes at [byte_pos]; cuts the tail from byte_pos when they run past
// the end; nothing when byte_pos >= len.
void vstr_cut_out_bytes(vstr_t *vstr, size_t byte_pos, size_t bytes_to_cut);
// Appends text formatted as by xo_printf.
void vstr_printf(vstr_t *vstr, const char *fmt, ...);
