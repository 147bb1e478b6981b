// Helpers shared by the sequence types: slice resolution, comparison, repetition, index and
// count, and the polymorphic iterator that most container types iterate with.
#pragma once

#include "py/obj.h"

// A slice resolved against a length: signed machine words.
typedef struct _xo_bound_slice_t {
    xo_int_t start;
    xo_int_t stop;
    xo_int_t step;
} xo_bound_slice_t;

// The iterator built in a caller's three-word buffer: {iternext, object, position} for most
// owners, or whatever three words of state the owner needs after `iternext`.
typedef struct _xo_obj_polymorph_iter_t {
    xo_obj_base_t base;
    xo_obj_t (*iternext)(xo_obj_t self);
} xo_obj_polymorph_iter_t;

// The layout most getiter functions build: the object iterated and the next position.
typedef struct _xo_obj_seq_iter_t {
    xo_obj_base_t base;
    xo_obj_t (*iternext)(xo_obj_t self);
    xo_obj_t obj;
    size_t cur;
} xo_obj_seq_iter_t;

// A polymorphic iterator that owns a resource: its type's __del__ calls `finaliser`.
typedef struct _xo_obj_polymorph_iter_with_finaliser_t {
    xo_obj_base_t base;
    xo_obj_t (*iternext)(xo_obj_t self);
    xo_obj_t (*finaliser)(xo_obj_t self);
} xo_obj_polymorph_iter_with_finaliser_t;

extern const xo_obj_type_t xo_type_polymorph_iter;
extern const xo_obj_type_t xo_type_polymorph_iter_with_finaliser;

// Builds a {[iternext], [obj], position 0} iterator in [iter_buf] (allocated on the heap when
// null) and returns it.
xo_obj_t xo_seq_iter_new(xo_obj_iter_buf_t *iter_buf, xo_obj_t (*iternext)(xo_obj_t), xo_obj_t obj);

// Resolves [slice] (a slice object) for copying out of a sequence of [len] items into
// [*bound]: a negative step gets a stop just past the last item taken (so the run taken is
// start down to stop inclusive), and an empty run is made to start at `start`. Returns true
// when the step is 1. Raises ValueError for step 0.
bool xo_seq_get_fast_slice_indexes(size_t len, xo_obj_t slice, xo_bound_slice_t *bound);

// A new list of the items of [items] selected by [bound] (from
// xo_seq_get_fast_slice_indexes): from start while below stop, or, for a negative step,
// while at or above stop.
xo_obj_t xo_seq_extract_slice(const xo_obj_t *items, const xo_bound_slice_t *bound);

// Lexicographic comparison of two handle arrays for [op] (EQUAL, LESS, MORE, LESS_EQUAL or
// MORE_EQUAL; never NOT_EQUAL); returns its truth. Element comparisons may run program code:
// the arrays must not change meanwhile (tuples), see xo_obj_list_cmp for lists.
bool xo_seq_cmp_objs(xo_binary_op_t op, const xo_obj_t *items1, size_t len1,
                     const xo_obj_t *items2, size_t len2);

// The same over byte strings, with memcmp on the common prefix.
bool xo_seq_cmp_bytes(xo_binary_op_t op, const byte *data1, size_t len1, const byte *data2,
                      size_t len2);

// The item count of [len] items repeated [times]; raises OverflowError "small int overflow"
// when it does not fit a signed machine word. The byte size of the result is a separate
// matter: allocate it with the checked size arithmetic of py/misc.h (m_new, xo_size_mul),
// which raises MemoryError instead of wrapping.
size_t xo_seq_multiply_len(size_t len, size_t times);

// Writes [len] items of [item_size] bytes from [items] [times] times into [dest].
void xo_seq_multiply(const void *items, size_t item_size, size_t len, size_t times, void *dest);

// The index method of an immutable sequence: args[0] is the sequence (its type names the
// container in errors), args[1] the value sought, args[2] and args[3] the optional start and
// end, resolved as slice bounds against [len]. Returns the first position among [items]
// holding an equal item; raises ValueError "object not in sequence". [n_args] counts args.
// The items must not change during the comparisons (tuples).
xo_obj_t xo_seq_index_obj(const xo_obj_t *items, size_t len, size_t n_args, const xo_obj_t *args);

// The number of items of [items] equal to [value], as a small int.
xo_obj_t xo_seq_count_obj(const xo_obj_t *items, size_t len, xo_obj_t value);
