// The list type: storage growth and shrinking, subscription, operators, iteration, the
// in-place stable sort and the Python methods.
#include "py/objlist.h"

#include <cstring>

#include "py/nlr.h"
#include "py/objslice.h"
#include "py/objtuple.h"
#include "py/slice_quick.h"
#include "py/runtime.h"
#include "py/sequence.h"
#include "py/stackctrl.h"
#include "py/objfun_native.h"
#include "py/runtime.h"
#include "supervisor/shared/translate/translate.h"
#include "py/objdict.h"

// Stores a list as one heap array of handles with a length and a capacity, keeping the slots past
// the length zeroed. Methods, operators and subscription share a few workers: grow_for_one and
// resize make room, remove_at and replace_run move items, and list_index checks positions.
// Conversions, comparisons and key calls can run program code that changes the same list, so
// lengths and item pointers are read again after them. Sorting goes further: it detaches the
// array, sorts it in place and reattaches it even when an exception passes through.
#define LIST_MIN_ALLOC (4)

// A plain cast with no type check: the caller must already know that the object is a list.
static xo_obj_list_t *as_list(xo_obj_t o) {
    return (xo_obj_list_t *)(o);
}

// Reallocates the item array of [self] to [new_alloc] slots, zeroing any new part.
static void resize(xo_obj_list_t *self, size_t new_alloc) {
    // The array may move, so a pointer taken from self->items before this call is stale
    // afterwards. The fields are set only once the new array exists, so a raise in m_renew leaves
    // them as they were.
    xo_obj_t *items = m_renew(xo_obj_t, self->items, self->alloc, new_alloc);
    if (new_alloc > self->alloc) {
        memset(items + self->alloc, 0, (new_alloc - self->alloc) * sizeof(xo_obj_t));
    }
    self->items = items;
    self->alloc = new_alloc;
}

// Makes room for one more item: the capacity doubles when full (4 from a detached list).
static void grow_for_one(xo_obj_list_t *self) {
    // Capacities run 4, 8, 16 and so on, which keeps the average cost of an append constant.
    // Capacity 0 needs its own case, since doubling it would give 0 again.
    if (self->len == self->alloc) {
        resize(self, self->alloc == 0 ? LIST_MIN_ALLOC : xo_size_mul(self->alloc, 2));
    }
}

// Sets up a list in memory the caller provides. The length is n at once while the items are still
// null handles, so the caller has to fill them before program code can see the list.
void xo_obj_list_init(xo_obj_list_t *list, size_t n) {
    list->base.type = &xo_type_list;
    list->alloc = n < LIST_MIN_ALLOC ? LIST_MIN_ALLOC : n;
    list->len = n;
    list->items = m_new0(xo_obj_t, list->alloc);
}

xo_obj_t xo_obj_new_list(size_t n, const xo_obj_t *items) {
    xo_obj_list_t *list = (xo_obj_list_t *)xo_obj_malloc_helper(sizeof(xo_obj_list_t), &xo_type_list);
    xo_obj_list_init(list, n);
    // With null items the new list has n null slots for the caller to fill, as list_repeat and the
    // addition operator do.
    if (items != nullptr) {
        xo_obj_copy_handles(list->items, items, n);
    }
    return ((xo_obj_t)(list));
}

xo_obj_t xo_obj_list_append(xo_obj_t list, xo_obj_t item) {
    xo_obj_list_t *self = as_list(list);
    // Must come before the store, because growing may replace self->items.
    grow_for_one(self);
    self->items[self->len++] = item;
    return xo_const_none;
}

// Hands out the live array, not a copy. The pointer holds only until an operation reallocates the
// list's storage.
void xo_obj_list_get(xo_obj_t list, size_t *len, xo_obj_t **items) {
    xo_obj_list_t *self = as_list(list);
    *len = self->len;
    *items = self->items;
}

// Changes the length alone and never the array, so len must not exceed the capacity. Slots given
// up are zeroed, so they do not keep hold of removed items.
void xo_obj_list_set_len(xo_obj_t list, size_t len) {
    xo_obj_list_t *self = as_list(list);
    if (len < self->len) {
        memset(self->items + len, 0, (self->len - len) * sizeof(xo_obj_t));
    }
    self->len = len;
}

// The position [index] in [self]. Converting the index may run program code (__int__)
// that shrinks the list, so the position is checked again against the length after it.
static size_t list_index(xo_obj_t self_in, xo_obj_t index) {
    xo_obj_list_t *self = as_list(self_in);
    size_t pos = xo_get_index(xo_obj_get_type(self_in), self->len, index, false);
    // If converting index 4 shrinks a list from 5 items to 2, xo_get_index has still accepted 4
    // against the old length; this test catches it.
    if (pos >= self->len) {
        xo_raise_msg_varg(&xo_type_IndexError, XO_ERROR_TEXT("%q out of range"), XO_QSTR_index);
    }
    return pos;
}

