// The pystack's frames and exhaustion, and the machine-stack depth check.
#include "gc_test_support.h"
#include "py/nlr.h"
#include "py/objexcept.h"
#include "py/pystack.h"
#include "py/qstr.h"

using namespace gctest;

namespace {

// Runs [fn] under a handler; returns the exception it raised, or null.
template <typename F>
xo_obj_t raised_by(F fn) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        fn();
        nlr_pop();
        return nullptr;
    }
    return (xo_obj_t)nlr.ret_val;
}

alignas(8) uint8_t region[256];

// With a heap, so that the exception can carry its argument.
struct Pystack : Heap {};

TEST_F(Pystack, FramesAreRoundedToEightAndFreedInReverse) {
    xo_pystack_init(region, region + sizeof(region));
    EXPECT_EQ(xo_pystack_limit(), sizeof(region));
    const size_t asks[] = {1, 8, 9, 0, 23};
    const size_t takes[] = {8, 8, 16, 0, 24};
    uint8_t *expect = region;
    void *frames[5];
    for (size_t i = 0; i < 5; i++) {
        frames[i] = xo_pystack_alloc(asks[i]);
        EXPECT_EQ(frames[i], expect) << "request " << asks[i];
        expect += takes[i];
        EXPECT_EQ(xo_pystack_usage(), (size_t)(expect - region));
    }
    xo_pystack_free(frames[2]);
    EXPECT_EQ(xo_pystack_usage(), 16u);
    EXPECT_EQ(xo_pystack_alloc(8), frames[2]);
    xo_pystack_free_all();
    EXPECT_EQ(xo_pystack_usage(), 0u);
}

TEST_F(Pystack, ExhaustionRaisesRuntimeErrorAndKeepsThePosition) {
    xo_pystack_init(region, region + sizeof(region));
    void *first = xo_pystack_alloc(200);
    const size_t too_big[] = {57, 64, SIZE_MAX, SIZE_MAX - 3};
    for (size_t n : too_big) {
        xo_obj_t exc = raised_by([&] { xo_pystack_alloc(n); });
        ASSERT_NE(exc, nullptr) << n;
        EXPECT_TRUE(xo_obj_exception_match(exc, &xo_type_RuntimeError));
        xo_obj_exception_t *e = xo_obj_exception_get_native(exc);
        ASSERT_EQ(e->args->len, 1u);
        EXPECT_EQ(e->args->items[0], XO_OBJ_NEW_QSTR(XO_QSTR_pystack_space_exhausted));
        EXPECT_EQ(xo_pystack_usage(), 200u);
    }
    EXPECT_NE(xo_pystack_alloc(56), nullptr);  // exactly the rest still fits
    xo_pystack_free(first);
}

// Recurses with a 512-byte frame, checking the depth on entry; would pass 8 MiB of stack
// long before its own bound without the check.
int deepest;
__attribute__((noinline)) int recurse(int depth) {
    volatile char frame[512];
    frame[0] = (char)depth;
    xo_cstack_check();
    deepest = depth;
    return depth > 1000000 ? 0 : recurse(depth + 1) + frame[0];
}

volatile size_t usage_seen;
__attribute__((noinline)) void note_usage(int levels) {
    if (levels > 0) {
        volatile char pad[256];
        pad[0] = 0;
        note_usage(levels - 1);
        (void)pad[0];
    } else {
        usage_seen = xo_stack_usage();
    }
}

TEST(StackCtrl, UsageGrowsWithDepth) {
    xo_stack_ctrl_init();
    note_usage(0);
    size_t shallow = usage_seen;
    note_usage(8);
    EXPECT_GE(usage_seen, shallow + 8 * 256);
}

TEST(StackCtrl, DeepRecursionRaisesRuntimeErrorInsteadOfOverrunning) {
    xo_stack_ctrl_init();
    xo_stack_set_limit(64 * 1024);
    xo_obj_t exc = raised_by([] { recurse(0); });
    ASSERT_NE(exc, nullptr);
    EXPECT_TRUE(xo_obj_exception_match(exc, &xo_type_RuntimeError));
    EXPECT_GT(deepest, 60);   // about 64 KiB / 512 bytes deep, then stopped
    EXPECT_LT(deepest, 130);
    // After the jump the stack is shallow again and checks pass.
    xo_cstack_check();
    xo_stack_set_limit(0);
}

TEST(StackCtrl, NoRecordedTopMeansNoCheck) {
    xo_stack_set_top(nullptr);
    xo_stack_set_limit(0);
    xo_cstack_check();  // would raise at once with a top and a zero limit
    EXPECT_EQ(xo_stack_usage(), 0u);
    xo_stack_set_top(main_stack_top);
}

}  // namespace
