// collections.deque and the collections module.
#include "py/objdeque.h"

#include "py/argcheck.h"
#include "py/objdict.h"
#include "py/objstr.h"
#include "py/objfun_native.h"
#include "py/objnamedtuple.h"
#include "py/runtime.h"
#include "py/sequence.h"
#include "supervisor/shared/translate/translate.h"

// Implements a bounded double-ended queue as a ring buffer, and the globals table of the module
// that exposes it beside named tuples and the ordered dict. Two slot indices carry the state:
// items enter at i_put or just before i_get, and pops take from the same two ends, stepping with
// next_slot and prev_slot. The constructor and extend feed their items through append, so the
// full-deque rule holds there too. Equal indices mean empty, which is why both append functions
// must move the opposite index, or raise, when the ring is full.
static constexpr size_t DEQUE_FLAG_CHECK_FULL = 1;

static xo_obj_deque_t *deque_of(xo_obj_t self_in) { return (xo_obj_deque_t *)self_in; }

// With alloc 6, the slot after 5 is 0 and the slot before 0 is 5. Testing for 0 first keeps the
// unsigned index from wrapping below zero.
static size_t next_slot(const xo_obj_deque_t *d, size_t i) { return i + 1 == d->alloc ? 0 : i + 1; }
static size_t prev_slot(const xo_obj_deque_t *d, size_t i) { return i == 0 ? d->alloc - 1 : i - 1; }

static size_t deque_len(const xo_obj_deque_t *d) {
    // Once i_put has wrapped behind i_get, the ring size is added before subtracting: alloc 6,
    // i_get 4 and i_put 1 give 1 + 6 - 4 = 3 items.
    return d->i_put >= d->i_get ? d->i_put - d->i_get : d->i_put + d->alloc - d->i_get;
}

// deque(iterable, maxlen[, flags]): positional only.
static xo_obj_t deque_make_new(const xo_obj_type_t *type, size_t n_args, size_t n_kw, const xo_obj_t *args) {
    xo_arg_check_num_sig(n_args, n_kw, XO_OBJ_FUN_MAKE_SIG(2, 3, false));
    xo_int_t maxlen = xo_obj_get_int(args[1]);
    // A maxlen of -1 would yield zero slots after the + 1 below. A maxlen of 0 is accepted and
    // gives a deque that keeps nothing.
    if (maxlen < 0) {
        xo_raise_ValueError(nullptr);
    }
    xo_obj_deque_t *d = xo_obj_malloc(xo_obj_deque_t, type);
    // The spare slot is what tells a full ring from an empty one, since equal indices stand for
    // empty.
    d->alloc = (size_t)maxlen + 1;
    d->i_get = d->i_put = 0;
    d->items = m_new0(xo_obj_t, d->alloc);
    d->flags = n_args > 2 ? (size_t)xo_obj_get_int(args[2]) : 0;
    // A longer iterable leaves its last maxlen items. For [1, 2, 3] with maxlen 2, alloc is 3;
    // storing 3 in slot 2 brings i_put to 0, which equals i_get, so slot 0 is cleared and i_get
    // becomes 1.
    xo_obj_deque_extend((xo_obj_t)d, args[0]);
    return (xo_obj_t)d;
}

xo_obj_t xo_obj_deque_append(xo_obj_t self_in, xo_obj_t item) {
    xo_obj_deque_t *d = deque_of(self_in);
    size_t next = next_slot(d, d->i_put);
    // Tested before anything is written, so a refused append leaves the deque unchanged.
    if ((d->flags & DEQUE_FLAG_CHECK_FULL) && next == d->i_get) {
        xo_raise_msg(&xo_type_IndexError, XO_ERROR_TEXT("full"));
    }
    d->items[d->i_put] = item;
    d->i_put = next;
    if (d->i_put == d->i_get) {  // it was full: the oldest item goes
        d->items[d->i_get] = XO_OBJ_NULL;
        d->i_get = next_slot(d, d->i_get);
    }
    return xo_const_none;
}
static XO_DEFINE_CONST_FUN_OBJ_2(deque_append_obj, xo_obj_deque_append);

static xo_obj_t deque_appendleft(xo_obj_t self_in, xo_obj_t item) {
    xo_obj_deque_t *d = deque_of(self_in);
    size_t prev = prev_slot(d, d->i_get);
    if ((d->flags & DEQUE_FLAG_CHECK_FULL) && d->i_put == prev) {
        xo_raise_msg(&xo_type_IndexError, XO_ERROR_TEXT("full"));
    }
    d->i_get = prev;
    d->items[prev] = item;
    // With alloc 3, i_get 0 and i_put 2, the new item lands in slot 2; i_put then steps back to 1
    // and that slot is cleared, leaving two items.
    if (d->i_put == d->i_get) {  // it was full: the newest item goes
        d->i_put = prev_slot(d, d->i_put);
        d->items[d->i_put] = XO_OBJ_NULL;
    }
    return xo_const_none;
}
static XO_DEFINE_CONST_FUN_OBJ_2(deque_appendleft_obj, deque_appendleft);

xo_obj_t xo_obj_deque_extend(xo_obj_t self_in, xo_obj_t iterable) {
    xo_obj_iter_buf_t iter_buf;
    xo_obj_t iter = xo_getiter(iterable, &iter_buf);
    xo_obj_t item;
    while ((item = xo_iternext(iter)) != XO_OBJ_STOP_ITERATION) {
        // Items go in one at a time, so if a full deque raises midway, those already appended
        // stay.
        xo_obj_deque_append(self_in, item);
    }
    return xo_const_none;
}
static XO_DEFINE_CONST_FUN_OBJ_2(deque_extend_obj, xo_obj_deque_extend);

