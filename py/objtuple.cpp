// The tuple type: construction, printing, comparison, concatenation, repetition, hashing,
// subscription, iteration and the count/index methods.
#include "py/objtuple.h"

#include <cstring>

#include "py/objlist.h"
#include "py/objslice.h"
#include "py/runtime.h"
#include "py/sequence.h"
#include "py/slice_quick.h"
#include "py/objfun_native.h"
#include "py/runtime.h"
#include "supervisor/shared/translate/translate.h"
#include "py/objdict.h"

// Implements tuples as single blocks of a length followed by item handles, with one static object
// standing for the empty tuple. Operations that yield a tuple go through xo_obj_new_tuple, either
// copying items in directly or asking for an unfilled block and filling it before anyone else sees
// it. The operators accept a right operand whose type iterates with xo_obj_tuple_getiter, which is
// how types built on tuples are recognised. Returning a null object means that the operation is
// not supported here and leaves the outcome to the caller.
const xo_obj_tuple_t xo_const_empty_tuple_obj = {{&xo_type_tuple}, 0};

xo_obj_t xo_obj_new_tuple(size_t n, const xo_obj_t *items) {
    // The shared static object is returned even when the caller wants to fill the items itself, so
    // callers must not store anything into a result of length 0.
    if (n == 0) {
        return xo_const_empty_tuple;
    }
    xo_obj_tuple_t *t = xo_obj_malloc_var(xo_obj_tuple_t, xo_obj_t, n, &xo_type_tuple);
    t->len = n;
    if (items != nullptr) {
        xo_obj_copy_handles(t->items, items, n);
    }
    return ((xo_obj_t)(t));
}

// True for objects whose native part is laid out as a tuple: their type iterates with the
// tuple iterator.
static bool is_tuple_like(xo_obj_t o) {
    if (!xo_obj_is_obj(o)) {
        return false;
    }
    const xo_obj_type_t *type = xo_obj_get_type(o);
    // The two flags are tested first because they change what the iter slot holds; the getiter
    // member may be read just when both are clear.
    return (type->flags & (XO_TYPE_FLAG_ITER_NEXT | XO_TYPE_FLAG_ITER_PAIR)) == 0
           && xo_type_has_slot(type, iter)
           && xo_type_get_slot(type, iter).getiter == xo_obj_tuple_getiter;
}

void xo_obj_tuple_get(xo_obj_t t, size_t *len, xo_obj_t **items) {
    // The type is not checked here. The item pointer refers into the tuple's own block, so it is
    // valid no longer than the tuple itself.
    xo_obj_tuple_t *self = (xo_obj_tuple_t *)(t);
    *len = self->len;
    *items = &self->items[0];
}

void xo_obj_tuple_del(xo_obj_t t) {
    m_free((t));
}

void xo_obj_tuple_print(const xo_print_t *print, xo_obj_t o, xo_print_kind_t kind) {
    xo_obj_tuple_t *self = (xo_obj_tuple_t *)(o);
    const char *sep = ", ";
    if (kind == PRINT_JSON) {
        // JSON output requires the caller to pass the extended print record, from which the item
        // separator is taken.
        sep = ((const xo_print_ext_t *)print)->item_separator;
        xo_print_str(print, "[");
    } else {
        xo_print_str(print, "(");
        // Items are shown in repr form even when the tuple is printed with str, so a string inside
        // it keeps its quotes.
        kind = PRINT_REPR;
    }
    for (size_t i = 0; i < self->len; i++) {
        if (i > 0) {
            xo_print_str(print, sep);
        }
        xo_obj_print_helper(print, self->items[i], kind);
    }
    if (kind == PRINT_JSON) {
        xo_print_str(print, "]");
    } else {
        // A single item needs a trailing comma to read as a tuple: one item 1 prints as (1,),
        // while an empty tuple prints as ().
        if (self->len == 1) {
            xo_print_str(print, ",");
        }
        xo_print_str(print, ")");
    }
}

// Collects the items of [iterable] into a temporary array (4 slots, doubling) and returns
// a new tuple of them.
static xo_obj_t tuple_from_iterable(xo_obj_t iterable) {
    // The first items gather on the machine stack (which the collector scans), so a short
    // tuple costs one allocation; longer ones continue in a heap array that doubles.
    xo_obj_t first[16];
    // Capacity starts at the 16 stack slots. Collecting 40 items moves to a heap array of 32 at
    // the 17th item and grows that to 64 at the 33rd.
    size_t alloc = sizeof(first) / sizeof(first[0]);
    size_t len = 0;
    xo_obj_t *items = first;
    xo_obj_iter_buf_t iter_buf;
    xo_obj_t iter = xo_getiter(iterable, &iter_buf);
    xo_obj_t item;
    while ((item = xo_iternext(iter)) != XO_OBJ_STOP_ITERATION) {
        if (len == alloc) {
            // The first growth copies by hand, because the stack array is not a heap block that
            // m_renew could resize.
            if (items == first) {
                items = m_new(xo_obj_t, alloc * 2);
                memcpy(items, first, sizeof(first));
            } else {
                items = m_renew(xo_obj_t, items, alloc, alloc * 2);
            }
            alloc *= 2;
        }
        items[len++] = item;
    }
    // The tuple gets an exact-size copy of the handles, so the spare capacity goes away with the
    // temporary array. An iterable without items yields the static empty tuple.
    xo_obj_t tuple = xo_obj_new_tuple(len, items);
    if (items != first) {
        m_del(xo_obj_t, items, alloc);
    }
    return tuple;
}

