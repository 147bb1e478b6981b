// The machine-stack depth check: recursion stops with RuntimeError before the stack runs out.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/state.h"

// Makes the caller's own frame the top of the machine stack for the depth check and for
// the collector's stack scan. Inlined so that the top lies above every frame the caller
// goes on to create.
__attribute__((always_inline)) static inline void xo_stack_ctrl_init(void) {
    xo_state_ctx.thread.stack_top = (char *)__builtin_frame_address(0);
}

// Sets the top (highest address) of the machine stack to [top].
void xo_stack_set_top(void *top);

// Sets the number of bytes of machine stack, counted down from the top, that the
// interpreter may use to [limit].
void xo_stack_set_limit(size_t limit);

// Bytes of machine stack in use below the top at the caller's position.
size_t xo_stack_usage(void);

// Raises RuntimeError "maximum recursion depth exceeded" when the usage has reached the
// limit. Recursive operations (printing, compiling, calls) call it on entry. Checks
// nothing while no top has been recorded.
void xo_cstack_check(void);

// xo_cstack_check for the hot call paths: one comparison at the caller's own frame while
// the usage is below the limit (or no top is recorded), the full check otherwise.
__attribute__((always_inline)) static inline void xo_cstack_check_quick(void) {
    // A position above the top wraps to a large usage here; the full check counts it as none.
    uintptr_t usage = (uintptr_t)xo_state_ctx.thread.stack_top - (uintptr_t)__builtin_frame_address(0);
    if (__builtin_expect(usage >= xo_state_ctx.thread.stack_limit, 0) && xo_state_ctx.thread.stack_top != nullptr) {
        xo_cstack_check();
    }
}
