// Traceback records: entries appended as an exception travels, their 16-bit counts, and
// clearing.
#include "tests/core/exception_support.h"

namespace {

using exctest::raised_by;

class Traceback : public exctest::Interp {
protected:
    // Room for a record of 0xFFFF words, moved while it grows.
    size_t heap_bytes() const override { return 1024 * 1024; }
};

TEST_F(Traceback, EntriesAreAppendedInnermostFirst) {
    xo_obj_t e = xo_obj_new_exception(&xo_type_ValueError);
    size_t n;
    size_t *values;
    xo_obj_exception_get_traceback(e, &n, &values);
    EXPECT_EQ(n, 0u);
    xo_obj_exception_add_traceback(e, qstr_from_str("a.py"), 10, qstr_from_str("inner"));
    xo_obj_exception_add_traceback(e, qstr_from_str("b.py"), 20, XO_QSTRnull);
    xo_obj_exception_get_traceback(e, &n, &values);
    ASSERT_EQ(n, 6u);
    EXPECT_STREQ(qstr_str(values[0]), "a.py");
    EXPECT_EQ(values[1], 10u);
    EXPECT_STREQ(qstr_str(values[2]), "inner");
    EXPECT_STREQ(qstr_str(values[3]), "b.py");
    EXPECT_EQ(values[4], 20u);
    EXPECT_EQ(values[5], XO_QSTRnull);
    xo_obj_exception_t *native = xo_obj_exception_get_native(e);
    EXPECT_EQ(native->traceback->base.type, &xo_type_traceback);
    EXPECT_NE(native->traceback, &xo_const_empty_traceback_obj);
    EXPECT_NE(native->traceback, &XO_STATE_VM(xo_emergency_traceback_obj));
    EXPECT_EQ(xo_const_empty_traceback_obj.len, 0u) << "the shared empty record was written";
}

TEST_F(Traceback, ClearGivesBackTheEmptyRecordAndDropsTheChain) {
    xo_obj_t e = xo_obj_new_exception(&xo_type_ValueError);
    xo_obj_t other = xo_obj_new_exception(&xo_type_TypeError);
    xo_obj_exception_t *native = xo_obj_exception_get_native(e);
    xo_obj_exception_add_traceback(e, qstr_from_str("a.py"), 1, XO_QSTRnull);
    native->cause = native->context = xo_obj_exception_get_native(other);
    native->suppress_context = native->marked = true;
    xo_obj_exception_clear_traceback(e);
    EXPECT_EQ(native->traceback, &xo_const_empty_traceback_obj);
    EXPECT_EQ(native->cause, nullptr);
    EXPECT_EQ(native->context, nullptr);
    EXPECT_FALSE(native->suppress_context);
    EXPECT_FALSE(native->marked);
}

TEST_F(Traceback, InitializeZeroPreparesAPreallocatedObject) {
    xo_obj_exception_t *kbd = &XO_STATE_VM(xo_kbd_exception);
    xo_obj_exception_add_traceback(kbd, qstr_from_str("a.py"), 1, XO_QSTRnull);
    xo_obj_exception_initialize0(kbd, &xo_type_KeyboardInterrupt);
    EXPECT_EQ(kbd->base.type, &xo_type_KeyboardInterrupt);
    EXPECT_EQ(kbd->args, &xo_const_empty_tuple_obj);
    EXPECT_EQ(kbd->traceback, &xo_const_empty_traceback_obj);
    EXPECT_EQ(exctest::traceback_of(kbd), "KeyboardInterrupt: \n");
}

// One more trip of [exc] through a handler, recording an entry on the way, as the
// interpreter does when an exception object is raised again.
__attribute__((noinline)) void reraise_once(xo_obj_t exc, size_t line) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        xo_obj_exception_add_traceback(exc, XO_QSTR__lt_stdin_gt_, line, XO_QSTR__lt_module_gt_);
        nlr_raise(exc);
    }
}

// Regression: the 16-bit counts wrapped after about 21,800 re-raises of one exception
// object, after which entries were written past the end of the record's data.
TEST_F(Traceback, CountsStopAtTheirLimitInsteadOfWrapping) {
    xo_obj_t exc = xo_obj_new_exception(&xo_type_RuntimeError);
    const size_t max_entries = 0xFFFF / 3;  // 21845
    for (size_t i = 1; i <= max_entries + 20; i++) {
        reraise_once(exc, i);
    }
    xo_obj_traceback_t *tb = xo_obj_exception_get_native(exc)->traceback;
    EXPECT_EQ(tb->len, 3 * max_entries);
    EXPECT_LE(tb->len, tb->alloc);
    EXPECT_EQ(gc_nbytes(tb->data) / sizeof(size_t) >= tb->alloc, true) << "data shorter than alloc";
    // The entries kept are the first ones, intact.
    EXPECT_EQ(tb->data[1], 1u);
    EXPECT_EQ(tb->data[3 * (max_entries - 1) + 1], max_entries);
    // The heap is still sound: a new record can be made and grown.
    xo_obj_t fresh = xo_obj_new_exception(&xo_type_ValueError);
    xo_obj_exception_add_traceback(fresh, XO_QSTR__lt_stdin_gt_, 7, XO_QSTRnull);
    size_t n;
    size_t *values;
    xo_obj_exception_get_traceback(fresh, &n, &values);
    EXPECT_EQ(n, 3u);
    EXPECT_EQ(values[1], 7u);
}

}  // namespace