static xo_obj_t tuple_make_new(const xo_obj_type_t *type, size_t n_args, size_t n_kw,
                               const xo_obj_t *args) {
    (void)type;
    xo_arg_check_num_sig(n_args, n_kw, XO_OBJ_FUN_MAKE_SIG(0, 1, false));
    if (n_args == 0) {
        return xo_const_empty_tuple;
    }
    // A tuple cannot change, so an exact tuple is returned as it is instead of being copied.
    if (xo_obj_type_is(args[0], &xo_type_tuple)) {
        return args[0];
    }
    return tuple_from_iterable(args[0]);
}

xo_obj_t xo_obj_tuple_unary_op(xo_unary_op_t op, xo_obj_t self_in) {
    xo_obj_tuple_t *self = (xo_obj_tuple_t *)(self_in);
    switch (op) {
        case XO_UNARY_OP_BOOL:
            return xo_obj_new_bool(self->len != 0);
        case XO_UNARY_OP_LEN:
            return xo_obj_new_small_int(self->len);
        case XO_UNARY_OP_HASH: {
            // Start from a constant shared by every tuple and add the items' hashes.
            xo_uint_t hash = (xo_uint_t)&xo_const_empty_tuple_obj;
            // Addition ignores order, so (1, 2) and (2, 1) hash alike. The final shift pair drops
            // the top bit and copies the next one into it: with 32-bit words a sum of 0x40000000
            // becomes -0x40000000.
            for (size_t i = 0; i < self->len; i++) {
                hash += (xo_uint_t)xo_obj_small_int_value(
                    xo_unary_op(XO_UNARY_OP_HASH, self->items[i]));
            }
            // Keep the low 31 bits, sign-extended, so the sum is a small int.
            return xo_obj_new_small_int((xo_int_t)(hash << 1) >> 1);
        }
        default:
            return XO_OBJ_NULL;
    }
}

// [self] repeated [times] times (<= 0 gives the empty tuple).
static xo_obj_t tuple_repeat(xo_obj_tuple_t *self, xo_int_t times) {
    // Testing the sign before the cast to size_t matters, since a negative count would turn into a
    // huge one. An empty source also stops here, before the static tuple could be handed to the
    // filling step.
    if (times <= 0 || self->len == 0) {
        return xo_const_empty_tuple;
    }
    size_t n = xo_seq_multiply_len(self->len, (size_t)times);
    xo_obj_t result = xo_obj_new_tuple(n, nullptr);
    xo_obj_tuple_t *t = (xo_obj_tuple_t *)(result);
    xo_seq_multiply(self->items, sizeof(xo_obj_t), self->len, (size_t)times, t->items);
    return result;
}

xo_obj_t xo_obj_tuple_binary_op(xo_binary_op_t op, xo_obj_t lhs, xo_obj_t rhs) {
    xo_obj_tuple_t *self = (xo_obj_tuple_t *)(lhs);
    switch (op) {
        case XO_BINARY_OP_ADD:
        case XO_BINARY_OP_INPLACE_ADD: {
            if (!is_tuple_like(rhs)) {
                return XO_OBJ_NULL;
            }
            xo_obj_tuple_t *other = (xo_obj_tuple_t *)(rhs);
            size_t n = xo_size_add(self->len, other->len);
            xo_obj_t result = xo_obj_new_tuple(n, nullptr);
            // For (1, 2) + (3,) the first copy fills positions 0 and 1 and the second starts at
            // position 2. The in-place form builds a new tuple too, leaving the left operand
            // untouched.
            if (n != 0) {
                xo_obj_tuple_t *t = (xo_obj_tuple_t *)(result);
                memcpy(t->items, self->items, self->len * sizeof(xo_obj_t));
                memcpy(t->items + self->len, other->items, other->len * sizeof(xo_obj_t));
            }
            return result;
        }
        case XO_BINARY_OP_MULTIPLY:
        case XO_BINARY_OP_INPLACE_MULTIPLY:
        case XO_BINARY_OP_REVERSE_MULTIPLY: {
            xo_int_t times;
            // In the reversed form the tuple is still the left operand here and the count the
            // right one.
            if (!xo_obj_get_int_maybe(rhs, &times)) {
                return XO_OBJ_NULL;
            }
            return tuple_repeat(self, times);
        }
        case XO_BINARY_OP_EQUAL:
        case XO_BINARY_OP_LESS:
        case XO_BINARY_OP_LESS_EQUAL:
        case XO_BINARY_OP_MORE:
        case XO_BINARY_OP_MORE_EQUAL: {
            if (!is_tuple_like(rhs)) {
                return XO_OBJ_NULL;
            }
            xo_obj_tuple_t *other = (xo_obj_tuple_t *)(rhs);
            return xo_obj_new_bool(
                xo_seq_cmp_objs(op, self->items, self->len, other->items, other->len));
        }
        default:
            return XO_OBJ_NULL;
    }
}