// Fits the resolved [bound] (from xo_seq_get_fast_slice_indexes) to [len] items: converting
// the slice's bounds may have run program code that shrank the list meanwhile.
static void fit_bound(xo_bound_slice_t *bound, size_t len) {
    xo_int_t n = (xo_int_t)len;
    // Limiting both ends to the same n keeps start at or below stop if it was so before, which the
    // later subtraction stop - start relies on.
    if (bound->step > 0) {
        bound->start = bound->start < n ? bound->start : n;
        bound->stop = bound->stop < n ? bound->stop : n;
    } else if (bound->start > n - 1) {
        // A backward slice starts on an item, so its limit is n - 1, or -1 for an empty list. With
        // n = 2, start 5 and stop 4 become start 1 and stop 2.
        bound->start = n - 1;
        if (bound->stop > bound->start + 1) {
            bound->stop = bound->start + 1;
        }
    }
}

void xo_obj_list_store(xo_obj_t list, xo_obj_t index, xo_obj_t value) {
    // The position is resolved before items is read, since converting the index may run code that
    // reallocates the array.
    size_t pos = list_index(list, index);
    as_list(list)->items[pos] = value;
}

// Extends [self] by the items of [other]: a list is copied directly, anything else iterated.
static void list_extend(xo_obj_t self_in, xo_obj_t other) {
    xo_obj_list_t *self = as_list(self_in);
    if (!xo_obj_type_is(other, &xo_type_list)) {
        xo_obj_iter_buf_t iter_buf;
        // Items are appended one by one, so if the iteration raises, those already taken stay in
        // the list.
        xo_obj_t iter = xo_getiter(other, &iter_buf);
        xo_obj_t item;
        while ((item = xo_iternext(iter)) != XO_OBJ_STOP_ITERATION) {
            xo_obj_list_append(self_in, item);
        }
        return;
    }
    xo_obj_list_t *src = as_list(other);
    size_t n = src->len;  // read first: src may be self
    size_t needed = xo_size_add(self->len, n);
    // The 4 extra slots leave room for a few appends. With 3 items, capacity 4 and 4 more to add,
    // needed is 7 and the new capacity is 11.
    if (needed > self->alloc) {
        resize(self, xo_size_add(needed, 4));
    }
    // When src is self, src->items is read here after the resize and so names the new array. The
    // source ends at the old length, where the destination begins, so the two do not overlap.
    memcpy(self->items + self->len, src->items, n * sizeof(xo_obj_t));
    self->len += n;
}

// Removes the item at [pos], moving later items down; halves the capacity when less than
// half of it stays in use.
static xo_obj_t remove_at(xo_obj_list_t *self, size_t pos) {
    xo_obj_t item = self->items[pos];
    self->len--;
    memmove(self->items + pos, self->items + pos + 1, (self->len - pos) * sizeof(xo_obj_t));
    // The slot just vacated still holds a copy of the last item, or the removed item if that was
    // last, until it is cleared.
    self->items[self->len] = XO_OBJ_NULL;
    // Going from 4 items to 3 with capacity 8 gives 6 < 8, so the capacity drops to 4. Halving
    // never cuts off an item: with capacity 5 the test needs 2 items or fewer, and 5 / 2 still
    // holds 2.
    if (self->alloc > LIST_MIN_ALLOC && 2 * self->len < self->alloc) {
        resize(self, self->alloc / 2);
    }
    return item;
}

xo_obj_t xo_obj_list_pop(xo_obj_t list, xo_obj_t index) {
    xo_obj_list_t *self = as_list(list);
    // Tested first so that an empty list gets its own message. If the list is emptied later, while
    // the index is converted, list_index raises instead.
    if (self->len == 0) {
        xo_raise_msg_varg(&xo_type_IndexError, XO_ERROR_TEXT("pop from empty %q"), XO_QSTR_list);
    }
    return remove_at(self, list_index(list, index));
}

xo_obj_t xo_obj_list_insert(xo_obj_t list, xo_obj_t index, xo_obj_t item) {
    xo_obj_list_t *self = as_list(list);
    // The index is converted before the length is read, because the conversion may run code that
    // changes the list.
    xo_int_t pos = xo_obj_get_int(index);
    xo_int_t len = (xo_int_t)self->len;
    // Out-of-range positions are clamped rather than refused. In a list of 3, -5 becomes -2 and
    // then 0, while 10 becomes 3, which appends.
    if (pos < 0) {
        pos += len;
        if (pos < 0) {
            pos = 0;
        }
    }
    if (pos > len) {
        pos = len;
    }
    // Guarantees a free slot at the end for the tail to shift into, and may move the array, so
    // items is read only after it.
    grow_for_one(self);
    memmove(self->items + pos + 1, self->items + pos, (self->len - (size_t)pos) * sizeof(xo_obj_t));
    self->items[pos] = item;
    self->len++;
    return xo_const_none;
}

