// Tuples: immutable arrays of handles in one block, and the static empty tuple.
#pragma once

#include "py/obj.h"

// xo_obj_tuple_t is laid out in py/obj.h: one allocation of the header, `len`, then `len`
// handles inline. A tuple never changes once built; every empty tuple is the one static
// xo_const_empty_tuple_obj.

// The read-only spelling, for constant tuples in flash.
typedef struct _xo_rom_obj_tuple_t {
    xo_obj_base_t base;
    size_t len;
    xo_rom_obj_t items[];
} xo_rom_obj_tuple_t;

// The same layout with room for [N] items, for constant tuples defined in C++ (a flexible
// array member cannot be initialised there).
template <size_t N>
struct xo_rom_tuple_t {
    xo_obj_base_t base;
    size_t len;
    xo_rom_obj_t items[N];
};

extern const xo_obj_tuple_t xo_const_empty_tuple_obj;
#define xo_const_empty_tuple ((xo_obj_t)&xo_const_empty_tuple_obj)

// A new tuple of [n] handles copied from [items], or left null for the caller to fill when
// [items] is null; n = 0 gives the empty tuple. Raises MemoryError.
xo_obj_t xo_obj_new_tuple(size_t n, const xo_obj_t *items);

// Sets [*len] and [*items] to the item array of [t], which is any object iterating with the
// tuple iterator (tuples, tuple subclasses' native parts, named tuples).
void xo_obj_tuple_get(xo_obj_t t, size_t *len, xo_obj_t **items);

// Frees the exact, unshared tuple [t] (the caller knows nothing else refers to it).
void xo_obj_tuple_del(xo_obj_t t);

// The slots that types built on tuples (named tuples, attribute tuples) reuse.
void xo_obj_tuple_print(const xo_print_t *print, xo_obj_t o, xo_print_kind_t kind);
xo_obj_t xo_obj_tuple_unary_op(xo_unary_op_t op, xo_obj_t self);
xo_obj_t xo_obj_tuple_binary_op(xo_binary_op_t op, xo_obj_t lhs, xo_obj_t rhs);
xo_obj_t xo_obj_tuple_subscr(xo_obj_t self, xo_obj_t index, xo_obj_t value);
xo_obj_t xo_obj_tuple_getiter(xo_obj_t o, xo_obj_iter_buf_t *iter_buf);

// The slice [start]:[stop] (step [step] None or 1) of the exact tuple [tuple] as a new
// tuple when both bounds are small ints or None; XO_OBJ_NULL when the general subscript
// must do it (and raise what it raises). Raises MemoryError.
xo_obj_t xo_obj_tuple_slice_quick(xo_obj_t tuple, xo_obj_t start, xo_obj_t stop, xo_obj_t step);
