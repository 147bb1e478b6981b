// Lists, tuples, ranges and slices: slicing and sorting against CPython, storage growth,
// subscription, operators, printing, and the guards against containers that change under
// program code, oversized repetition and ranges at the machine-word limits.
#include "container_support.h"

// Exercises lists, tuples, ranges and slices through the runtime's generic calls, such as
// subscription, operators and method lookup. The first tests walk case tables from the included
// file, in which NONE marks an omitted bound, and compare each outcome with the stored
// expectation. Later tests cover storage growth, word-size limits and program code that changes a
// list while the runtime is working on it. Those last ones set the globals g_target and a hook
// before starting the operation, and a key, equality or index conversion then changes the list in
// the middle of it.
#define NONE INT_MIN
#include "container_cases.inc"
#undef NONE

using namespace ctest;

namespace {

// Turns the tables' marker for an omitted bound into None. INT_MIN therefore can't serve as a real
// bound in a table; raw_range is there for ranges at the word limits.
xo_obj_t none_or_int(int v) {
    return v == INT_MIN ? xo_const_none : I(v);
}

// Calls the type's constructor slot with positional arguments and a keyword count of 0. The type
// is passed on as well, because the constructor is told which type it is to make.
xo_obj_t make(const xo_obj_type_t *type, size_t n_args, const xo_obj_t *args) {
    return xo_type_get_slot(type, make_new)(type, n_args, 0, args);
}

// Goes through the constructor and so gets its checks: a step of 0 raises ValueError here, which
// raw_range wouldn't do.
xo_obj_t range3(int start, int stop, int step) {
    xo_obj_t args[3] = {I(start), I(stop), I(step)};
    return make(&xo_type_range, 3, args);
}

// A range at bounds that small ints cannot express, built directly.
xo_obj_t raw_range(xo_int_t start, xo_int_t stop, xo_int_t step) {
    // Skips the constructor, so nothing checks the fields; the caller must give a step other than
    // 0.
    xo_obj_range_t *r = xo_obj_malloc(xo_obj_range_t, &xo_type_range);
    r->start = start;
    r->stop = stop;
    r->step = step;
    return (xo_obj_t)r;
}

class Sequence : public Interp {};

// ---- Slicing against CPython -------------------------------------------------------------

TEST_F(Sequence, ListSlicesMatchCPythonForEverySignOfStepAndOutOfRangeBounds) {
    for (const slice_case_t &c : slice_cases) {
        std::vector<int> items;
        for (int i = 0; i < c.len; i++) {
            // Values start at 100 so that an item can't be mistaken for its index: a wrong result
            // shows at once which positions were taken.
            items.push_back(100 + i);
        }
        xo_obj_t list = list_of(items);
        xo_obj_t slice = xo_obj_new_slice(none_or_int(c.start), none_or_int(c.stop), none_or_int(c.step));
        SCOPED_TRACE(testing::Message() << "len " << c.len << " " << text_of(slice));
        // The third argument selects the operation: the sentinel loads, a null object deletes, and
        // any other value is stored.
        EXPECT_EQ(ints_of(xo_obj_subscr(list, slice, XO_OBJ_SENTINEL)), vec(c.items, c.n));
        // slice.indices must resolve the bounds to the same start, stop and step that the table
        // gives for a sequence of this length.
        xo_obj_t ind = call_method(slice, XO_QSTR_indices, I(c.len));
        EXPECT_EQ(ints_of(ind), vec(c.ind, 3));
        xo_obj_t tuple = tuple_of(items);
        // Tuples take a slice only with the step omitted or equal to 1. Any other step, even one
        // that would select nothing, must be refused.
        if (c.step == INT_MIN || c.step == 1) {
            EXPECT_EQ(ints_of(xo_obj_subscr(tuple, slice, XO_OBJ_SENTINEL)), vec(c.items, c.n));
        } else {
            xo_obj_t exc = raised_by([&] { xo_obj_subscr(tuple, slice, XO_OBJ_SENTINEL); });
            EXPECT_EQ(exc_text(exc), "NotImplementedError: only slices with step=1 (aka None) are supported");
        }
    }
}

TEST_F(Sequence, RangeLengthsAndSlicesMatchCPython) {
    for (const range_case_t &c : range_cases) {
        xo_obj_t r = range3(c.start, c.stop, c.step);
        xo_obj_t slice = xo_obj_new_slice(none_or_int(c.sl_start), none_or_int(c.sl_stop), none_or_int(c.sl_step));
        SCOPED_TRACE(text_of(r) + "[" + text_of(slice) + "]");
        EXPECT_EQ(xo_obj_small_int_value(xo_obj_len(r)), c.len);
        xo_obj_t sub = xo_obj_subscr(r, slice, XO_OBJ_SENTINEL);
        // Slicing a range gives another range and not a list, so its items are worked out from new
        // bounds.
        EXPECT_TRUE(xo_obj_type_is(sub, &xo_type_range));
        EXPECT_EQ(ints_of(sub), vec(c.items, c.n));
    }
}

TEST_F(Sequence, SliceAssignmentDeletionInsertAndIndexMatchCPython) {
    for (const store_case_t &c : store_cases) {
        xo_obj_t list = list_of({100, 101, 102, 103, 104});
        xo_obj_t slice = xo_obj_new_slice(none_or_int(c.start), none_or_int(c.stop), xo_const_none);
        SCOPED_TRACE(text_of(slice) + " = " + text_of(list_of(vec(c.value, c.nv))));
        xo_obj_subscr(list, slice, list_of(vec(c.value, c.nv)));
        EXPECT_EQ(ints_of(list), vec(c.items, c.n));
        // Storing an empty list removes the slice, so a deletion of the same slice from a new list
        // must leave the same items.
        if (c.nv == 0) {
            xo_obj_t again = list_of({100, 101, 102, 103, 104});
            xo_obj_subscr(again, slice, XO_OBJ_NULL);  // del again[start:stop]
            EXPECT_EQ(ints_of(again), vec(c.items, c.n));
        }
    }
    for (const insert_case_t &c : insert_cases) {
        xo_obj_t list = list_of({100, 101, 102, 103, 104});
        call_method(list, XO_QSTR_insert, I(c.index), I(7));
        EXPECT_EQ(ints_of(list), vec(c.items, c.n)) << "insert at " << c.index;
    }
    for (const index_case_t &c : index_cases) {
        SCOPED_TRACE(testing::Message() << "index(" << c.value << ", " << c.start << ", " << c.stop << ")");
        // Lists and tuples must give the same answer for the same search.
        for (bool as_tuple : {false, true}) {
            std::vector<int> hay(std::begin(index_haystack), std::end(index_haystack));
            xo_obj_t seq = as_tuple ? tuple_of(hay) : list_of(hay);
            // Volatile, so the write inside the lambda and the read after raised_by both go
            // through memory, even when an exception cuts the lambda short.
            volatile xo_obj_t found = XO_OBJ_NULL;
            xo_obj_t exc = raised_by([&] {
                // index takes its bounds by position, so a stop can't be passed without a start.
                // An omitted start therefore leaves out both.
                if (c.start == INT_MIN) {
                    found = call_method(seq, XO_QSTR_index, I(c.value));
                } else if (c.stop == INT_MIN) {
                    found = call_method(seq, XO_QSTR_index, I(c.value), I(c.start));
                } else {
                    found = call_method(seq, XO_QSTR_index, I(c.value), I(c.start), I(c.stop));
                }
            });
            // A negative position in the table means that CPython doesn't find the value, which
            // must show up as an exception and not as a result.
            if (c.found < 0) {
                EXPECT_EQ(exc_text(exc), "ValueError: object not in sequence");
            } else {
                EXPECT_EQ(exc, XO_OBJ_NULL) << exc_text(exc);
                EXPECT_EQ(found, I(c.found));
            }
        }
    }
}

// Both operands are of the same kind in each round; a list against a tuple is checked in
// ListOperatorsAndPrinting.
TEST_F(Sequence, ListAndTupleComparisonsMatchCPython) {
    for (const cmp_case_t &c : cmp_cases) {
        for (bool as_tuple : {false, true}) {
            xo_obj_t a = as_tuple ? tuple_of(vec(c.a, c.na)) : list_of(vec(c.a, c.na));
            xo_obj_t b = as_tuple ? tuple_of(vec(c.b, c.nb)) : list_of(vec(c.b, c.nb));
            SCOPED_TRACE(text_of(a) + " vs " + text_of(b));
            EXPECT_EQ(xo_binary_op(XO_BINARY_OP_LESS, a, b), xo_obj_new_bool(c.lt));
            EXPECT_EQ(xo_binary_op(XO_BINARY_OP_LESS_EQUAL, a, b), xo_obj_new_bool(c.le));
            EXPECT_EQ(xo_binary_op(XO_BINARY_OP_MORE, a, b), xo_obj_new_bool(c.gt));
            EXPECT_EQ(xo_binary_op(XO_BINARY_OP_MORE_EQUAL, a, b), xo_obj_new_bool(c.ge));
            EXPECT_EQ(xo_obj_equal(a, b), c.eq);
        }
    }
}

TEST_F(Sequence, SliceStepZeroIsRefusedAndSliceObjectsAreUnhashable) {
    xo_obj_t list = list_of({1, 2, 3});
    // The slice object itself is built without complaint; the zero step is refused when the slice
    // is applied to a list.
    xo_obj_t zero = xo_obj_new_slice(xo_const_none, xo_const_none, I(0));
    EXPECT_EQ(exc_text(raised_by([&] { xo_obj_subscr(list, zero, XO_OBJ_SENTINEL); })),
              "ValueError: slice step cannot be zero");
    xo_obj_t exc = raised_by([&] { xo_unary_op(XO_UNARY_OP_HASH, zero); });
    EXPECT_TRUE(raised_type(exc, &xo_type_TypeError));
    // A single argument is the stop, as in slice(5), and start and step become None.
    xo_obj_t one[1] = {I(5)};
    EXPECT_EQ(text_of(make(&xo_type_slice, 1, one)), "slice(None, 5, None)");
    // For a length of 5, [1:] resolves to start 1, stop 5 and step 1.
    xo_obj_t indices = call_method(xo_obj_new_slice(I(1), xo_const_none, xo_const_none), XO_QSTR_indices, I(5));
    EXPECT_EQ(text_of(indices), "(1, 5, 1)");
}

// ---- Ranges -----------------------------------------------------------------------------

TEST_F(Sequence, RangesPrintIndexAndTestTruthAsSpecified) {
    EXPECT_EQ(text_of(range3(0, 10, 3)), "range(0, 10, 3)");
    EXPECT_EQ(text_of(range3(0, 10, 1)), "range(0, 10)");
    xo_obj_t from1 = xo_obj_new_slice(I(1), xo_const_none, xo_const_none);
    // range(10, 0, -3) holds 10, 7, 4, 1. Dropping the first leaves 7, 4, 1, and the new stop is
    // one step past the last item: 1 - 3 = -2.
    EXPECT_EQ(text_of(xo_obj_subscr(range3(10, 0, -3), from1, XO_OBJ_SENTINEL)), "range(7, -2, -3)");
    xo_obj_t five[1] = {I(5)};
    EXPECT_EQ(xo_obj_subscr(make(&xo_type_range, 1, five), I(-1), XO_OBJ_SENTINEL), I(4));
    xo_obj_t zero[1] = {I(0)};
    EXPECT_FALSE(xo_obj_is_true(make(&xo_type_range, 1, zero)));
    EXPECT_EQ(exc_text(raised_by([&] { range3(1, 2, 0); })), "ValueError: range step cannot be zero");
    EXPECT_EQ(exc_text(raised_by([&] { xo_obj_subscr(range3(0, 3, 1), I(3), XO_OBJ_SENTINEL); })),
              "IndexError: index out of range");
}

// Counts the items a range iterator gives before it ends (at most [cap]). Items beyond the
// small-int range may raise OverflowError while int objects are unavailable; a raising step
// still counts as an item, since the iterator has moved on.
int count_range_items(xo_obj_t range, int cap) {
    // The iterator may live in this buffer instead of on the heap, so the buffer has to outlast
    // the loop.
    xo_obj_iter_buf_t buf;
    xo_obj_t it = xo_getiter(range, &buf);
    int n = 0;
    // The cap ends the loop if an iterator wraps round instead of stopping; the callers expect
    // counts well below it.
    for (; n < cap; n++) {
        // Stays false when the step raises, because the assignment is then never reached. That is
        // how a raising step gets counted as an item.
        volatile bool ended = false;
        raised_by([&] { ended = xo_iternext(it) == XO_OBJ_STOP_ITERATION; });
        if (ended) {
            break;
        }
    }
    return n;
}

// The internal length is wider than a word, while len must raise when the count can't be given as
// an int of word size.
TEST_F(Sequence, RangeLengthDoesNotOverflowAtTheWordLimits) {
    // len(range(-2**31, 2**31 - 1)) is 2**32 - 1, more than a word holds.
    xo_obj_t r = raw_range(INT32_MIN, INT32_MAX, 1);
    EXPECT_EQ(xo_obj_range_len((xo_obj_range_t *)r), 4294967295LL);
    EXPECT_TRUE(xo_obj_is_true(r));
    EXPECT_TRUE(raised_type(raised_by([&] { xo_obj_len(r); }), &xo_type_OverflowError));
    xo_obj_t down = raw_range(INT32_MAX, INT32_MIN, -1);
    EXPECT_EQ(xo_obj_range_len((xo_obj_range_t *)down), 4294967295LL);
    // The step points away from the stop, so the range is empty, however far apart the bounds are.
    EXPECT_EQ(xo_obj_range_len((xo_obj_range_t *)raw_range(INT32_MAX, INT32_MIN, 1)), 0);
    // The items are -2147483648, -1 and 2147483646; one more step would pass the stop.
    EXPECT_EQ(xo_obj_range_len((xo_obj_range_t *)raw_range(INT32_MIN, INT32_MAX, INT32_MAX)), 3);
}

TEST_F(Sequence, RangeIterationStopsBeforePassingStopAtTheWordLimits) {
    // range(2**31 - 8, 2**31 - 1, 5) is 2**31 - 8, 2**31 - 3; the next step would wrap.
    EXPECT_EQ(count_range_items(raw_range(INT32_MAX - 7, INT32_MAX, 5), 10), 2);
    // The downward mirror: -2147483641 and -2147483646, after which another step would fall below
    // the lowest word value.
    EXPECT_EQ(count_range_items(raw_range(INT32_MIN + 7, INT32_MIN, -5), 10), 2);
    // The stop is 1 away and the step is huge, so adding the step before testing against the stop
    // would wrap.
    EXPECT_EQ(count_range_items(raw_range(INT32_MAX - 1, INT32_MAX, INT32_MAX), 10), 1);
    EXPECT_EQ(ints_of(range3(-3, 4, 3)), std::vector<int>({-3, 0, 3}));
}

// ---- Lists --------------------------------------------------------------------------------

TEST_F(Sequence, ListCapacityDoublesOnAppendAndHalvesOnPop) {
    // An empty list already has room for 4 items. Storage doubles when an append finds it full and
    // halves when a pop leaves it less than half used, so going back and forth around one length
    // doesn't resize each time.
    xo_obj_t list = list_of({});
    xo_obj_list_t *l = (xo_obj_list_t *)list;
    EXPECT_EQ(l->alloc, 4u);
    std::vector<size_t> seen;
    for (int i = 0; i < 9; i++) {
        xo_obj_list_append(list, I(i));
        seen.push_back(l->alloc);
    }
    // Capacity changes at the fifth and the ninth append, when the 4 and then the 8 slots are
    // taken.
    EXPECT_EQ(seen, std::vector<size_t>({4, 4, 4, 4, 8, 8, 8, 8, 16}));
    seen.clear();
    while (l->len > 3) {
        xo_obj_list_pop(list, I(-1));
        seen.push_back(l->alloc);
    }
    // Going from 9 items to 8 leaves 16 slots exactly half used, so they stay; 7 items bring them
    // down to 8. At 4 items 8 slots stay, and at 3 they become 4.
    EXPECT_EQ(seen, std::vector<size_t>({16, 8, 8, 8, 8, 4}));
    // Spare slots must be null, so a pop has to clear the slot it vacates as well as shorten the
    // list.
    for (size_t i = l->len; i < l->alloc; i++) {
        EXPECT_EQ(l->items[i], XO_OBJ_NULL) << "slot " << i << " past the end is not zero";
    }
}

TEST_F(Sequence, ListMethodsFollowTheirRules) {
    xo_obj_t a = list_of({1, 2, 3});
    // Positions outside the list are clamped: -100 inserts at the front and 100 at the end. -1
    // means before the last item, so 7 lands ahead of 9.
    call_method(a, XO_QSTR_insert, I(-100), I(0));
    call_method(a, XO_QSTR_insert, I(100), I(9));
    call_method(a, XO_QSTR_insert, I(-1), I(7));
    EXPECT_EQ(ints_of(a), std::vector<int>({0, 1, 2, 3, 7, 9}));
    EXPECT_EQ(call_method(a, XO_QSTR_index, I(3)), I(3));
    EXPECT_EQ(exc_text(raised_by([&] { call_method(a, XO_QSTR_index, I(3), I(4)); })),
              "ValueError: object not in sequence");
    EXPECT_EQ(call_method(a, XO_QSTR_pop), I(9));
    EXPECT_EQ(call_method(a, XO_QSTR_pop, I(0)), I(0));
    call_method(a, XO_QSTR_remove, I(7));
    call_method(a, XO_QSTR_reverse);
    EXPECT_EQ(ints_of(a), std::vector<int>({3, 2, 1}));
    EXPECT_EQ(call_method(list_of({1, 2, 1, 1}), XO_QSTR_count, I(1)), I(3));
    // Copied before the clear, so the later check on the copy shows that the two lists don't share
    // an item array.
    xo_obj_t copy = call_method(a, XO_QSTR_copy);
    call_method(a, XO_QSTR_clear);
    EXPECT_EQ(((xo_obj_list_t *)a)->alloc, 4u);
    EXPECT_EQ(ints_of(copy), std::vector<int>({3, 2, 1}));
    EXPECT_EQ(exc_text(raised_by([&] { call_method(a, XO_QSTR_pop); })), "IndexError: pop from empty list");
    call_method(a, XO_QSTR_extend, tuple_of({4, 5}));
    // Source and target are the same list, so the source length has to be fixed before the target
    // grows. [4, 5] becomes [4, 5, 4, 5].
    call_method(a, XO_QSTR_extend, a);
    EXPECT_EQ(ints_of(a), std::vector<int>({4, 5, 4, 5}));
    EXPECT_EQ(exc_text(raised_by([&] { xo_obj_subscr(a, I(4), XO_OBJ_SENTINEL); })),
              "IndexError: index out of range");
}

TEST_F(Sequence, ListSliceAssignmentAndDeletion) {
    xo_obj_t a = list_of({1, 2});
    // The value is the list being changed, so its items have to survive being moved to make room
    // for themselves.
    xo_obj_subscr(a, xo_obj_new_slice(I(0), I(0), xo_const_none), a);  // a[0:0] = a
    EXPECT_EQ(ints_of(a), std::vector<int>({1, 2, 1, 2}));
    xo_obj_t x = list_of({0, 1, 2, 3});
    xo_obj_t every2 = xo_obj_new_slice(xo_const_none, xo_const_none, I(2));
    xo_obj_t nines = list_of({9, 9});
    // Storing through a slice with a step isn't supported, even where the counts match, as they do
    // here with two nines for positions 0 and 2.
    xo_obj_t exc = raised_by([&] { xo_obj_subscr(x, every2, nines); });
    EXPECT_EQ(exc_text(exc), "NotImplementedError: ");
    xo_obj_subscr(x, xo_obj_new_slice(I(1), I(3), xo_const_none), XO_OBJ_NULL);  // del x[1:3]
    EXPECT_EQ(ints_of(x), std::vector<int>({0, 3}));
    // An empty slice replaces nothing, so this is an insertion before position 1. The value may be
    // a tuple as well as a list.
    xo_obj_subscr(x, xo_obj_new_slice(I(1), I(1), xo_const_none), tuple_of({5, 6, 7}));
    EXPECT_EQ(ints_of(x), std::vector<int>({0, 5, 6, 7, 3}));
    // -2 counts from the end of five items and becomes 3, so 7 and 3 are removed.
    xo_obj_subscr(x, xo_obj_new_slice(I(-2), xo_const_none, xo_const_none), list_of({}));
    EXPECT_EQ(ints_of(x), std::vector<int>({0, 5, 6}));
    xo_obj_subscr(x, I(-1), I(8));
    EXPECT_EQ(ints_of(x), std::vector<int>({0, 5, 8}));
    xo_obj_t bad = raised_by([&] { xo_obj_subscr(x, xo_obj_new_slice(I(0), I(1), xo_const_none), I(1)); });
    EXPECT_TRUE(raised_type(bad, &xo_type_TypeError));
}

TEST_F(Sequence, ListOperatorsAndPrinting) {
    xo_obj_t a = list_of({1, 2});
    xo_obj_t b = list_of({1, 3});
    EXPECT_EQ(xo_binary_op(XO_BINARY_OP_LESS, a, b), xo_const_true);
    EXPECT_EQ(xo_binary_op(XO_BINARY_OP_MORE_EQUAL, a, b), xo_const_false);
    // When one list is the start of the other, the shorter one is the smaller.
    EXPECT_EQ(xo_binary_op(XO_BINARY_OP_LESS, a, list_of({1, 2, 0})), xo_const_true);
    EXPECT_EQ(xo_binary_op(XO_BINARY_OP_LESS_EQUAL, a, list_of({1, 2})), xo_const_true);
    EXPECT_TRUE(xo_obj_equal(a, list_of({1, 2})));
    EXPECT_FALSE(xo_obj_equal(a, tuple_of({1, 2})));
    EXPECT_EQ(text_of(xo_binary_op(XO_BINARY_OP_ADD, a, b)), "[1, 2, 1, 3]");
    EXPECT_EQ(text_of(xo_binary_op(XO_BINARY_OP_MULTIPLY, a, I(3))), "[1, 2, 1, 2, 1, 2]");
    // A negative count acts as 0 and gives an empty list, not an error.
    EXPECT_EQ(text_of(xo_binary_op(XO_BINARY_OP_MULTIPLY, a, I(-1))), "[]");
    EXPECT_EQ(xo_binary_op(XO_BINARY_OP_INPLACE_ADD, a, tuple_of({7})), a);
    EXPECT_EQ(text_of(a), "[1, 2, 7]");
    EXPECT_TRUE(raised_type(raised_by([&] { xo_unary_op(XO_UNARY_OP_HASH, a); }), &xo_type_TypeError));
    xo_obj_t mixed = xo_obj_new_list(0, nullptr);
    xo_obj_list_append(mixed, I(1));
    xo_obj_list_append(mixed, Q(qstr_from_str("a")));
    // Sorting has to compare 1 with 'a', which have no order, so the comparison's TypeError must
    // come out of sort.
    EXPECT_TRUE(raised_type(raised_by([&] { call_method(mixed, XO_QSTR_sort); }), &xo_type_TypeError));
}

// ---- Tuples -------------------------------------------------------------------------------

TEST_F(Sequence, TuplesPrintCompareHashAndShareTheEmptyTuple) {
    EXPECT_EQ(text_of(tuple_of({1})), "(1,)");
    EXPECT_EQ(text_of(tuple_of({1, 2})), "(1, 2)");
    EXPECT_EQ(text_of(tuple_of({})), "()");
    // Compared by identity: there is one shared empty tuple, and each way of making an empty one
    // here returns it.
    EXPECT_EQ(tuple_of({}), xo_const_empty_tuple);
    xo_obj_t empty_list[1] = {list_of({})};
    EXPECT_EQ(make(&xo_type_tuple, 1, empty_list), xo_const_empty_tuple);
    xo_obj_t t = tuple_of({1, 2});
    xo_obj_t same[1] = {t};
    // A tuple can't change, so tuple(t) may hand back t itself instead of a copy.
    EXPECT_EQ(make(&xo_type_tuple, 1, same), t);
    EXPECT_EQ(xo_unary_op(XO_UNARY_OP_HASH, t), xo_unary_op(XO_UNARY_OP_HASH, tuple_of({1, 2})));
    // Unequal tuples may in principle have equal hashes; this holds for the two values chosen and
    // shows that the items enter the hash.
    EXPECT_NE(xo_unary_op(XO_UNARY_OP_HASH, t), xo_unary_op(XO_UNARY_OP_HASH, tuple_of({1, 3})));
    EXPECT_EQ(xo_binary_op(XO_BINARY_OP_LESS, t, tuple_of({1, 2, 0})), xo_const_true);
    EXPECT_TRUE(xo_obj_equal(t, tuple_of({1, 2})));
    EXPECT_EQ(text_of(xo_binary_op(XO_BINARY_OP_ADD, t, tuple_of({3}))), "(1, 2, 3)");
    EXPECT_EQ(xo_binary_op(XO_BINARY_OP_MULTIPLY, t, I(0)), xo_const_empty_tuple);
    EXPECT_EQ(text_of(xo_binary_op(XO_BINARY_OP_MULTIPLY, t, I(2))), "(1, 2, 1, 2)");
    EXPECT_EQ(call_method(tuple_of({5, 6, 5}), XO_QSTR_count, I(5)), I(2));
    EXPECT_EQ(call_method(tuple_of({5, 6, 5}), XO_QSTR_index, I(5), I(1)), I(2));
    EXPECT_TRUE(raised_type(raised_by([&] { xo_obj_subscr(t, I(0), I(1)); }), &xo_type_TypeError));
    xo_obj_t from_range[1] = {range3(0, 3, 1)};
    EXPECT_EQ(text_of(make(&xo_type_tuple, 1, from_range)), "(0, 1, 2)");
}

// ---- Repetition sizes -------------------------------------------------------------------------

TEST_F(Sequence, RepetitionRefusesResultsWhoseByteSizeWouldWrap) {
    // (1, 2, 3, 4) * 2**28 has 2**30 items: the count fits a word, its 2**32 bytes do not.
    xo_obj_t t = tuple_of({1, 2, 3, 4});
    // A wrapped size would be 2**32 mod 2**32 = 0 bytes, so the allocation would succeed and the
    // copying would run far past it. The size must be checked before anything is allocated.
    xo_obj_t exc = raised_by([&] { xo_binary_op(XO_BINARY_OP_MULTIPLY, t, I(1 << 28)); });
    EXPECT_TRUE(raised_type(exc, &xo_type_MemoryError)) << exc_text(exc);
    xo_obj_t four = list_of({0, 0, 0, 0});
    exc = raised_by([&] { xo_binary_op(XO_BINARY_OP_MULTIPLY, four, I(1 << 28)); });
    EXPECT_TRUE(raised_type(exc, &xo_type_MemoryError)) << exc_text(exc);
    // [0, 0] * (2**30 - 1): 2**31 - 2 items, 2**33 bytes.
    xo_obj_t two = list_of({0, 0});
    exc = raised_by([&] { xo_binary_op(XO_BINARY_OP_MULTIPLY, two, I(0x3FFFFFFF)); });
    EXPECT_TRUE(raised_type(exc, &xo_type_MemoryError)) << exc_text(exc);
    // [0] * 2**29 does not wrap; it is simply more than the heap has.
    xo_obj_t zero = list_of({0});
    exc = raised_by([&] { xo_binary_op(XO_BINARY_OP_MULTIPLY, zero, I(1 << 29)); });
    EXPECT_TRUE(raised_type(exc, &xo_type_MemoryError)) << exc_text(exc);
    // A count beyond a signed word is an overflow.
    xo_obj_t three = tuple_of({0, 0, 0});
    // 3 * (2**30 - 1) is 3221225469, more than the 2147483647 a signed word holds, so the item
    // count fails before any byte size is worked out.
    exc = raised_by([&] { xo_binary_op(XO_BINARY_OP_MULTIPLY, three, I(0x3FFFFFFF)); });
    EXPECT_EQ(exc_text(exc), "OverflowError: small int overflow");
    // The heap is still sound afterwards.
    EXPECT_EQ(text_of(xo_binary_op(XO_BINARY_OP_MULTIPLY, two, I(2))), "[0, 0, 0, 0]");
    // The reversed operator is called with the tuple as its first operand and must give the same
    // result as the plain one.
    EXPECT_EQ(text_of(xo_binary_op(XO_BINARY_OP_REVERSE_MULTIPLY, t, I(2))), "(1, 2, 3, 4, 1, 2, 3, 4)");
}

// ---- Sort ---------------------------------------------------------------------------------

size_t g_key_calls;

// Maps many values to one key, such as 301 and 305 both to 3, so that a sort which reorders equal
// keys is noticed. It also counts its calls.
xo_obj_t key_div100(xo_obj_t x) {
    g_key_calls++;
    return I(xo_obj_small_int_value(x) / 100);
}
XO_DEFINE_CONST_FUN_OBJ_1(key_div100_obj, key_div100);

xo_obj_t sort_with(xo_obj_t list, xo_obj_t key, bool reverse) {
    // Keywords are passed as name and value pairs, so two keywords fill four slots.
    xo_obj_t kw[4] = {Q(XO_QSTR_key), key, Q(XO_QSTR_reverse), xo_obj_new_bool(reverse)};
    return call_method_kw(list, XO_QSTR_sort, 0, nullptr, 2, kw);
}

// The values themselves are compared, so items with equal keys must come out in CPython's order,
// with reverse as well as without it.
TEST_F(Sequence, SortIsStableWithKeyAndReverseAsInCPython) {
    for (const sort_case_t &c : sort_cases) {
        xo_obj_t list = list_of(vec(c.items, c.n));
        xo_obj_t key = c.use_key ? (xo_obj_t)&key_div100_obj : xo_const_none;
        SCOPED_TRACE(text_of(list) + (c.use_key ? " key" : "") + (c.reverse ? " reverse" : ""));
        sort_with(list, key, c.reverse);
        EXPECT_EQ(ints_of(list), vec(c.sorted, c.n));
    }
}

TEST_F(Sequence, SortComputesKeysForEveryComparisonAndReverses) {
    xo_obj_t a = list_of({3, 1, 2});
    sort_with(a, xo_const_none, true);
    EXPECT_EQ(ints_of(a), std::vector<int>({3, 2, 1}));
    xo_obj_t b = list_of({500, 100, 400, 200, 300});
    g_key_calls = 0;
    sort_with(b, (xo_obj_t)&key_div100_obj, false);
    EXPECT_EQ(ints_of(b), std::vector<int>({100, 200, 300, 400, 500}));
    // Five items with cached keys would need exactly five calls; more than that shows that keys
    // are worked out again during the comparisons.
    EXPECT_GT(g_key_calls, 5u) << "keys are not cached";
    // The list serves as an arbitrary positional argument; what matters is that sort refuses any.
    xo_obj_t exc = raised_by([&] { call_method_kw(b, XO_QSTR_sort, 1, &b, 0, nullptr); });
    EXPECT_TRUE(raised_type(exc, &xo_type_TypeError)) << "key and reverse are keyword-only";
}

// Program code run by a sort key that changes the list being sorted.
xo_obj_t g_target;
// Run by mutating_key on each call with g_target as its argument, so both globals must be set
// before the sort starts.
xo_obj_t (*g_key_action)(xo_obj_t);

// Returns the item unchanged, so the sorting order is that of a sort without a key and any
// difference comes from the action.
xo_obj_t mutating_key(xo_obj_t x) {
    g_key_action(g_target);
    return x;
}
XO_DEFINE_CONST_FUN_OBJ_1(mutating_key_obj, mutating_key);

xo_obj_t append_zero(xo_obj_t list) {
    return xo_obj_list_append(list, I(0));
}

// Ends by raising, so there is no value to return. Its message differs from "list modified during
// sort", which lets the test tell the two failures apart.
xo_obj_t raise_value_error(xo_obj_t list) {
    (void)list;
    xo_raise_ValueError(XO_ERROR_TEXT("object not in sequence"));
}

TEST_F(Sequence, SortKeyThatChangesTheListIsCaughtWithoutTouchingFreedMemory) {
    // a.sort(key=lambda x: a.append(0) or x)
    std::vector<int> items;
    for (int i = 40; i > 0; i--) {
        // 7 and 41 have no common factor, so this gives each of 1 to 40 exactly once, in mixed
        // order, starting with 34.
        items.push_back(i * 7 % 41);
    }
    xo_obj_t a = list_of(items);
    g_target = a;
    g_key_action = append_zero;
    xo_obj_t exc = raised_by([&] { sort_with(a, (xo_obj_t)&mutating_key_obj, false); });
    EXPECT_EQ(exc_text(exc), "ValueError: list modified during sort");
    std::vector<int> expected = items;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(ints_of(a), expected) << "the sorted items are put back, the appends dropped";

    // The opposite change: each key call empties the list. The items must still be put back
    // afterwards, all 40 of them.
    g_key_action = xo_obj_list_clear;
    exc = raised_by([&] { sort_with(a, (xo_obj_t)&mutating_key_obj, true); });
    EXPECT_EQ(exc_text(exc), "ValueError: list modified during sort");
    EXPECT_EQ(((xo_obj_list_t *)a)->len, items.size());

    g_key_action = raise_value_error;
    exc = raised_by([&] { sort_with(a, (xo_obj_t)&mutating_key_obj, false); });
    EXPECT_EQ(exc_text(exc), "ValueError: object not in sequence");
    // The order is left open after a key that raises, so both sides are compared sorted; only a
    // lost or doubled item would fail.
    EXPECT_EQ(sorted_ints_of(a), expected) << "a failing key leaves every item in the list";
}

// A value whose equality runs "program code": g_eq_action, then answers unequal.
void (*g_eq_action)();

// Null means that the operator isn't supported, so equality is the one operation a probe answers.
xo_obj_t probe_binary_op(xo_binary_op_t op, xo_obj_t lhs, xo_obj_t rhs) {
    (void)lhs;
    (void)rhs;
    if (op != XO_BINARY_OP_EQUAL) {
        return XO_OBJ_NULL;
    }
    if (g_eq_action != nullptr) {
        void (*action)() = g_eq_action;
        // Cleared before the call, so a comparison made by the action itself, or by a later probe,
        // can't run it again.
        g_eq_action = nullptr;  // once
        action();
    }
    return xo_const_false;
}

// Searches compare probes with small ints, so equality has to reach probe_binary_op even when the
// other operand is of another type.
XO_DEFINE_CONST_OBJ_TYPE(probe_type, XO_QSTR_object, XO_TYPE_FLAG_EQ_ANY_TYPE,
                         binary_op, probe_binary_op);

xo_obj_t new_probe() {
    return (xo_obj_t)xo_obj_malloc(xo_obj_base_t, &probe_type);
}

// Empties the target list, then fills the part of its old item array that clearing gave
// back to the heap with the value sought, as a later allocation reusing that memory could:
// a search still walking the old array would then "find" it there.
void clear_target() {
    xo_obj_list_t *list = (xo_obj_list_t *)g_target;
    // Taken before the clear, which sets the length to 0 and may replace the array.
    xo_obj_t *old_items = list->items;
    size_t old_len = list->len;
    xo_obj_list_clear(g_target);
    // Slots 0 to 3 still belong to the list, which keeps room for 4 items, so they are left alone.
    // If the array moved, nothing is written.
    if (list->items == old_items) {  // shrunk in place: slots from 4 on are free blocks now
        for (size_t i = 4; i < old_len; i++) {
            old_items[i] = I(5);
        }
    }
}

// The first comparison empties the list, and five of its nine old slots then hold the value
// sought. A search that kept the old length or array would report a match, while a correct one
// sees length 0 and stops.
TEST_F(Sequence, EqualityThatEmptiesTheListEndsSearchesCleanly) {
    for (qstr method : {XO_QSTR_index, XO_QSTR_remove, XO_QSTR_count}) {
        xo_obj_t a = xo_obj_new_list(0, nullptr);
        for (int i = 0; i < 9; i++) {
            xo_obj_list_append(a, new_probe());
        }
        g_target = a;
        // Armed again for each method, since the probe clears it after one use.
        g_eq_action = clear_target;
        volatile xo_obj_t result = XO_OBJ_NULL;
        xo_obj_t exc = raised_by([&] { result = call_method(a, method, I(5)); });
        SCOPED_TRACE(qstr_str(method));
        // count has no failure case, so an emptied list simply gives 0, while index and remove
        // report that the value is missing.
        if (method == XO_QSTR_count) {
            EXPECT_EQ(exc, XO_OBJ_NULL);
            EXPECT_EQ(result, I(0));
        } else {
            EXPECT_EQ(exc_text(exc), "ValueError: object not in sequence");
        }
        EXPECT_EQ(((xo_obj_list_t *)a)->len, 0u);
    }
    // Comparing lists re-reads both after every item comparison.
    xo_obj_t a = xo_obj_new_list(0, nullptr);
    for (int i = 0; i < 9; i++) {
        xo_obj_list_append(a, new_probe());
    }
    g_target = a;
    g_eq_action = clear_target;
    // Both lists start with nine items, so equal lengths don't settle the answer and the first
    // probe is compared.
    EXPECT_FALSE(xo_obj_equal(a, list_of({1, 2, 3, 4, 5, 6, 7, 8, 9})));
    EXPECT_EQ(((xo_obj_list_t *)a)->len, 0u);
    g_eq_action = nullptr;
}

// An index whose integer conversion (__int__) empties the list being indexed.
xo_obj_t clearing_index_unary_op(xo_unary_op_t op, xo_obj_t o) {
    (void)o;
    // Null leaves other operators unsupported; only the conversion to an integer has the side
    // effect.
    if (op != XO_UNARY_OP_INT_MAYBE) {
        return XO_OBJ_NULL;
    }
    xo_obj_list_clear(g_target);
    // 2 is a valid index for the nine items there were and out of range for the empty list, so the
    // result shows which length was used.
    return I(2);
}
XO_DEFINE_CONST_OBJ_TYPE(clearing_index_type, XO_QSTR_object, 0, unary_op, clearing_index_unary_op);

TEST_F(Sequence, IndexConversionThatEmptiesTheListIsCheckedAgainstTheNewLength) {
    xo_obj_t index = (xo_obj_t)xo_obj_malloc(xo_obj_base_t, &clearing_index_type);
    xo_obj_t a = list_of({1, 2, 3, 4, 5, 6, 7, 8, 9});
    g_target = a;
    EXPECT_EQ(exc_text(raised_by([&] { xo_obj_subscr(a, index, XO_OBJ_SENTINEL); })),
              "IndexError: index out of range");
    // A new list for each operation, since the one before has just been emptied.
    a = list_of({1, 2, 3, 4, 5, 6, 7, 8, 9});
    g_target = a;
    EXPECT_EQ(exc_text(raised_by([&] { xo_obj_subscr(a, index, I(0)); })), "IndexError: index out of range");
    a = list_of({1, 2, 3, 4, 5, 6, 7, 8, 9});
    g_target = a;
    EXPECT_EQ(exc_text(raised_by([&] { call_method(a, XO_QSTR_pop, index); })), "IndexError: index out of range");
    // Each step must see the new length. With the old one, a[:2] would give [1, 2] and a[:2:-1]
    // would give [9, 8, 7, 6, 5, 4].
    for (int step : {1, 2, -1}) {
        a = list_of({1, 2, 3, 4, 5, 6, 7, 8, 9});
        g_target = a;
        xo_obj_t slice = xo_obj_new_slice(xo_const_none, index, I(step));  // a[:X():step]
        EXPECT_EQ(ints_of(xo_obj_subscr(a, slice, XO_OBJ_SENTINEL)), std::vector<int>()) << step;
    }
    a = list_of({1, 2, 3, 4, 5, 6, 7, 8, 9});
    g_target = a;
    xo_obj_subscr(a, xo_obj_new_slice(index, xo_const_none, xo_const_none), list_of({7}));
    // The start of 2 is clamped to the new length 0, so 7 is the only item; the old length would
    // have kept 1 and 2 in front of it.
    EXPECT_EQ(ints_of(a), std::vector<int>({7}));
}

TEST_F(Sequence, RangeSlicesNearTheWordLimitsKeepTheirItems) {
    // range(0, 2**31 - 1, 2**30)[:] has the items 0 and 2**30; a stop of 2**31 does not fit
    // a word, so the tightest stop just past the last item is used.
    xo_obj_t r = raw_range(0, INT32_MAX, 1 << 30);
    xo_obj_t all = xo_obj_new_slice(xo_const_none, xo_const_none, xo_const_none);
    xo_obj_t s = xo_obj_subscr(r, all, XO_OBJ_SENTINEL);
    xo_obj_range_t *sr = (xo_obj_range_t *)s;
    EXPECT_EQ(sr->start, 0);
    // The usual stop is the last item plus the step, here 2**30 + 2**30 = 2**31, one more than the
    // highest word value.
    EXPECT_EQ(sr->stop, (1 << 30) + 1);
    EXPECT_EQ(sr->step, 1 << 30);
    EXPECT_EQ(xo_obj_range_len(sr), 2);
    // Reversed, the items are 2**30 and 0: start 2**30, a stop of -2**30 fits.
    xo_obj_t rev = xo_obj_new_slice(xo_const_none, xo_const_none, I(-1));
    sr = (xo_obj_range_t *)xo_obj_subscr(r, rev, XO_OBJ_SENTINEL);
    EXPECT_EQ(sr->start, 1 << 30);
    EXPECT_EQ(sr->step, -(1 << 30));
    EXPECT_EQ(xo_obj_range_len(sr), 2);
    // A step that does not fit a word is an overflow.
    xo_obj_t every4 = xo_obj_new_slice(xo_const_none, xo_const_none, I(4));
    // The new step would be 4 * 2**30 = 2**32. A step, unlike a stop, can't be replaced by a
    // nearer value, so this raises even though one item would be left.
    EXPECT_EQ(exc_text(raised_by([&] { xo_obj_subscr(r, every4, XO_OBJ_SENTINEL); })),
              "OverflowError: small int overflow");
}

TEST_F(Sequence, JsonPrintingSubclassedSlicesAndByteComparison) {
    static ctest::capture_t cap;
    // The buffer is static, so its length and text are reset before anything is printed into it.
    cap.len = 0;
    cap.text[0] = '\0';
    // The separators carry no spaces, which is why the expected text is [1,[2,3]], while the plain
    // print of the same list has a space after each comma.
    xo_print_ext_t ext = {{&cap, capture_strn}, ",", ":"};
    xo_obj_t nested = xo_obj_new_list(0, nullptr);
    xo_obj_list_append(nested, I(1));
    xo_obj_list_append(nested, tuple_of({2, 3}));
    xo_obj_print_helper(&ext.base, nested, PRINT_JSON);
    EXPECT_STREQ(cap.text, "[1,[2,3]]") << "a tuple prints as a JSON list";
    EXPECT_EQ(text_of(nested, PRINT_STR), "[1, (2, 3)]");

    // slice(...) made for another type is refused.
    xo_obj_t stop[1] = {I(1)};
    // Looks up the constructor on slice but names list as the type to make, as a subclass would.
    xo_obj_t exc = raised_by([&] { xo_type_get_slot(&xo_type_slice, make_new)(&xo_type_list, 1, 0, stop); });
    EXPECT_EQ(exc_text(exc), "NotImplementedError: Cannot subclass slice");

    const byte ab[] = {'a', 'b'};
    const byte abc[] = {'a', 'b', 'c'};
    const byte b[] = {'b'};
    // With equal leading bytes the shorter sequence is the smaller, so ab comes before abc.
    EXPECT_TRUE(xo_seq_cmp_bytes(XO_BINARY_OP_LESS, ab, 2, abc, 3));
    EXPECT_FALSE(xo_seq_cmp_bytes(XO_BINARY_OP_EQUAL, ab, 2, abc, 3));
    // The first differing byte decides before the lengths do: b is greater than abc although it is
    // shorter.
    EXPECT_TRUE(xo_seq_cmp_bytes(XO_BINARY_OP_MORE, b, 1, abc, 3));
    EXPECT_TRUE(xo_seq_cmp_bytes(XO_BINARY_OP_LESS_EQUAL, ab, 2, ab, 2));
    EXPECT_FALSE(xo_seq_cmp_bytes(XO_BINARY_OP_MORE, ab, 2, ab, 2));
    // Two empty sequences are equal, so "greater or equal" holds without a byte being compared.
    EXPECT_TRUE(xo_seq_cmp_bytes(XO_BINARY_OP_MORE_EQUAL, ab, 0, ab, 0));
    EXPECT_EQ(xo_seq_multiply_len(3, 5), 15u);
}

}  // namespace