// The position of [value] in [self] between [start] and [stop] (clamped to the length each
// step, since comparisons may run program code that changes the list), or -1.
static xo_int_t find_index(xo_obj_list_t *self, xo_obj_t value, size_t start, size_t stop) {
    for (size_t i = start; i < stop && i < self->len; i++) {
        if (xo_obj_equal(self->items[i], value)) {
            return (xo_int_t)i;
        }
    }
    return -1;
}

[[noreturn]] static void raise_not_in_sequence() {
    xo_raise_ValueError(XO_ERROR_TEXT("object not in sequence"));
}

xo_obj_t xo_obj_list_remove(xo_obj_t list, xo_obj_t value) {
    xo_obj_list_t *self = as_list(list);
    xo_int_t pos = find_index(self, value, 0, self->len);
    // The comparison that matched may itself have shortened the list, so the position is tested
    // against the current length before anything is removed.
    if (pos < 0 || (size_t)pos >= self->len) {
        raise_not_in_sequence();
    }
    remove_at(self, (size_t)pos);
    return xo_const_none;
}

xo_obj_t xo_obj_list_clear(xo_obj_t list) {
    xo_obj_list_t *self = as_list(list);
    // Goes back to four zeroed slots whatever the capacity was. On a list detached by
    // xo_obj_list_sort this attaches a new array, which the sort then recognises as a modification
    // even though the length is still 0.
    self->items = m_renew(xo_obj_t, self->items, self->alloc, LIST_MIN_ALLOC);
    memset(self->items, 0, LIST_MIN_ALLOC * sizeof(xo_obj_t));
    self->alloc = LIST_MIN_ALLOC;
    self->len = 0;
    return xo_const_none;
}

bool xo_obj_list_cmp(xo_binary_op_t op, xo_obj_t list1, xo_obj_t list2) {
    xo_obj_list_t *a = as_list(list1);
    xo_obj_list_t *b = as_list(list2);
    // Lists of different lengths cannot be equal, so no item comparison has to run. The function
    // expects EQUAL or one of the four orderings as op.
    if (op == XO_BINARY_OP_EQUAL && a->len != b->len) {
        return false;
    }
    // a < b is answered as b > a, so the code below deals only with MORE, MORE_EQUAL and EQUAL.
    if (op == XO_BINARY_OP_LESS || op == XO_BINARY_OP_LESS_EQUAL) {
        xo_obj_list_t *t = a;
        a = b;
        b = t;
        op = op == XO_BINARY_OP_LESS ? XO_BINARY_OP_MORE : XO_BINARY_OP_MORE_EQUAL;
    }
    // Lengths and items are re-read at every step: an __eq__ may change either list.
    size_t i = 0;
    for (; i < a->len && i < b->len; i++) {
        xo_obj_t x = a->items[i];
        xo_obj_t y = b->items[i];
        if (!xo_obj_equal(x, y)) {
            if (op == XO_BINARY_OP_EQUAL) {
                return false;
            }
            // The first unequal pair decides the order. For [1, 2] < [1, 3] the lists are swapped,
            // and 3 > 2 gives true.
            return xo_binary_op(op, x, y) == xo_const_true;
        }
    }
    // With a common prefix the longer list is the greater: [1, 2] > [1]. For EQUAL the lengths can
    // differ here only if a comparison changed one of the lists.
    if (a->len != b->len) {
        return op != XO_BINARY_OP_EQUAL && a->len > b->len;
    }
    // Both lists match throughout, so EQUAL and MORE_EQUAL hold and MORE does not.
    return op != XO_BINARY_OP_MORE;
}

// ---------------------------------------------------------------------------------------
// Sort: a stable in-place merge sort (merging by rotation), so it needs no memory beyond
// its logarithmic recursion. Keys are computed anew for every comparison.

struct sort_ctx_t {
    // The detached array; the list's own items field is null when sorting begins.
    xo_obj_t *items;
    xo_obj_t key;  // null for none
    bool reverse;
};

static xo_obj_t sort_key(const sort_ctx_t *ctx, xo_obj_t item) {
    return ctx->key == XO_OBJ_NULL ? item : xo_call_function_1(ctx->key, item);
}

// True when item [a] must come strictly before item [b].
static bool sort_before(const sort_ctx_t *ctx, xo_obj_t a, xo_obj_t b) {
    xo_obj_t ka = sort_key(ctx, a);
    xo_obj_t kb = sort_key(ctx, b);
    // Reversing swaps the operands instead of negating the result. Equal keys therefore come
    // before each other in neither direction, and keep their original order in a descending sort
    // too.
    if (ctx->reverse) {
        return xo_binary_op(XO_BINARY_OP_LESS, kb, ka) == xo_const_true;
    }
    return xo_binary_op(XO_BINARY_OP_LESS, ka, kb) == xo_const_true;
}

static void reverse_run(xo_obj_t *items, size_t lo, size_t hi) {
    // Written as lo + 1 < hi because hi - 1 would wrap for an empty range. Ranges of 0 or 1 items
    // are left alone.
    while (lo + 1 < hi) {
        xo_obj_t t = items[lo];
        items[lo++] = items[--hi];
        items[hi] = t;
    }
}

