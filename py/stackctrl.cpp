// The machine-stack depth check: recursion stops with RuntimeError before the stack runs out.
#include "py/stackctrl.h"

#include <cstdint>

#include "py/runtime.h"

void xo_stack_set_top(void *top) {
    xo_state_ctx.thread.stack_top = (char *)top;
}

void xo_stack_set_limit(size_t limit) {
    xo_state_ctx.thread.stack_limit = limit;
}

// The usage as a signed distance: a position above the recorded top (a caller outside the
// interpreter's frames) counts as no usage rather than as a huge unsigned one.
// Without a recorded top (stack control not set up) nothing is in use.
static ptrdiff_t usage_at(const void *position) {
    if (xo_state_ctx.thread.stack_top == nullptr) {
        return 0;
    }
    return (ptrdiff_t)((uintptr_t)xo_state_ctx.thread.stack_top - (uintptr_t)position);
}

__attribute__((noinline)) size_t xo_stack_usage(void) {
    ptrdiff_t usage = usage_at(__builtin_frame_address(0));
    return usage > 0 ? (size_t)usage : 0;
}

__attribute__((noinline)) void xo_cstack_check(void) {
    if (xo_state_ctx.thread.stack_top != nullptr &&
        usage_at(__builtin_frame_address(0)) >= (ptrdiff_t)xo_state_ctx.thread.stack_limit) {
        xo_raise_recursion_depth();
    }
}
