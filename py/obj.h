// Value handles and the type protocol: the one-word encodings of every value, the object
// header, type records with their dense slot tables and flags, and the generic operations
// that work on any handle (type, truth, equality, length, subscription, conversions, ids,
// printing, buffers, protocols).
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/misc.h"
#include "py/print.h"
#include "py/qstr.h"
#include "py/xoconfig.h"

static_assert(sizeof(void *) == 4, "value handles are 32-bit words");

// ---- Handles -----------------------------------------------------------------------------
// A handle is one 32-bit word; its low bits select the kind:
//   ...xxxx1  small int: the value is the word shifted right arithmetically by 1 (31 bits)
//   ...xxx00  pointer to an object record (4-byte aligned; 0 is the null handle)
//   0x000nnnn6 with the top nine bits clear: interned string, qstr = word >> 4
//   0x000nnnnE with the top nine bits clear: immediate (None 0, False 1, True 3), word >> 4
//   any other ...10: a float, stored as its bit pattern minus 0x7F800000 with the two low
//   mantissa bits replaced by 10; every NaN is the one handle 0x00400002.
// Floats are shifted so that the only patterns that could collide with strings and
// immediates are NaN payloads, and those are canonicalised away.
typedef void *xo_obj_t;
typedef const void *xo_const_obj_t;
typedef xo_const_obj_t xo_rom_obj_t;

// Fake handles, never dereferenced.
#define XO_OBJ_NULL ((xo_obj_t)0)            // no object / operation not supported
#define XO_OBJ_STOP_ITERATION ((xo_obj_t)0)  // what an iternext function returns at the end
#define XO_OBJ_SENTINEL ((xo_obj_t)4)        // a marker distinct from every object and null

// Handle spellings usable in constant initialisers (ROM tables).
#define XO_OBJ_NEW_SMALL_INT(v) ((xo_obj_t)((((uintptr_t)(v)) << 1) | 1))
#define XO_OBJ_NEW_QSTR(q) ((xo_obj_t)((((uintptr_t)(q)) << 4) | 0x6))
#define XO_OBJ_NEW_IMMEDIATE(v) ((xo_obj_t)((((uintptr_t)(v)) << 4) | 0xE))
#define XO_ROM_INT(v) XO_OBJ_NEW_SMALL_INT(v)
#define XO_ROM_QSTR(q) XO_OBJ_NEW_QSTR(q)
#define XO_ROM_PTR(p) ((xo_rom_obj_t)(p))
#define XO_ROM_NONE xo_const_none
#define XO_ROM_FALSE xo_const_false
#define XO_ROM_TRUE xo_const_true

// The three immediates.
#define xo_const_none XO_OBJ_NEW_IMMEDIATE(0)
#define xo_const_false XO_OBJ_NEW_IMMEDIATE(1)
#define xo_const_true XO_OBJ_NEW_IMMEDIATE(3)

// The canonical NaN handle and the handle of +inf.
#define XO_OBJ_FLOAT_NAN ((xo_obj_t)0x00400002)
#define XO_OBJ_FLOAT_INF ((xo_obj_t)0x00000002)

// Smallest and largest small int.
#define XO_SMALL_INT_MIN ((xo_int_t)(-0x40000000))
#define XO_SMALL_INT_MAX ((xo_int_t)0x3FFFFFFF)

static inline uintptr_t xo_obj_word(xo_const_obj_t o) { return (uintptr_t)o; }

static inline bool xo_obj_is_small_int(xo_const_obj_t o) { return (xo_obj_word(o) & 1) != 0; }
static inline bool xo_obj_is_obj(xo_const_obj_t o) { return (xo_obj_word(o) & 3) == 0; }
static inline bool xo_obj_is_qstr(xo_const_obj_t o) {
    return (xo_obj_word(o) & 0xFF80000F) == 0x00000006;
}
static inline bool xo_obj_is_immediate(xo_const_obj_t o) {
    return (xo_obj_word(o) & 0xFF80000F) == 0x0000000E;
}
static inline bool xo_obj_is_float(xo_const_obj_t o) {
    return (xo_obj_word(o) & 3) == 2 && (xo_obj_word(o) & 0xFF800007) != 0x00000006;
}

// The value of the small int [o].
static inline xo_int_t xo_obj_small_int_value(xo_const_obj_t o) { return (xo_int_t)(intptr_t)o >> 1; }
// The small int [v]; [v] must fit (xo_small_int_fits).
static inline xo_obj_t xo_obj_new_small_int(xo_int_t v) { return XO_OBJ_NEW_SMALL_INT(v); }
// Whether [v] fits a small int: bits 31 and 30 are equal.
static inline bool xo_small_int_fits(xo_int_t v) {
    return ((((uint32_t)v) ^ (((uint32_t)v) << 1)) & 0x80000000u) == 0;
}
// Whether the unsigned [v] fits a small int.
static inline bool xo_small_int_fits_unsigned(xo_uint_t v) { return v < 0x40000000u; }

static inline qstr xo_obj_qstr_value(xo_const_obj_t o) { return xo_obj_word(o) >> 4; }
static inline xo_obj_t xo_obj_new_qstr(qstr q) { return XO_OBJ_NEW_QSTR(q); }