static void raise_empty() { xo_raise_msg(&xo_type_IndexError, XO_ERROR_TEXT("empty")); }

static xo_obj_t deque_pop(xo_obj_t self_in) {
    xo_obj_deque_t *d = deque_of(self_in);
    if (d->i_get == d->i_put) {
        raise_empty();
    }
    // i_put is one past the newest item, so it steps back before the read.
    d->i_put = prev_slot(d, d->i_put);
    xo_obj_t item = d->items[d->i_put];
    d->items[d->i_put] = XO_OBJ_NULL;
    return item;
}
static XO_DEFINE_CONST_FUN_OBJ_1(deque_pop_obj, deque_pop);

static xo_obj_t deque_popleft(xo_obj_t self_in) {
    xo_obj_deque_t *d = deque_of(self_in);
    if (d->i_get == d->i_put) {
        raise_empty();
    }
    xo_obj_t item = d->items[d->i_get];
    d->items[d->i_get] = XO_OBJ_NULL;
    d->i_get = next_slot(d, d->i_get);
    return item;
}
static XO_DEFINE_CONST_FUN_OBJ_1(deque_popleft_obj, deque_popleft);

static xo_obj_t deque_unary_op(xo_unary_op_t op, xo_obj_t self_in) {
    const xo_obj_deque_t *d = deque_of(self_in);
    switch (op) {
        case XO_UNARY_OP_BOOL:
            return xo_obj_new_bool(d->i_get != d->i_put);
        case XO_UNARY_OP_LEN:
            return XO_OBJ_NEW_SMALL_INT((xo_int_t)deque_len(d));
        default:
            return XO_OBJ_NULL;
    }
}

static xo_obj_t deque_subscr(xo_obj_t self_in, xo_obj_t index, xo_obj_t value) {
    if (value == XO_OBJ_NULL) {
        return XO_OBJ_NULL;  // deletion is unsupported
    }
    xo_obj_deque_t *d = deque_of(self_in);
    // The Python index counts from the oldest item, and the sum may pass the end of the ring once:
    // alloc 6, i_get 4 and index 3 give 7, which becomes slot 1.
    size_t i = d->i_get + xo_get_index(xo_obj_get_type(self_in), deque_len(d), index, false);
    if (i >= d->alloc) {
        i -= d->alloc;
    }
    if (value == XO_OBJ_SENTINEL) {
        return d->items[i];
    }
    d->items[i] = value;
    return xo_const_none;
}

// The iterator: {iternext, deque, cursor}; it ends where the deque's current end is.
static xo_obj_t deque_iternext(xo_obj_t self_in) {
    xo_obj_seq_iter_t *it = (xo_obj_seq_iter_t *)self_in;
    xo_obj_deque_t *d = deque_of(it->obj);
    if (it->cur == d->i_put) {
        return XO_OBJ_STOP_ITERATION;
    }
    xo_obj_t item = d->items[it->cur];
    // The cursor is a slot number and not an item index, so it wraps like the deque's own indices
    // and has to start at i_get.
    it->cur = next_slot(d, it->cur);
    return item;
}

static xo_obj_t deque_getiter(xo_obj_t self_in, xo_obj_iter_buf_t *iter_buf) {
    xo_obj_t iter = xo_seq_iter_new(iter_buf, deque_iternext, self_in);
    ((xo_obj_seq_iter_t *)iter)->cur = deque_of(self_in)->i_get;
    return iter;
}

static const xo_rom_map_elem_t deque_locals_table[] = {
    {XO_ROM_QSTR(XO_QSTR_append), XO_ROM_PTR(&deque_append_obj)},
    {XO_ROM_QSTR(XO_QSTR_appendleft), XO_ROM_PTR(&deque_appendleft_obj)},
    {XO_ROM_QSTR(XO_QSTR_extend), XO_ROM_PTR(&deque_extend_obj)},
    {XO_ROM_QSTR(XO_QSTR_pop), XO_ROM_PTR(&deque_pop_obj)},
    {XO_ROM_QSTR(XO_QSTR_popleft), XO_ROM_PTR(&deque_popleft_obj)},
};
static XO_DEFINE_CONST_DICT(deque_locals, deque_locals_table);

XO_DEFINE_CONST_OBJ_TYPE(xo_type_deque, XO_QSTR_deque, 0, make_new, deque_make_new, unary_op, deque_unary_op,
                         subscr, deque_subscr, getiter, deque_getiter, locals_dict, &deque_locals);

// namedtuple(name, fields): a new named-tuple type.
static xo_obj_t collections_namedtuple(xo_obj_t name, xo_obj_t fields) {
    return xo_obj_namedtuple_type_from_fields(xo_obj_str_get_qstr(name), fields);
}
static XO_DEFINE_CONST_FUN_OBJ_2(collections_namedtuple_obj, collections_namedtuple);

static const xo_rom_map_elem_t collections_globals_table[] = {
    {XO_ROM_QSTR(XO_QSTR___name__), XO_ROM_QSTR(XO_QSTR_collections)},
    {XO_ROM_QSTR(XO_QSTR_deque), XO_ROM_PTR(&xo_type_deque)},
    {XO_ROM_QSTR(XO_QSTR_namedtuple), XO_ROM_PTR(&collections_namedtuple_obj)},
    {XO_ROM_QSTR(XO_QSTR_OrderedDict), XO_ROM_PTR(&xo_type_ordereddict)},
};
XO_DEFINE_CONST_DICT(xo_module_collections_globals, collections_globals_table);