// Turns [lo, mid) [mid, hi) into [mid, hi) [lo, mid).
static void rotate(xo_obj_t *items, size_t lo, size_t mid, size_t hi) {
    // Three reversals need no extra memory. For 1 2 3 | 4 5 the first two give 3 2 1 5 4, and the
    // last gives 4 5 1 2 3.
    reverse_run(items, lo, mid);
    reverse_run(items, mid, hi);
    reverse_run(items, lo, hi);
}

// Merges the sorted runs [lo, mid) and [mid, hi) in place, keeping equal items in order.
static void merge_runs(const sort_ctx_t *ctx, size_t lo, size_t mid, size_t hi) {
    xo_obj_t *items = ctx->items;
    while (lo < mid && mid < hi) {
        xo_cstack_check();
        // Both runs are sorted, so comparing the last left item with the first right one is enough
        // to tell. Input that is already in order costs one comparison per merge.
        if (!sort_before(ctx, items[mid], items[mid - 1])) {
            return;  // already in order
        }
        // The test above has shown these two to be out of order, so a swap finishes the merge.
        if (mid - lo == 1 && hi - mid == 1) {
            xo_obj_t t = items[lo];
            items[lo] = items[mid];
            items[mid] = t;
            return;
        }
        size_t cut1, cut2;
        // The longer run is the one halved. It has at least 2 items here, so its cut falls
        // strictly inside it and both remaining merges are smaller than this one.
        if (mid - lo >= hi - mid) {
            // Split the left run in half; find where its middle item goes in the right run:
            // after every right item that must come before it.
            cut1 = lo + (mid - lo) / 2;
            size_t a = mid, b = hi;
            while (a < b) {
                size_t m = a + (b - a) / 2;
                if (sort_before(ctx, items[m], items[cut1])) {
                    a = m + 1;
                } else {
                    b = m;
                }
            }
            cut2 = a;
        } else {
            // Split the right run in half; its middle item goes after every left item that
            // it does not come before (equal left items stay first).
            cut2 = mid + (hi - mid) / 2;
            size_t a = lo, b = mid;
            while (a < b) {
                size_t m = a + (b - a) / 2;
                if (sort_before(ctx, items[cut2], items[m])) {
                    b = m;
                } else {
                    a = m + 1;
                }
            }
            cut1 = a;
        }
        // For 1 4 6 | 2 3, cut1 is 1 (the 4) and cut2 is 5, since 2 and 3 both go before 4.
        // Rotating 4 6 | 2 3 gives 1 2 3 4 6, with new_mid = 1 + (5 - 3) = 3.
        rotate(items, cut1, mid, cut2);
        // No item right of new_mid has to come before one left of it, so the two sides can be
        // merged independently. cut1 and cut2 are where their own runs meet.
        size_t new_mid = cut1 + (cut2 - mid);
        // Recurse into the smaller side and loop on the larger, to bound the depth.
        if (new_mid - lo < hi - new_mid) {
            merge_runs(ctx, lo, cut1, new_mid);
            lo = new_mid;
            mid = cut2;
        } else {
            merge_runs(ctx, new_mid, cut2, hi);
            hi = new_mid;
            mid = cut1;
        }
    }
}

static void sort_range(const sort_ctx_t *ctx, size_t lo, size_t hi) {
    xo_cstack_check();
    xo_obj_t *items = ctx->items;
    // Short ranges use insertion sort. An item moves left only past items it must strictly
    // precede, so equal items never cross.
    if (hi - lo <= 8) {
        for (size_t i = lo + 1; i < hi; i++) {
            size_t j = i;
            while (j > lo && sort_before(ctx, items[j], items[j - 1])) {
                xo_obj_t t = items[j];
                items[j] = items[j - 1];
                items[j - 1] = t;
                j--;
            }
        }
        return;
    }
    // Nine items split into 4 and 5, each short enough for the insertion sort, and are then
    // merged.
    size_t mid = lo + (hi - lo) / 2;
    sort_range(ctx, lo, mid);
    sort_range(ctx, mid, hi);
    merge_runs(ctx, lo, mid, hi);
}