xo_obj_t xo_obj_tuple_subscr(xo_obj_t self_in, xo_obj_t index, xo_obj_t value) {
    // The sentinel stands for a read. A null value asks for deletion and another value for a
    // store, and both are refused.
    if (value != XO_OBJ_SENTINEL) {
        return XO_OBJ_NULL;  // tuples are immutable
    }
    xo_obj_tuple_t *self = (xo_obj_tuple_t *)(self_in);
    if (xo_obj_is_slice(index)) {
        xo_bound_slice_t bound;
        if (!xo_seq_get_fast_slice_indexes(self->len, index, &bound)) {
            xo_raise_NotImplementedError(
                XO_ERROR_TEXT("only slices with step=1 (aka None) are supported"));
        }
        // The count is an unsigned subtraction, so it relies on start not exceeding stop. Bounds 1
        // and 3 copy two handles, beginning with the second item.
        return xo_obj_new_tuple(bound.stop - bound.start, self->items + bound.start);
    }
    size_t pos = xo_get_index(xo_obj_get_type(self_in), self->len, index, false);
    return self->items[pos];
}

xo_obj_t xo_obj_tuple_slice_quick(xo_obj_t tuple, xo_obj_t start, xo_obj_t stop, xo_obj_t step) {
    if (!xo_obj_type_is(tuple, &xo_type_tuple)) {
        return XO_OBJ_NULL;
    }
    xo_obj_tuple_t *self = (xo_obj_tuple_t *)tuple;
    xo_slice_run_t run;
    // Returning null for a step other than 1 leaves the error to the general subscript, which
    // raises it.
    if (!xo_slice_quick(start, stop, step, self->len, &run) || run.step != 1) {
        return XO_OBJ_NULL;
    }
    return xo_obj_new_tuple(run.count, self->items + run.start);
}

static xo_obj_t tuple_it_iternext(xo_obj_t self_in) {
    xo_obj_seq_iter_t *it = (xo_obj_seq_iter_t *)(self_in);
    xo_obj_tuple_t *t = (xo_obj_tuple_t *)(it->obj);
    // The position stays at the length once the items run out, so further calls keep reporting the
    // end.
    if (it->cur >= t->len) {
        return XO_OBJ_STOP_ITERATION;
    }
    return t->items[it->cur++];
}

xo_obj_t xo_obj_tuple_getiter(xo_obj_t o, xo_obj_iter_buf_t *iter_buf) {
    // is_tuple_like compares against this function's address, so a type counts as a tuple when its
    // slot holds this very function and not a wrapper around it.
    return xo_seq_iter_new(iter_buf, tuple_it_iternext, o);
}

// tuple.count(value)
static xo_obj_t tuple_count(xo_obj_t self_in, xo_obj_t value) {
    xo_obj_tuple_t *self = (xo_obj_tuple_t *)(self_in);
    return xo_seq_count_obj(self->items, self->len, value);
}
static XO_DEFINE_CONST_FUN_OBJ_2(tuple_count_obj, tuple_count);

// tuple.index(value[, start[, end]])
static xo_obj_t tuple_index(size_t n_args, const xo_obj_t *args) {
    xo_obj_tuple_t *self = (xo_obj_tuple_t *)(args[0]);
    // The whole argument array is passed on, with the tuple itself still at args[0], so the
    // searched value is at args[1] and the optional bounds follow.
    return xo_seq_index_obj(self->items, self->len, n_args, args);
}
// The limits count the tuple itself: 2 is the tuple and a value, 4 adds start and end.
static XO_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(tuple_index_obj, 2, 4, tuple_index);

static const xo_rom_map_elem_t tuple_locals_dict_table[] = {
    {XO_ROM_QSTR(XO_QSTR_count), XO_ROM_PTR(&tuple_count_obj)},
    {XO_ROM_QSTR(XO_QSTR_index), XO_ROM_PTR(&tuple_index_obj)},
};
static XO_DEFINE_CONST_DICT(tuple_locals_dict, tuple_locals_dict_table);

XO_DEFINE_CONST_OBJ_TYPE(
    xo_type_tuple, XO_QSTR_tuple, XO_TYPE_FLAG_JSON,
    make_new, tuple_make_new,
    print, xo_obj_tuple_print,
    unary_op, xo_obj_tuple_unary_op,
    binary_op, xo_obj_tuple_binary_op,
    subscr, xo_obj_tuple_subscr,
    getiter, xo_obj_tuple_getiter,
    locals_dict, &tuple_locals_dict);