static inline xo_uint_t xo_obj_immediate_value(xo_const_obj_t o) { return xo_obj_word(o) >> 4; }
static inline xo_obj_t xo_obj_new_bool(bool b) { return b ? xo_const_true : xo_const_false; }

// The handle of [f]. Every NaN becomes XO_OBJ_FLOAT_NAN; other values lose their two
// lowest mantissa bits.
static inline xo_obj_t xo_obj_new_float(xo_float_t f) {
    uint32_t u;
    __builtin_memcpy(&u, &f, 4);
    if ((u & 0x7FFFFFFFu) > 0x7F800000u) {
        return XO_OBJ_FLOAT_NAN;
    }
    return (xo_obj_t)(uintptr_t)(((u & ~3u) | 2u) - 0x7F800000u);
}
// The float of the float handle [o]; the two lost mantissa bits are refilled with a copy of
// the two bits above them.
static inline xo_float_t xo_obj_float_get(xo_const_obj_t o) {
    uint32_t v = (uint32_t)xo_obj_word(o) + 0x7F800000u;
    uint32_t u = (v & ~3u) | ((v >> 2) & 3u);
    xo_float_t f;
    __builtin_memcpy(&f, &u, 4);
    return f;
}

// ---- Object records ----------------------------------------------------------------------
struct _xo_obj_type_t;
typedef struct _xo_obj_type_t xo_obj_type_t;

// The header of every object record, static or on the heap. [type] is null only while a
// record is being built (the sweep then skips its finaliser).
typedef struct _xo_obj_base_t {
    const xo_obj_type_t *type;
} xo_obj_base_t;

// A static named constant (Ellipsis, NotImplemented).
typedef struct _xo_obj_singleton_t {
    xo_obj_base_t base;
    qstr name;
} xo_obj_singleton_t;

// What a print slot is asked for. PRINT_EXC_SUBCLASS may be or-ed onto a kind.
typedef enum {
    PRINT_STR = 0,
    PRINT_REPR = 1,
    PRINT_EXC = 2,
    PRINT_JSON = 3,
    PRINT_RAW = 4,
    PRINT_EXC_SUBCLASS = 0x80,
} xo_print_kind_t;

// ORDER UNARY OPS (bytecode and the method-name table use these numbers).
typedef enum : uint8_t {
    XO_UNARY_OP_POSITIVE = 0,
    XO_UNARY_OP_NEGATIVE = 1,
    XO_UNARY_OP_INVERT = 2,
    XO_UNARY_OP_NOT = 3,
    XO_UNARY_OP_BOOL = 4,  // returns a bool handle
    XO_UNARY_OP_LEN = 5,   // returns a small int
    XO_UNARY_OP_HASH = 6,
    XO_UNARY_OP_ABS = 7,
    XO_UNARY_OP_INT_MAYBE = 8,      // XO_OBJ_NULL when there is no conversion
    XO_UNARY_OP_FLOAT_MAYBE = 9,    // likewise
    XO_UNARY_OP_COMPLEX_MAYBE = 10, // likewise
    XO_UNARY_OP_SIZEOF = 11,
    XO_UNARY_OP_NUM_BYTECODE = 12,
} xo_unary_op_t;

// ORDER BINARY OPS. plain = in-place + 13, reflected = plain + 15; the bytecode encodes
// operators by these numbers.
typedef enum : uint8_t {
    XO_BINARY_OP_LESS = 0,
    XO_BINARY_OP_MORE = 1,
    XO_BINARY_OP_EQUAL = 2,
    XO_BINARY_OP_LESS_EQUAL = 3,
    XO_BINARY_OP_MORE_EQUAL = 4,
    XO_BINARY_OP_NOT_EQUAL = 5,
    XO_BINARY_OP_IN = 6,
    XO_BINARY_OP_IS = 7,
    XO_BINARY_OP_EXCEPTION_MATCH = 8,
    XO_BINARY_OP_INPLACE_OR = 9,
    XO_BINARY_OP_INPLACE_XOR = 10,
    XO_BINARY_OP_INPLACE_AND = 11,
    XO_BINARY_OP_INPLACE_LSHIFT = 12,
    XO_BINARY_OP_INPLACE_RSHIFT = 13,
    XO_BINARY_OP_INPLACE_ADD = 14,
    XO_BINARY_OP_INPLACE_SUBTRACT = 15,
    XO_BINARY_OP_INPLACE_MULTIPLY = 16,
    XO_BINARY_OP_INPLACE_MAT_MULTIPLY = 17,
    XO_BINARY_OP_INPLACE_FLOOR_DIVIDE = 18,
    XO_BINARY_OP_INPLACE_TRUE_DIVIDE = 19,
    XO_BINARY_OP_INPLACE_MODULO = 20,
    XO_BINARY_OP_INPLACE_POWER = 21,
    XO_BINARY_OP_OR = 22,
    XO_BINARY_OP_XOR = 23,
    XO_BINARY_OP_AND = 24,
    XO_BINARY_OP_LSHIFT = 25,
    XO_BINARY_OP_RSHIFT = 26,
    XO_BINARY_OP_ADD = 27,
    XO_BINARY_OP_SUBTRACT = 28,
    XO_BINARY_OP_MULTIPLY = 29,
    XO_BINARY_OP_MAT_MULTIPLY = 30,
    XO_BINARY_OP_FLOOR_DIVIDE = 31,
    XO_BINARY_OP_TRUE_DIVIDE = 32,
    XO_BINARY_OP_MODULO = 33,
    XO_BINARY_OP_POWER = 34,
    XO_BINARY_OP_DIVMOD = 35,
    XO_BINARY_OP_CONTAINS = 36,
    XO_BINARY_OP_REVERSE_OR = 37,
    XO_BINARY_OP_REVERSE_XOR = 38,
    XO_BINARY_OP_REVERSE_AND = 39,
    XO_BINARY_OP_REVERSE_LSHIFT = 40,
    XO_BINARY_OP_REVERSE_RSHIFT = 41,
    XO_BINARY_OP_REVERSE_ADD = 42,
    XO_BINARY_OP_REVERSE_SUBTRACT = 43,
    XO_BINARY_OP_REVERSE_MULTIPLY = 44,
    XO_BINARY_OP_REVERSE_MAT_MULTIPLY = 45,
    XO_BINARY_OP_REVERSE_FLOOR_DIVIDE = 46,
    XO_BINARY_OP_REVERSE_TRUE_DIVIDE = 47,
    XO_BINARY_OP_REVERSE_MODULO = 48,
    XO_BINARY_OP_REVERSE_POWER = 49,
    XO_BINARY_OP_NOT_IN = 50,
    XO_BINARY_OP_IS_NOT = 51,
} xo_binary_op_t;