void xo_obj_list_sort(xo_obj_t list, xo_obj_t key, bool reverse) {
    xo_obj_list_t *self = as_list(list);
    // With 0 or 1 items the key function is never called.
    if (self->len < 2) {
        return;
    }
    // Detach the items: program code run by the key function or a comparison sees an empty
    // list and can neither free nor move the array being sorted.
    xo_obj_t *items = self->items;
    size_t len = self->len;
    size_t alloc = self->alloc;
    self->items = nullptr;
    self->len = 0;
    self->alloc = 0;
    sort_ctx_t ctx = {items, key == xo_const_none ? XO_OBJ_NULL : key, reverse};
    nlr_buf_t nlr;
    // nlr_push returns nonzero when an exception arrives, so a failing key or comparison comes
    // back to this line and the list is still restored below. nlr_pop belongs only to the path
    // where nothing was raised.
    bool raised = nlr_push(&nlr) != 0;
    if (!raised) {
        sort_range(&ctx, 0, len);
        nlr_pop();
    }
    // Any array counts as a modification, even with length 0: an append followed by a pop leaves
    // one behind.
    bool modified = self->items != nullptr || self->len != 0;
    // Storage attached by program code is discarded and the original array put back before
    // anything is raised. Sorting only ever swaps items, so an interrupted sort leaves all of them
    // in the list, in some order.
    m_free(self->items);
    self->items = items;
    self->len = len;
    self->alloc = alloc;
    // The caught exception takes precedence over the modification error.
    if (raised) {
        nlr_jump(nlr.ret_val);
    }
    if (modified) {
        xo_raise_ValueError(XO_ERROR_TEXT("list modified during sort"));
    }
}

// ---------------------------------------------------------------------------------------
// Slots

static void list_print(const xo_print_t *print, xo_obj_t o, xo_print_kind_t kind) {
    xo_obj_list_t *self = as_list(o);
    const char *sep = ", ";
    // For PRINT_JSON the printer must really be an xo_print_ext_t, as the cast reads the separator
    // from it. Nested items are printed with the same kind.
    if (kind == PRINT_JSON) {
        sep = ((const xo_print_ext_t *)print)->item_separator;
    } else {
        // Items are shown by their repr even when the list is printed as str, so strings inside it
        // keep their quotes.
        kind = PRINT_REPR;
    }
    xo_print_str(print, "[");
    // The length is re-read at every step: an item's repr may change the list.
    for (size_t i = 0; i < self->len; i++) {
        if (i > 0) {
            xo_print_str(print, sep);
        }
        xo_obj_print_helper(print, self->items[i], kind);
    }
    xo_print_str(print, "]");
}

static xo_obj_t list_make_new(const xo_obj_type_t *type, size_t n_args, size_t n_kw,
                              const xo_obj_t *args) {
    (void)type;
    xo_arg_check_num_sig(n_args, n_kw, XO_OBJ_FUN_MAKE_SIG(0, 1, false));
    // The result is always a new list, even when the argument is a list already.
    xo_obj_t list = xo_obj_new_list(0, nullptr);
    if (n_args == 1) {
        list_extend(list, args[0]);
    }
    return list;
}

static xo_obj_t list_unary_op(xo_unary_op_t op, xo_obj_t self_in) {
    xo_obj_list_t *self = as_list(self_in);
    switch (op) {
        case XO_UNARY_OP_BOOL:
            return xo_obj_new_bool(self->len != 0);
        case XO_UNARY_OP_LEN:
            return xo_obj_new_small_int(self->len);
        default:
            return XO_OBJ_NULL;  // includes HASH: lists are unhashable
    }
}

static xo_obj_t list_repeat(xo_obj_list_t *self, xo_int_t times) {
    // Also ensures that times is positive before it is cast to size_t below.
    if (times <= 0 || self->len == 0) {
        return xo_obj_new_list(0, nullptr);
    }
    size_t n = xo_seq_multiply_len(self->len, (size_t)times);
    xo_obj_t result = xo_obj_new_list(n, nullptr);
    xo_seq_multiply(self->items, sizeof(xo_obj_t), self->len, (size_t)times, as_list(result)->items);
    return result;
}

static xo_obj_t list_binary_op(xo_binary_op_t op, xo_obj_t lhs, xo_obj_t rhs) {
    xo_obj_list_t *self = as_list(lhs);
    switch (op) {
        case XO_BINARY_OP_ADD: {
            // The + operator accepts only another list, whereas += below goes through list_extend
            // and takes any iterable.
            if (!xo_obj_type_is(rhs, &xo_type_list)) {
                return XO_OBJ_NULL;
            }
            xo_obj_list_t *other = as_list(rhs);
            xo_obj_t result = xo_obj_new_list(xo_size_add(self->len, other->len), nullptr);
            memcpy(as_list(result)->items, self->items, self->len * sizeof(xo_obj_t));
            memcpy(as_list(result)->items + self->len, other->items, other->len * sizeof(xo_obj_t));
            return result;
        }
        case XO_BINARY_OP_INPLACE_ADD:
            list_extend(lhs, rhs);
            // Returning lhs itself keeps the target of += bound to the same object, so other
            // references see the added items.
            return lhs;
        case XO_BINARY_OP_MULTIPLY:
        case XO_BINARY_OP_REVERSE_MULTIPLY: {
            xo_int_t times;
            if (!xo_obj_get_int_maybe(rhs, &times)) {
                return XO_OBJ_NULL;
            }
            return list_repeat(self, times);
        }
        case XO_BINARY_OP_EQUAL:
            // Equality with a non-list has an answer, False, but ordering against one has none and
            // is reported as unsupported further down.
            if (!xo_obj_type_is(rhs, &xo_type_list)) {
                return xo_const_false;
            }
            return xo_obj_new_bool(xo_obj_list_cmp(op, lhs, rhs));
        case XO_BINARY_OP_LESS:
        case XO_BINARY_OP_LESS_EQUAL:
        case XO_BINARY_OP_MORE:
        case XO_BINARY_OP_MORE_EQUAL:
            if (!xo_obj_type_is(rhs, &xo_type_list)) {
                return XO_OBJ_NULL;
            }
            return xo_obj_new_bool(xo_obj_list_cmp(op, lhs, rhs));
        default:
            return XO_OBJ_NULL;
    }
}

