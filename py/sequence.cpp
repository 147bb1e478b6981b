// Sequence helpers shared by lists, tuples, ranges, strings and bytes: slice resolution,
// lexicographic comparison, repetition, index and count, and the polymorphic iterator.
#include "py/sequence.h"

#include <cstring>

#include "py/objlist.h"
#include "py/objslice.h"
#include "py/runtime.h"
#include "py/objfun_native.h"
#include "py/runtime.h"
#include "supervisor/shared/translate/translate.h"
#include "py/objdict.h"

// ---------------------------------------------------------------------------------------
// The polymorphic iterator: one type whose next step is a function stored in the object.

static xo_obj_t polymorph_it_iternext(xo_obj_t self_in) {
    // Only the leading base and iternext fields are read, which every iterator layout in
    // sequence.h shares. The function receives the whole object and casts it to its own layout, so
    // those two fields must stay first.
    xo_obj_polymorph_iter_t *self = (xo_obj_polymorph_iter_t *)self_in;
    return self->iternext(self_in);
}

XO_DEFINE_CONST_OBJ_TYPE(
    xo_type_polymorph_iter, XO_QSTR_iterator, XO_TYPE_FLAG_ITER_NEXT,
    iternext, polymorph_it_iternext);

// Valid just for objects of the finaliser type: in xo_obj_seq_iter_t the word after iternext is
// the iterated object, not a function.
static xo_obj_t polymorph_it_del(xo_obj_t self_in) {
    xo_obj_polymorph_iter_with_finaliser_t *self = (xo_obj_polymorph_iter_with_finaliser_t *)self_in;
    return self->finaliser(self_in);
}
static XO_DEFINE_CONST_FUN_OBJ_1(polymorph_it_del_obj, polymorph_it_del);

static const xo_rom_map_elem_t polymorph_it_locals_dict_table[] = {
    {XO_ROM_QSTR(XO_QSTR___del__), XO_ROM_PTR(&polymorph_it_del_obj)},
};
static XO_DEFINE_CONST_DICT(polymorph_it_locals_dict, polymorph_it_locals_dict_table);

// Steps exactly like the plain type; the only addition is the locals dictionary through which
// __del__ is found.
XO_DEFINE_CONST_OBJ_TYPE(
    xo_type_polymorph_iter_with_finaliser, XO_QSTR_iterator, XO_TYPE_FLAG_ITER_NEXT,
    iternext, polymorph_it_iternext,
    locals_dict, &polymorph_it_locals_dict);

xo_obj_t xo_seq_iter_new(xo_obj_iter_buf_t *iter_buf, xo_obj_t (*iternext)(xo_obj_t), xo_obj_t obj) {
    static_assert(sizeof(xo_obj_seq_iter_t) <= sizeof(xo_obj_iter_buf_t), "fits the caller's buffer");
    // A caller's buffer is used in place, so the returned iterator is valid only as long as that
    // buffer. The heap path allocates the full buffer size, so both paths offer the same room.
    xo_obj_seq_iter_t *it = iter_buf != nullptr
                                ? (xo_obj_seq_iter_t *)iter_buf
                                : (xo_obj_seq_iter_t *)xo_obj_malloc_helper(sizeof(xo_obj_iter_buf_t),
                                                                            &xo_type_polymorph_iter);
    // Set on both paths, since a caller's buffer has not been given a type yet.
    it->base.type = &xo_type_polymorph_iter;
    it->iternext = iternext;
    it->obj = obj;
    it->cur = 0;
    return (xo_obj_t)it;
}

// ---------------------------------------------------------------------------------------
// Slices

bool xo_seq_get_fast_slice_indexes(size_t len, xo_obj_t slice, xo_bound_slice_t *bound) {
    xo_obj_slice_indices(slice, len, bound);
    // The resolved stop is exclusive. Going down, adding one makes it inclusive: [4:1:-1] over
    // five items has stop 1, which becomes 2, and items 4, 3, 2 are taken. For an empty run such
    // as [1:4:-1], stop becomes 5 and is then pulled back to 2, one above start, so a loop running
    // while i >= stop takes nothing.
    if (bound->step < 0) {
        bound->stop++;
        if (bound->start < bound->stop) {
            bound->stop = bound->start + 1;
        }
    } else if (bound->start > bound->stop) {
        // For [3:1] stop becomes 3, so stop - start is 0 and not a negative length.
        bound->stop = bound->start;
    }
    return bound->step == 1;
}

xo_obj_t xo_seq_extract_slice(const xo_obj_t *items, const xo_bound_slice_t *bound) {
    xo_obj_t list = xo_obj_new_list(0, nullptr);
    // 64-bit positions: a step near the word limits must not wrap past the end.
    int64_t step = bound->step;
    // The two directions test stop differently because it is exclusive going up and inclusive
    // going down. With start 4, stop 2 and step -2, items 4 and 2 are both taken.
    if (step > 0) {
        for (int64_t i = bound->start; i < bound->stop; i += step) {
            xo_obj_list_append(list, items[i]);
        }
    } else {
        for (int64_t i = bound->start; i >= bound->stop; i += step) {
            xo_obj_list_append(list, items[i]);
        }
    }
    return list;
}

// ---------------------------------------------------------------------------------------
// Comparison