static_assert(XO_BINARY_OP_OR == XO_BINARY_OP_INPLACE_OR + 13, "plain = in-place + 13");
static_assert(XO_BINARY_OP_POWER == XO_BINARY_OP_INPLACE_POWER + 13, "plain = in-place + 13");
static_assert(XO_BINARY_OP_REVERSE_OR == XO_BINARY_OP_OR + 15, "reflected = plain + 15");
static_assert(XO_BINARY_OP_REVERSE_POWER == XO_BINARY_OP_POWER + 15, "reflected = plain + 15");

// Storage a caller lends to a getiter function so that a small iterator needs no heap
// block: an object header and three words.
typedef struct _xo_obj_iter_buf_t {
    xo_obj_base_t base;
    xo_obj_t buf[3];
} xo_obj_iter_buf_t;

// What a buffer slot fills in.
typedef struct _xo_buffer_info_t {
    void *buf;    // the bytes
    size_t len;   // size in bytes
    int typecode; // element type letter, 'B' for raw bytes
} xo_buffer_info_t;

#define XO_BUF_READ (1)
#define XO_BUF_WRITE (2)
#define XO_BUF_RW (3)
#define XO_BUF_RAISE (4)  // stripped before the slot is called

// Slot entry types. args holds n_args positional values then n_kw (name, value) pairs.
typedef xo_obj_t (*xo_make_new_fun_t)(const xo_obj_type_t *type, size_t n_args, size_t n_kw,
                                      const xo_obj_t *args);
typedef void (*xo_print_fun_t)(const xo_print_t *print, xo_obj_t o, xo_print_kind_t kind);
typedef xo_obj_t (*xo_call_fun_t)(xo_obj_t fun, size_t n_args, size_t n_kw, const xo_obj_t *args);
typedef xo_obj_t (*xo_unary_op_fun_t)(xo_unary_op_t op, xo_obj_t o);
typedef xo_obj_t (*xo_binary_op_fun_t)(xo_binary_op_t op, xo_obj_t lhs, xo_obj_t rhs);
typedef void (*xo_attr_fun_t)(xo_obj_t self_in, qstr attr, xo_obj_t *dest);
typedef xo_obj_t (*xo_subscr_fun_t)(xo_obj_t self_in, xo_obj_t index, xo_obj_t value);
typedef xo_obj_t (*xo_getiter_fun_t)(xo_obj_t self_in, xo_obj_iter_buf_t *iter_buf);
typedef xo_obj_t (*xo_iternext_fun_t)(xo_obj_t self_in);
typedef int (*xo_buffer_fun_t)(xo_obj_t obj, xo_buffer_info_t *bufinfo, unsigned flags);

// Plain function shapes used by native functions and iterators.
typedef xo_obj_t (*xo_fun_0_t)();
typedef xo_obj_t (*xo_fun_1_t)(xo_obj_t);
typedef xo_obj_t (*xo_fun_2_t)(xo_obj_t, xo_obj_t);
typedef xo_obj_t (*xo_fun_3_t)(xo_obj_t, xo_obj_t, xo_obj_t);
typedef xo_obj_t (*xo_fun_var_t)(size_t n, const xo_obj_t *);

// The iter slot of a type with XO_TYPE_FLAG_ITER_PAIR points to one of these.
typedef struct _xo_getiter_iternext_custom_t {
    xo_getiter_fun_t getiter;
    xo_iternext_fun_t iternext;
} xo_getiter_iternext_custom_t;

struct _xo_obj_dict_t;

// The iter slot's three readings (chosen by the iteration flags).
typedef union _xo_type_iter_slot_t {
    xo_getiter_fun_t getiter;
    xo_iternext_fun_t iternext;
    const xo_getiter_iternext_custom_t *pair;
} xo_type_iter_slot_t;