// Replaces the run [start, stop) of [self] by [n] items from [src] (already copied if they
// came from self), moving the tail.
static void replace_run(xo_obj_list_t *self, size_t start, size_t stop, const xo_obj_t *src, size_t n) {
    size_t old_run = stop - start;
    size_t tail = self->len - stop;
    if (n == old_run) {
        xo_obj_copy_handles(self->items + start, src, n);  // the tail stays where it is
        return;
    }
    // When growing, the tail must move first or the new items would overwrite it. The capacity
    // becomes exactly new_len, with no slack.
    if (n > old_run) {
        size_t new_len = xo_size_add(self->len, n - old_run);
        if (new_len > self->alloc) {
            resize(self, new_len);
        }
        memmove(self->items + start + n, self->items + stop, tail * sizeof(xo_obj_t));
        memcpy(self->items + start, src, n * sizeof(xo_obj_t));
        self->len = new_len;
    } else {
        // When shrinking, the new items stay within the old run, so the tail is still intact when
        // it moves down. Replacing [1, 3) of 5 items by one gives new_len = 5 - (2 - 1) = 4, and
        // slot 4 is cleared. The capacity is kept.
        memcpy(self->items + start, src, n * sizeof(xo_obj_t));
        memmove(self->items + start + n, self->items + stop, tail * sizeof(xo_obj_t));
        size_t new_len = self->len - (old_run - n);
        memset(self->items + new_len, 0, (self->len - new_len) * sizeof(xo_obj_t));
        self->len = new_len;
    }
}

static void store_slice(xo_obj_t self_in, xo_obj_t slice, xo_obj_t value) {
    xo_obj_list_t *self = as_list(self_in);
    xo_bound_slice_t bound;
    // Assignment and deletion work on one contiguous run; a slice that cannot be expressed that
    // way raises NotImplementedError.
    if (!xo_seq_get_fast_slice_indexes(self->len, slice, &bound)) {
        xo_raise_NotImplementedError(nullptr);
    }
    fit_bound(&bound, self->len);
    size_t n;
    xo_obj_t *src;
    xo_obj_get_array(value, &n, &src);
    xo_obj_t *copy = nullptr;
    // Without the copy, a[1:1] = a would read its source from an array that replace_run may
    // already have moved or overwritten.
    if (value == self_in && n != 0) {
        // The items are taken as they were before the assignment.
        copy = m_new(xo_obj_t, n);
        memcpy(copy, src, n * sizeof(xo_obj_t));
        src = copy;
    }
    replace_run(self, (size_t)bound.start, (size_t)bound.stop, src, n);
    m_del(xo_obj_t, copy, n);
}

xo_obj_t xo_obj_list_slice_quick(xo_obj_t list, xo_obj_t start, xo_obj_t stop, xo_obj_t step) {
    // XO_OBJ_NULL means that this shortcut does not apply, so the caller has to take the general
    // path.
    if (!xo_obj_type_is(list, &xo_type_list)) {
        return XO_OBJ_NULL;
    }
    xo_obj_list_t *self = as_list(list);
    xo_slice_run_t run;
    if (!xo_slice_quick(start, stop, step, self->len, &run)) {
        return XO_OBJ_NULL;
    }
    xo_obj_t result = xo_obj_new_list(run.count, nullptr);
    // Re-read: the allocation may have collected, but nothing ran that changes the list.
    const xo_obj_t *src = self->items + run.start;
    xo_obj_t *dest = as_list(result)->items;
    if (run.step == 1) {
        xo_obj_copy_handles(dest, src, run.count);
    } else {
        // The cast keeps the product signed, so a negative step walks backward: start 4, step -2
        // and count 3 read items 4, 2 and 0.
        for (size_t i = 0; i < run.count; ++i) {
            dest[i] = src[(ptrdiff_t)i * run.step];
        }
    }
    return result;
}