// The first pair that differs decides; equal prefixes are decided by length. [op] is
// EQUAL, MORE or MORE_EQUAL here (LESS forms were turned round by the callers).
static bool decide_by_length(xo_binary_op_t op, size_t len1, size_t len2) {
    // After an equal prefix the longer sequence is the greater, so unequal lengths satisfy the
    // MORE forms only when the first is longer. With equal lengths, EQUAL and MORE_EQUAL hold and
    // MORE does not.
    if (len1 != len2) {
        return op != XO_BINARY_OP_EQUAL && len1 > len2;
    }
    return op != XO_BINARY_OP_MORE;
}

bool xo_seq_cmp_objs(xo_binary_op_t op, const xo_obj_t *items1, size_t len1,
                     const xo_obj_t *items2, size_t len2) {
    // Different lengths settle equality before any element comparison, which could run program
    // code.
    if (op == XO_BINARY_OP_EQUAL && len1 != len2) {
        return false;
    }
    // a < b is evaluated as b > a, so the lengths must be swapped along with the items. Afterwards
    // only the MORE forms and EQUAL remain, as decide_by_length requires.
    if (op == XO_BINARY_OP_LESS || op == XO_BINARY_OP_LESS_EQUAL) {
        const xo_obj_t *t = items1;
        items1 = items2;
        items2 = t;
        size_t l = len1;
        len1 = len2;
        len2 = l;
        op = op == XO_BINARY_OP_LESS ? XO_BINARY_OP_MORE : XO_BINARY_OP_MORE_EQUAL;
    }
    size_t common = len1 < len2 ? len1 : len2;
    for (size_t i = 0; i < common; i++) {
        // Equality finds the deciding pair, and op is applied to that pair alone. (1, 5) < (1, 7)
        // becomes (1, 7) > (1, 5): the ones are equal, then 7 > 5 gives true. Only the True object
        // itself counts as a positive result.
        if (!xo_obj_equal(items1[i], items2[i])) {
            if (op == XO_BINARY_OP_EQUAL) {
                return false;
            }
            return xo_binary_op(op, items1[i], items2[i]) == xo_const_true;
        }
    }
    return decide_by_length(op, len1, len2);
}

bool xo_seq_cmp_bytes(xo_binary_op_t op, const byte *data1, size_t len1, const byte *data2,
                      size_t len2) {
    if (op == XO_BINARY_OP_EQUAL && len1 != len2) {
        return false;
    }
    if (op == XO_BINARY_OP_LESS || op == XO_BINARY_OP_LESS_EQUAL) {
        const byte *t = data1;
        data1 = data2;
        data2 = t;
        size_t l = len1;
        len1 = len2;
        len2 = l;
        op = op == XO_BINARY_OP_LESS ? XO_BINARY_OP_MORE : XO_BINARY_OP_MORE_EQUAL;
    }
    size_t common = len1 < len2 ? len1 : len2;
    // Skipping memcmp for an empty prefix lets an empty string come with a null pointer. Bytes
    // compare as unsigned values, so 0x80 ranks above 0x7F.
    int cmp = common == 0 ? 0 : memcmp(data1, data2, common);
    if (cmp != 0) {
        return op != XO_BINARY_OP_EQUAL && cmp > 0;
    }
    return decide_by_length(op, len1, len2);
}

// ---------------------------------------------------------------------------------------
// Repetition, index and count

size_t xo_seq_multiply_len(size_t len, size_t times) {
    size_t n;
    // The second test catches products that fit size_t but not a signed word. With 32-bit words,
    // 65536 * 32768 is 2147483648, one above the limit, and raises.
    if (__builtin_mul_overflow(len, times, &n) || n > (size_t)INTPTR_MAX) {
        xo_raise_OverflowError_varg(XO_ERROR_TEXT("small int overflow"));
    }
    return n;
}

void xo_seq_multiply(const void *items, size_t item_size, size_t len, size_t times, void *dest) {
    size_t run = item_size * len;  // the caller's allocation of run * times bytes succeeded
    byte *out = (byte *)dest;
    // Two 4-byte items repeated three times make a run of 8 bytes, written at offsets 0, 8 and 16.
    // Zero times writes nothing. dest must not overlap items, because memcpy does not allow it.
    for (size_t i = 0; i < times; i++) {
        memcpy(out, items, run);
        out += run;
    }
}

xo_obj_t xo_seq_index_obj(const xo_obj_t *items, size_t len, size_t n_args, const xo_obj_t *args) {
    const xo_obj_type_t *type = xo_obj_get_type(args[0]);
    size_t start = 0;
    size_t stop = len;
    // Without the optional bounds the whole sequence is searched. The end can only be given
    // together with a start, since arguments are positional.
    if (n_args >= 3) {
        start = xo_get_index(type, len, args[2], true);
    }
    if (n_args >= 4) {
        stop = xo_get_index(type, len, args[3], true);
    }
    // If start is not below stop the loop is skipped and the search fails as not found. The result
    // counts from the beginning of the sequence, not from start: seeking 7 in (7, 8, 7) from 1
    // returns 2.
    for (size_t i = start; i < stop; i++) {
        if (xo_obj_equal(items[i], args[1])) {
            return xo_obj_new_small_int((xo_int_t)i);
        }
    }
    xo_raise_ValueError(XO_ERROR_TEXT("object not in sequence"));
}

xo_obj_t xo_seq_count_obj(const xo_obj_t *items, size_t len, xo_obj_t value) {
    xo_int_t count = 0;
    for (size_t i = 0; i < len; i++) {
        // Uses the same equality as the index search, so both agree on what matches; an empty
        // sequence gives 0.
        if (xo_obj_equal(items[i], value)) {
            count++;
        }
    }
    return xo_obj_new_small_int(count);
}