// One entry of a type's slot table; which member is live is fixed by the slot's position.
typedef union _xo_type_slot_t {
    xo_make_new_fun_t make_new;
    xo_print_fun_t print;
    xo_call_fun_t call;
    xo_unary_op_fun_t unary_op;
    xo_binary_op_fun_t binary_op;
    xo_attr_fun_t attr;
    xo_subscr_fun_t subscr;
    xo_type_iter_slot_t iter;
    xo_buffer_fun_t buffer;
    const void *protocol;  // a protocol record: starts with a uint16_t qstr naming it
    const void *parent;    // the base type, or a tuple of base types
    const struct _xo_obj_dict_t *locals_dict;
} xo_type_slot_t;

// Type flags.
#define XO_TYPE_FLAG_SUBCLASSED (0x0001)       // a class was derived from this one at run time
#define XO_TYPE_FLAG_ACCESSORS (0x0002)        // loads honour properties in locals_dict
#define XO_TYPE_FLAG_EQ_IRREFLEXIVE (0x0004)   // x == x may be false (float, complex)
#define XO_TYPE_FLAG_EQ_ANY_TYPE (0x0008)      // binary_op decides equality against any type
#define XO_TYPE_FLAG_EQ_OWN_NE (0x0010)        // binary_op implements NOT_EQUAL itself
#define XO_TYPE_FLAG_METHOD_BINDS (0x0020)     // instances bind self when found in a class
#define XO_TYPE_FLAG_NATIVE_FUN (0x0040)       // a built-in function type
#define XO_TYPE_FLAG_ITER_NEXT (0x0080)        // iter slot is an iternext function
#define XO_TYPE_FLAG_ITER_PAIR (0x0100)        // iter slot points to a getiter/iternext pair
#define XO_TYPE_FLAG_ITER_STREAM (0x0180)      // stream: iterates by lines, slot unused
#define XO_TYPE_FLAG_USER_CLASS (0x0200)       // a class created by the program
#define XO_TYPE_FLAG_STACK_SLICE (0x0400)      // subscr accepts a stack-allocated slice
#define XO_TYPE_FLAG_JSON (0x0800)             // may be printed with PRINT_JSON

// A type record. The slots array is dense: slot_index_<s> is the 1-based position of slot s
// in it, 0 when the type does not provide s, and a read-only type stores only the entries it
// provides, in the order of the index members. Only xo_type_has_slot and xo_type_get_slot
// read the table. Classes made at run time get room for every slot (XO_TYPE_NUM_SLOTS).
struct _xo_obj_type_t {
    xo_obj_base_t base;  // always xo_type_type
    uint16_t flags;
    uint16_t name;  // qstr of the type's name
    uint8_t slot_index_make_new;
    uint8_t slot_index_print;
    uint8_t slot_index_call;
    uint8_t slot_index_unary_op;
    uint8_t slot_index_binary_op;
    uint8_t slot_index_attr;
    uint8_t slot_index_subscr;
    uint8_t slot_index_iter;
    uint8_t slot_index_buffer;
    uint8_t slot_index_protocol;
    uint8_t slot_index_parent;
    uint8_t slot_index_locals_dict;
    xo_type_slot_t slots[];
};

#define XO_TYPE_NUM_SLOTS (12)

// A type record without slots (the same header).
typedef struct _xo_obj_empty_type_t {
    xo_obj_base_t base;
    uint16_t flags;
    uint16_t name;
    uint8_t slot_index[XO_TYPE_NUM_SLOTS];
} xo_obj_empty_type_t;

// A type record with room for every slot (classes made at run time).
typedef struct _xo_obj_full_type_t {
    xo_obj_base_t base;
    uint16_t flags;
    uint16_t name;
    uint8_t slot_index[XO_TYPE_NUM_SLOTS];
    xo_type_slot_t slots[XO_TYPE_NUM_SLOTS];
} xo_obj_full_type_t;

static_assert(sizeof(xo_obj_type_t) == 20, "type header layout");
static_assert(sizeof(xo_obj_empty_type_t) == sizeof(xo_obj_type_t), "empty type layout");
static_assert(sizeof(xo_obj_full_type_t) == 20 + 4 * XO_TYPE_NUM_SLOTS, "full type layout");

// Whether type [t] provides slot [s] (a slot name: make_new, print, ... locals_dict).
#define xo_type_has_slot(t, s) ((t)->slot_index_##s != 0)
// The entry of slot [s] of type [t]; only after xo_type_has_slot.
#define xo_type_get_slot(t, s) ((t)->slots[(t)->slot_index_##s - 1].s)
// The entry of slot [s] of [t], or null when absent (not for iter).
#define xo_type_get_slot_or_null(t, s) (xo_type_has_slot(t, s) ? xo_type_get_slot(t, s) : nullptr)

// ---- Defining read-only types ------------------------------------------------------------
// XO_DEFINE_CONST_OBJ_TYPE(var, name_qstr, flags, slot, value, slot, value, ...) defines the
// constant-initialised type record [var]. Slots are given as name/value pairs in the order
// of the index members; the iter slot is written getiter, iternext or iter_pair according to
// the type's iteration flags:
//     XO_DEFINE_CONST_OBJ_TYPE(xo_type_bool, XO_QSTR_bool, XO_TYPE_FLAG_JSON,
//                              make_new, bool_make_new, print, bool_print);
// The record is const and lives in read-only memory; no start-up code builds it.