bool xo_obj_list_store_slice_quick(xo_obj_t list, xo_obj_t start, xo_obj_t stop, xo_obj_t step, xo_obj_t value) {
    // Assigning a list to its own slice is refused because the source would be the array being
    // changed; store_slice makes a copy for that case.
    if (!xo_obj_type_is(list, &xo_type_list) || value == list) {
        return false;
    }
    size_t n = 0;
    const xo_obj_t *src = &value;  // any valid address for an empty run
    // A null value means deletion: n stays 0 and replace_run just closes the gap.
    if (value != XO_OBJ_NULL) {
        if (xo_obj_type_is(value, &xo_type_list)) {
            n = as_list(value)->len;
            src = as_list(value)->items;
        } else if (xo_obj_type_is(value, &xo_type_tuple)) {
            n = ((xo_obj_tuple_t *)value)->len;
            src = ((xo_obj_tuple_t *)value)->items;
        } else {
            return false;
        }
    }
    xo_obj_list_t *self = as_list(list);
    xo_slice_run_t run;
    // replace_run needs a contiguous run, so any other step is left to the caller.
    if (!xo_slice_quick(start, stop, step, self->len, &run) || run.step != 1) {
        return false;
    }
    replace_run(self, (size_t)run.start, (size_t)run.start + run.count, src, n);
    return true;
}

// One slot serves three operations, chosen by value: XO_OBJ_SENTINEL loads, XO_OBJ_NULL deletes,
// and anything else is stored.
static xo_obj_t list_subscr(xo_obj_t self_in, xo_obj_t index, xo_obj_t value) {
    xo_obj_list_t *self = as_list(self_in);
    if (xo_obj_is_slice(index)) {
        if (value == XO_OBJ_SENTINEL) {
            xo_bound_slice_t bound;
            bool fast = xo_seq_get_fast_slice_indexes(self->len, index, &bound);
            // Both ways of reading the slice use the bounds, so they are fitted to the current
            // length before either runs.
            fit_bound(&bound, self->len);
            if (fast) {
                return xo_obj_new_list(bound.stop - bound.start, self->items + bound.start);
            }
            return xo_seq_extract_slice(self->items, &bound);
        }
        // Deleting a slice is the same as replacing it with no items, which the empty tuple stands
        // for.
        store_slice(self_in, index, value == XO_OBJ_NULL ? xo_const_empty_tuple : value);
        return xo_const_none;
    }
    if (value == XO_OBJ_SENTINEL) {
        // The position comes first, so that items is read after any code run by the index
        // conversion.
        size_t pos = list_index(self_in, index);
        return self->items[pos];
    }
    if (value == XO_OBJ_NULL) {
        // Deletion shares pop's checks and shrinking; the removed item is simply dropped.
        xo_obj_list_pop(self_in, index);
        return xo_const_none;
    }
    xo_obj_list_store(self_in, index, value);
    return xo_const_none;
}

static xo_obj_t list_it_iternext(xo_obj_t self_in) {
    xo_obj_seq_iter_t *it = (xo_obj_seq_iter_t *)(self_in);
    xo_obj_list_t *list = as_list(it->obj);
    // The length is read anew at each step, so items appended during a loop are visited too.
    // Removing an item already passed shifts the rest down, and the loop then skips one.
    if (it->cur >= list->len) {
        return XO_OBJ_STOP_ITERATION;
    }
    return list->items[it->cur++];
}

static xo_obj_t list_getiter(xo_obj_t o, xo_obj_iter_buf_t *iter_buf) {
    return xo_seq_iter_new(iter_buf, list_it_iternext, o);
}

// ---------------------------------------------------------------------------------------
// Methods

static xo_obj_t list_append_m(xo_obj_t self, xo_obj_t item) {
    return xo_obj_list_append(self, item);
}
static XO_DEFINE_CONST_FUN_OBJ_2(list_append_obj, list_append_m);

static xo_obj_t list_clear_m(xo_obj_t self) {
    return xo_obj_list_clear(self);
}
static XO_DEFINE_CONST_FUN_OBJ_1(list_clear_obj, list_clear_m);

static xo_obj_t list_copy_m(xo_obj_t self_in) {
    xo_obj_list_t *self = as_list(self_in);
    // A shallow copy: both lists refer to the same item objects, but each has its own array.
    return xo_obj_new_list(self->len, self->items);
}
static XO_DEFINE_CONST_FUN_OBJ_1(list_copy_obj, list_copy_m);

static xo_obj_t list_count_m(xo_obj_t self_in, xo_obj_t value) {
    xo_obj_list_t *self = as_list(self_in);
    xo_int_t count = 0;
    for (size_t i = 0; i < self->len; i++) {  // re-read: __eq__ may change the list
        if (xo_obj_equal(self->items[i], value)) {
            count++;
        }
    }
    return xo_obj_new_small_int(count);
}
static XO_DEFINE_CONST_FUN_OBJ_2(list_count_obj, list_count_m);

static xo_obj_t list_extend_m(xo_obj_t self, xo_obj_t other) {
    list_extend(self, other);
    return xo_const_none;
}
static XO_DEFINE_CONST_FUN_OBJ_2(list_extend_obj, list_extend_m);