enum {
    XO_TYPE_SLOT_ID_make_new = 1,
    XO_TYPE_SLOT_ID_print,
    XO_TYPE_SLOT_ID_call,
    XO_TYPE_SLOT_ID_unary_op,
    XO_TYPE_SLOT_ID_binary_op,
    XO_TYPE_SLOT_ID_attr,
    XO_TYPE_SLOT_ID_subscr,
    XO_TYPE_SLOT_ID_getiter,
    XO_TYPE_SLOT_ID_iternext = XO_TYPE_SLOT_ID_getiter,
    XO_TYPE_SLOT_ID_iter_pair = XO_TYPE_SLOT_ID_getiter,
    XO_TYPE_SLOT_ID_buffer,
    XO_TYPE_SLOT_ID_protocol,
    XO_TYPE_SLOT_ID_parent,
    XO_TYPE_SLOT_ID_locals_dict,
};

// The 1-based position of slot [id] among the provided slot ids, 0 when absent.
template <int... ids>
constexpr uint8_t xo_type_slot_pos(int id) {
    int pos = 0, i = -1;  // the list starts with a 0 placeholder
    ((++i, pos = (ids == id && pos == 0) ? i : pos), ...);
    return (uint8_t)pos;
}

// Whether the slot ids are given in strictly ascending order.
template <int... ids>
constexpr bool xo_type_slots_ascend() {
    int prev = -1;  // the list starts with a 0 placeholder
    bool ok = true;
    ((ok = ok && ids > prev, prev = ids), ...);
    return ok;
}

#define XO_TYPE_SLOT_VALUE_make_new(v) {.make_new = (v)}
#define XO_TYPE_SLOT_VALUE_print(v) {.print = (v)}
#define XO_TYPE_SLOT_VALUE_call(v) {.call = (v)}
#define XO_TYPE_SLOT_VALUE_unary_op(v) {.unary_op = (v)}
#define XO_TYPE_SLOT_VALUE_binary_op(v) {.binary_op = (v)}
#define XO_TYPE_SLOT_VALUE_attr(v) {.attr = (v)}
#define XO_TYPE_SLOT_VALUE_subscr(v) {.subscr = (v)}
#define XO_TYPE_SLOT_VALUE_getiter(v) {.iter = {.getiter = (v)}}
#define XO_TYPE_SLOT_VALUE_iternext(v) {.iter = {.iternext = (v)}}
#define XO_TYPE_SLOT_VALUE_iter_pair(v) {.iter = {.pair = (v)}}
#define XO_TYPE_SLOT_VALUE_buffer(v) {.buffer = (v)}
#define XO_TYPE_SLOT_VALUE_protocol(v) {.protocol = (v)}
#define XO_TYPE_SLOT_VALUE_parent(v) {.parent = (v)}
#define XO_TYPE_SLOT_VALUE_locals_dict(v) {.locals_dict = (v)}

// Pairwise map over the variadic name/value list (up to 12 pairs).
#define XO_TYPE_PAIRS_(m, ...) __VA_OPT__(XO_TYPE_P1_(m, __VA_ARGS__))
#define XO_TYPE_P1_(m, s, v, ...) m(s, v) __VA_OPT__(XO_TYPE_P2_(m, __VA_ARGS__))
#define XO_TYPE_P2_(m, s, v, ...) m(s, v) __VA_OPT__(XO_TYPE_P3_(m, __VA_ARGS__))
#define XO_TYPE_P3_(m, s, v, ...) m(s, v) __VA_OPT__(XO_TYPE_P4_(m, __VA_ARGS__))
#define XO_TYPE_P4_(m, s, v, ...) m(s, v) __VA_OPT__(XO_TYPE_P5_(m, __VA_ARGS__))
#define XO_TYPE_P5_(m, s, v, ...) m(s, v) __VA_OPT__(XO_TYPE_P6_(m, __VA_ARGS__))
#define XO_TYPE_P6_(m, s, v, ...) m(s, v) __VA_OPT__(XO_TYPE_P7_(m, __VA_ARGS__))
#define XO_TYPE_P7_(m, s, v, ...) m(s, v) __VA_OPT__(XO_TYPE_P8_(m, __VA_ARGS__))
#define XO_TYPE_P8_(m, s, v, ...) m(s, v) __VA_OPT__(XO_TYPE_P9_(m, __VA_ARGS__))
#define XO_TYPE_P9_(m, s, v, ...) m(s, v) __VA_OPT__(XO_TYPE_P10_(m, __VA_ARGS__))
#define XO_TYPE_P10_(m, s, v, ...) m(s, v) __VA_OPT__(XO_TYPE_P11_(m, __VA_ARGS__))
#define XO_TYPE_P11_(m, s, v, ...) m(s, v) __VA_OPT__(XO_TYPE_P12_(m, __VA_ARGS__))
#define XO_TYPE_P12_(m, s, v, ...) m(s, v) __VA_OPT__(XO_TYPE_TOO_MANY_SLOTS_)

#define XO_TYPE_ID_(s, v) , XO_TYPE_SLOT_ID_##s
#define XO_TYPE_VALUE_(s, v) XO_TYPE_SLOT_VALUE_##s(v),
#define XO_TYPE_IDS_(...) 0 XO_TYPE_PAIRS_(XO_TYPE_ID_, __VA_ARGS__)
#define XO_TYPE_INDEX_(ids, s) xo_type_slot_pos<ids>(XO_TYPE_SLOT_ID_##s)

#define XO_DEFINE_CONST_OBJ_TYPE(var, type_name, type_flags, ...)                              \
    static_assert(xo_type_slots_ascend<XO_TYPE_IDS_(__VA_ARGS__)>(),                          \
                  "slots of " #var " must be given once each, in slot order");              \
    const xo_obj_type_t var = {                                                              \
        {&xo_type_type},                                                                     \
        (uint16_t)(type_flags),                                                              \
        (uint16_t)(type_name),                                                               \
        XO_TYPE_INDEX_(XO_TYPE_IDS_(__VA_ARGS__), make_new),                                 \
        XO_TYPE_INDEX_(XO_TYPE_IDS_(__VA_ARGS__), print),                                    \
        XO_TYPE_INDEX_(XO_TYPE_IDS_(__VA_ARGS__), call),                                     \
        XO_TYPE_INDEX_(XO_TYPE_IDS_(__VA_ARGS__), unary_op),                                 \
        XO_TYPE_INDEX_(XO_TYPE_IDS_(__VA_ARGS__), binary_op),                                \
        XO_TYPE_INDEX_(XO_TYPE_IDS_(__VA_ARGS__), attr),                                     \
        XO_TYPE_INDEX_(XO_TYPE_IDS_(__VA_ARGS__), subscr),                                   \
        XO_TYPE_INDEX_(XO_TYPE_IDS_(__VA_ARGS__), getiter),                                  \
        XO_TYPE_INDEX_(XO_TYPE_IDS_(__VA_ARGS__), buffer),                                   \
        XO_TYPE_INDEX_(XO_TYPE_IDS_(__VA_ARGS__), protocol),                                 \
        XO_TYPE_INDEX_(XO_TYPE_IDS_(__VA_ARGS__), parent),                                   \
        XO_TYPE_INDEX_(XO_TYPE_IDS_(__VA_ARGS__), locals_dict),                              \
        {XO_TYPE_PAIRS_(XO_TYPE_VALUE_, __VA_ARGS__)}}

// ---- Records of other subsystems that the interpreter state embeds ----------------------
// Their operations live with their owners (maps and dicts, lists and tuples, exceptions);
// the layouts are here so that every header can embed them.

typedef struct _xo_map_elem_t {
    xo_obj_t key;
    xo_obj_t value;
} xo_map_elem_t;

// Same layout as xo_map_elem_t, for tables in read-only memory.
typedef struct _xo_rom_map_elem_t {
    xo_rom_obj_t key;
    xo_rom_obj_t value;
} xo_rom_map_elem_t;

// A hash table or, when is_ordered, a dense array of used entries in insertion order. In a
// hash table a key of XO_OBJ_NULL is an empty slot (ends a probe chain) and XO_OBJ_SENTINEL
// a deleted one. all_keys_are_qstrs lets keys compare by handle; is_fixed marks a read-only
// table that is never written or freed.
typedef struct _xo_map_t {
    size_t all_keys_are_qstrs : 1;
    size_t is_fixed : 1;
    size_t is_ordered : 1;
    size_t used : 29;
    size_t alloc;
    xo_map_elem_t *table;
} xo_map_t;

typedef struct _xo_obj_dict_t {
    xo_obj_base_t base;
    xo_map_t map;
} xo_obj_dict_t;

// A tuple: one block of two words plus one per item; immutable once built.
typedef struct _xo_obj_tuple_t {
    xo_obj_base_t base;
    size_t len;
    xo_obj_t items[];
} xo_obj_tuple_t;

// A list: items[len..alloc-1] are kept zero so the collector never sees stale handles.
typedef struct _xo_obj_list_t {
    xo_obj_base_t base;
    size_t alloc;
    size_t len;
    xo_obj_t *items;
} xo_obj_list_t;

// A traceback: entries of three words (file qstr, line, block qstr), innermost first.
typedef struct _xo_obj_traceback_t {
    xo_obj_base_t base;
    uint16_t alloc;  // capacity of data, in words
    uint16_t len;    // words in use
    size_t *data;
} xo_obj_traceback_t;

typedef struct _xo_obj_exception_t {
    xo_obj_base_t base;
    xo_obj_tuple_t *args;  // the empty tuple when there are none
    xo_obj_traceback_t *traceback;
    struct _xo_obj_exception_t *cause;
    struct _xo_obj_exception_t *context;
    bool suppress_context;
    bool marked;  // only while printing a chain
} xo_obj_exception_t;

static_assert(sizeof(xo_map_t) == 12, "map layout");
static_assert(sizeof(xo_obj_dict_t) == 16, "dict layout");
static_assert(sizeof(xo_obj_tuple_t) == 8, "tuple layout");
static_assert(sizeof(xo_obj_list_t) == 16, "list layout");
static_assert(sizeof(xo_obj_exception_t) == 24, "exception layout");

// ---- Built-in types and constant objects --------------------------------------------------
extern const xo_obj_type_t xo_type_type;
extern const xo_obj_type_t xo_type_object;
extern const xo_obj_type_t xo_type_NoneType;
extern const xo_obj_type_t xo_type_bool;
extern const xo_obj_type_t xo_type_int;
extern const xo_obj_type_t xo_type_float;
extern const xo_obj_type_t xo_type_complex;
extern const xo_obj_type_t xo_type_str;
extern const xo_obj_type_t xo_type_bytes;
extern const xo_obj_type_t xo_type_bytearray;
extern const xo_obj_type_t xo_type_tuple;
extern const xo_obj_type_t xo_type_list;
extern const xo_obj_type_t xo_type_dict;
extern const xo_obj_type_t xo_type_ordereddict;
extern const xo_obj_type_t xo_type_set;
extern const xo_obj_type_t xo_type_frozenset;
extern const xo_obj_type_t xo_type_singleton;
extern const xo_obj_type_t xo_type_polymorph_iter;

extern const xo_obj_singleton_t xo_const_ellipsis_obj;
extern const xo_obj_singleton_t xo_const_notimplemented_obj;
#define xo_const_ellipsis ((xo_obj_t)&xo_const_ellipsis_obj)
#define xo_const_notimplemented ((xo_obj_t)&xo_const_notimplemented_obj)

// ---- Generic operations ------------------------------------------------------------------
// "Raises" means a non-local return with an exception; the operation does not return.

// Allocates an object record of [num_bytes] with header [type]; raises MemoryError.
void *xo_obj_malloc_helper(size_t num_bytes, const xo_obj_type_t *type);
// As xo_obj_malloc_helper, and marks the block as having a finaliser (its __del__ runs).
void *xo_obj_malloc_with_finaliser_helper(size_t num_bytes, const xo_obj_type_t *type);
// Typed forms of the two.
#define xo_obj_malloc(struct_type, obj_type) ((struct_type *)xo_obj_malloc_helper(sizeof(struct_type), obj_type))
#define xo_obj_malloc_var(struct_type, var_type, var_num, obj_type) \
    ((struct_type *)xo_obj_malloc_helper(xo_size_add(sizeof(struct_type), xo_size_mul((var_num), sizeof(var_type))), obj_type))
#define xo_obj_malloc_with_finaliser(struct_type, obj_type) \
    ((struct_type *)xo_obj_malloc_with_finaliser_helper(sizeof(struct_type), obj_type))

// The type of a handle that is not an object pointer: a small int, string, immediate or
// float.
const xo_obj_type_t *xo_obj_get_type_of_word(xo_const_obj_t o);
// The type of any handle.
static inline const xo_obj_type_t *xo_obj_get_type(xo_const_obj_t o) {
    if ((xo_obj_word(o) & 3) == 0) {
        return ((const xo_obj_base_t *)o)->type;
    }
    return xo_obj_get_type_of_word(o);
}
// The zero-terminated name of [o]'s type.
const char *xo_obj_get_type_str(xo_const_obj_t o);
// Whether [o] is an object pointer whose type is exactly [t].
static inline bool xo_obj_type_is(xo_const_obj_t o, const xo_obj_type_t *t) {
    return xo_obj_is_obj(o) && o != nullptr && ((const xo_obj_base_t *)o)->type == t;
}
// Whether [o] is a str (interned or object).
static inline bool xo_obj_is_str(xo_const_obj_t o) {
    return xo_obj_is_qstr(o) || xo_obj_type_is(o, &xo_type_str);
}
// Whether [o] is an int (small or object).
static inline bool xo_obj_is_int(xo_const_obj_t o) {
    return xo_obj_is_small_int(o) || xo_obj_type_is(o, &xo_type_int);
}
static inline bool xo_obj_is_bool(xo_const_obj_t o) {
    return o == xo_const_false || o == xo_const_true;
}

// Copies [n] handles from [src] to [dest] (not overlapping): the few items of a small tuple
// or list without a library call.
static inline void xo_obj_copy_handles(xo_obj_t *dest, const xo_obj_t *src, size_t n) {
    switch (n) {
        case 4: dest[3] = src[3]; [[fallthrough]];
        case 3: dest[2] = src[2]; [[fallthrough]];
        case 2: dest[1] = src[1]; [[fallthrough]];
        case 1: dest[0] = src[0]; [[fallthrough]];
        case 0: return;
        default: __builtin_memcpy(dest, src, n * sizeof(xo_obj_t));
    }
}

// The int [value]: a small int when it fits, else an int object.
xo_obj_t xo_obj_new_int(xo_int_t value);
// The int of unsigned [value].
xo_obj_t xo_obj_new_int_from_uint(xo_uint_t value);

// Prints [o] to [print] in [kind] (see the print slot). A null handle prints "(nil)";
// printing stops when the machine stack is too deep (RuntimeError) and prints nothing while
// an asynchronous exception is pending. Raises TypeError for PRINT_JSON of a non-JSON type.
void xo_obj_print_helper(const xo_print_t *print, xo_obj_t o, xo_print_kind_t kind);
// xo_obj_print_helper to sys.stdout.
void xo_obj_print(xo_obj_t o, xo_print_kind_t kind);

// The truth of the object record or float [o] (xo_obj_is_true does the other handles).
bool xo_obj_is_true_by_type(xo_obj_t o);
// The truth of [o]: False, None, 0 are false; then unary_op(BOOL); then length != 0.
static inline bool xo_obj_is_true(xo_obj_t o) {
    if (xo_obj_is_small_int(o)) {
        return o != XO_OBJ_NEW_SMALL_INT(0);
    }
    if (xo_obj_is_immediate(o)) {
        return o == xo_const_true;  // False and None are false
    }
    return xo_obj_is_true_by_type(o);
}
// Whether [o] can be called.
bool xo_obj_is_callable(xo_obj_t o);
// EQUAL or NOT_EQUAL ([op]) of [o1] and [o2]; returns a bool, or whatever __eq__/__ne__
// returned.
xo_obj_t xo_obj_equal_not_equal(xo_binary_op_t op, xo_obj_t o1, xo_obj_t o2);
// Whether [o1] == [o2].
bool xo_obj_equal(xo_obj_t o1, xo_obj_t o2);

// The length of [o] as a small int, or XO_OBJ_NULL when it has none.
xo_obj_t xo_obj_len_maybe(xo_obj_t o);
// The length of [o]; raises TypeError when it has none.
xo_obj_t xo_obj_len(xo_obj_t o);
// Loads (value XO_OBJ_SENTINEL), deletes (XO_OBJ_NULL) or stores [value] at [index] of
// [base]; raises TypeError when [base] does not support it.
xo_obj_t xo_obj_subscr(xo_obj_t base, xo_obj_t index, xo_obj_t value);

// Machine integer of [arg] into [*value]: bools, ints, or unary_op(INT_MAYBE). Returns false
// when there is no conversion; raises OverflowError when an int does not fit 32 bits.
bool xo_obj_get_int_maybe(xo_const_obj_t arg, xo_int_t *value);
// As xo_obj_get_int_maybe; raises TypeError when there is no conversion.
xo_int_t xo_obj_get_int(xo_const_obj_t arg);
// The low 32 bits of an int [arg]; other values as xo_obj_get_int.
xo_int_t xo_obj_get_int_truncated(xo_const_obj_t arg);
// Float of [arg] into [*value]; false when there is no conversion.
bool xo_obj_get_float_maybe(xo_obj_t arg, xo_float_t *value);
// As xo_obj_get_float_maybe; raises TypeError when there is no conversion.
xo_float_t xo_obj_get_float(xo_obj_t arg);
// Complex parts of [arg] into [*real] and [*imag]; false when there is no conversion.
bool xo_obj_get_complex_maybe(xo_obj_t arg, xo_float_t *real, xo_float_t *imag);
// As xo_obj_get_complex_maybe; raises TypeError when there is no conversion.
void xo_obj_get_complex(xo_obj_t arg, xo_float_t *real, xo_float_t *imag);
// The item array of the tuple or list [o] into [*len] and [*items]; raises TypeError for
// anything else.
void xo_obj_get_array(xo_obj_t o, size_t *len, xo_obj_t **items);
// As xo_obj_get_array; raises ValueError unless the length is [len].
void xo_obj_get_array_fixed_n(xo_obj_t o, size_t len, xo_obj_t **items);
// The position [index] in a [type] container of [len] items: negative counts from the end;
// with [is_slice] clamped into 0..len, otherwise IndexError outside 0..len-1. Raises
// TypeError when [index] is not an integer.
size_t xo_get_index(const xo_obj_type_t *type, size_t len, xo_obj_t index, bool is_slice);
// The id() of [o].
xo_obj_t xo_obj_id(xo_obj_t o);
// The hash of [o] as a small int (raises TypeError for unhashable objects).
xo_obj_t xo_obj_hash(xo_obj_t o);

// Fills [bufinfo] from [obj]'s buffer slot for [flags] (XO_BUF_...); false when the object
// gives none, or raises TypeError when [flags] has XO_BUF_RAISE.
bool xo_get_buffer(xo_obj_t obj, xo_buffer_info_t *bufinfo, unsigned flags);
// As xo_get_buffer, always raising on failure.
void xo_get_buffer_raise(xo_obj_t obj, xo_buffer_info_t *bufinfo, unsigned flags);

// The protocol record named [name] of [o]'s type, or null.
const void *xo_proto_get(uint16_t name, xo_const_obj_t o);
// As xo_proto_get; raises TypeError when the type lacks it.
const void *xo_proto_get_or_throw(uint16_t name, xo_const_obj_t o);

// A getiter for objects with a length and a subscr load: iterates item[0], item[1], ...
// asking the length anew at each step. Built in [iter_buf] when given.
xo_obj_t xo_obj_generic_subscript_getiter(xo_obj_t o, xo_obj_iter_buf_t *iter_buf);
// Returns [o] (identity getiter, __enter__).
xo_obj_t xo_identity(xo_obj_t o);
// Calls [fun]([arg]); an exception is printed with its traceback to the platform output and
// gives XO_OBJ_NULL.
xo_obj_t xo_call_function_1_protected(xo_obj_t fun, xo_obj_t arg);

// [num] // [denom] rounded toward negative infinity; [denom] is not 0.
xo_int_t xo_small_int_floor_divide(xo_int_t num, xo_int_t denom);
// [dividend] % [divisor] with the sign of the divisor; [divisor] is not 0.
xo_int_t xo_small_int_modulo(xo_int_t dividend, xo_int_t divisor);