// list.index(value[, start[, end]])
static xo_obj_t list_index_m(size_t n_args, const xo_obj_t *args) {
    xo_obj_list_t *self = as_list(args[0]);
    const xo_obj_type_t *type = xo_obj_get_type(args[0]);
    size_t start = 0;
    size_t stop = self->len;
    // The argument count includes the list itself, so start is args[2] and stop is args[3].
    // Converting them may shrink the list; find_index tests the current length at each step, so an
    // outdated stop does not lead past the end.
    if (n_args >= 3) {
        start = xo_get_index(type, self->len, args[2], true);
    }
    if (n_args >= 4) {
        stop = xo_get_index(type, self->len, args[3], true);
    }
    xo_int_t pos = find_index(self, args[1], start, stop);
    if (pos < 0) {
        raise_not_in_sequence();
    }
    return xo_obj_new_small_int(pos);
}
static XO_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(list_index_obj, 2, 4, list_index_m);

static xo_obj_t list_insert_m(xo_obj_t self, xo_obj_t index, xo_obj_t item) {
    return xo_obj_list_insert(self, index, item);
}
static XO_DEFINE_CONST_FUN_OBJ_3(list_insert_obj, list_insert_m);

static xo_obj_t list_pop_m(size_t n_args, const xo_obj_t *args) {
    // Without an argument the index is -1, the last item, which needs no shifting.
    return xo_obj_list_pop(args[0], n_args > 1 ? args[1] : xo_obj_new_small_int(-1));
}
static XO_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(list_pop_obj, 1, 2, list_pop_m);

static xo_obj_t list_remove_m(xo_obj_t self, xo_obj_t value) {
    return xo_obj_list_remove(self, value);
}
static XO_DEFINE_CONST_FUN_OBJ_2(list_remove_obj, list_remove_m);

static xo_obj_t list_reverse_m(xo_obj_t self_in) {
    xo_obj_list_t *self = as_list(self_in);
    reverse_run(self->items, 0, self->len);
    return xo_const_none;
}
static XO_DEFINE_CONST_FUN_OBJ_1(list_reverse_obj, list_reverse_m);

// list.sort(*, key=None, reverse=False)
static xo_obj_t list_sort_m(size_t n_args, const xo_obj_t *pos_args, xo_map_t *kw_args) {
    // The order must match allowed_args, since these constants index args.
    enum { ARG_key, ARG_reverse };
    static const xo_arg_t allowed_args[] = {
        {XO_QSTR_key, XO_ARG_KW_ONLY | XO_ARG_OBJ, {.u_rom_obj = XO_ROM_NONE}},
        {XO_QSTR_reverse, XO_ARG_KW_ONLY | XO_ARG_BOOL, {.u_bool = false}},
    };
    xo_arg_val_t args[XO_ARRAY_SIZE(allowed_args)];
    // pos_args[0] is the list itself and is skipped; key and reverse can be given only by name.
    xo_arg_parse_all(n_args - 1, pos_args + 1, kw_args, XO_ARRAY_SIZE(allowed_args), allowed_args, args);
    xo_obj_list_sort(pos_args[0], args[ARG_key].u_obj, args[ARG_reverse].u_bool);
    return xo_const_none;
}
static XO_DEFINE_CONST_FUN_OBJ_KW(list_sort_obj, 1, list_sort_m);

// A new method needs a function object above and an entry in this table to be found on lists.
static const xo_rom_map_elem_t list_locals_dict_table[] = {
    {XO_ROM_QSTR(XO_QSTR_append), XO_ROM_PTR(&list_append_obj)},
    {XO_ROM_QSTR(XO_QSTR_clear), XO_ROM_PTR(&list_clear_obj)},
    {XO_ROM_QSTR(XO_QSTR_copy), XO_ROM_PTR(&list_copy_obj)},
    {XO_ROM_QSTR(XO_QSTR_count), XO_ROM_PTR(&list_count_obj)},
    {XO_ROM_QSTR(XO_QSTR_extend), XO_ROM_PTR(&list_extend_obj)},
    {XO_ROM_QSTR(XO_QSTR_index), XO_ROM_PTR(&list_index_obj)},
    {XO_ROM_QSTR(XO_QSTR_insert), XO_ROM_PTR(&list_insert_obj)},
    {XO_ROM_QSTR(XO_QSTR_pop), XO_ROM_PTR(&list_pop_obj)},
    {XO_ROM_QSTR(XO_QSTR_remove), XO_ROM_PTR(&list_remove_obj)},
    {XO_ROM_QSTR(XO_QSTR_reverse), XO_ROM_PTR(&list_reverse_obj)},
    {XO_ROM_QSTR(XO_QSTR_sort), XO_ROM_PTR(&list_sort_obj)},
};
static XO_DEFINE_CONST_DICT(list_locals_dict, list_locals_dict_table);

XO_DEFINE_CONST_OBJ_TYPE(
    xo_type_list, XO_QSTR_list, XO_TYPE_FLAG_JSON,
    make_new, list_make_new,
    print, list_print,
    unary_op, list_unary_op,
    binary_op, list_binary_op,
    subscr, list_subscr,
    getiter, list_getiter,
    locals_dict, &list_locals_dict);
