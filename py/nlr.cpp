// Non-local return: registering handlers, jumping to the newest one, and jump callbacks.
#include "py/nlr.h"

#include "py/state.h"

// The processor state is saved by __builtin_setjmp (frame pointer, stack pointer and the
// resume address: 5 words, no signal mask) in the registering frame; the compiler treats
// every callee-saved register as clobbered at the resume point, so nothing else needs
// saving. __builtin_longjmp must be issued from a different function than the one that
// saved the state, which nlr_jump always is.


#if defined(__SANITIZE_ADDRESS__)
extern "C" void __asan_handle_no_return();
#endif

__attribute__((noinline)) void nlr_jump(void *val) {
    nlr_buf_t *top = XO_STATE_THREAD(nlr_top);
    if (top == nullptr) {
        nlr_jump_fail(val);
    }
    top->ret_val = val;
    nlr_call_jump_callbacks(top);
    XO_STATE_THREAD(pystack_cur) = static_cast<uint8_t *>(top->pystack);
    XO_STATE_THREAD(nlr_top) = top->prev;
#if defined(__SANITIZE_ADDRESS__)
    // The skipped frames' stack shadow would stay poisoned: clear it as longjmp does.
    __asan_handle_no_return();
#endif
    __builtin_longjmp(top->regs, 1);
}

// The supervisor defines the real hook (reset into safe mode); this fallback only
// stops the program, for builds and tests without a supervisor.
__attribute__((weak)) void nlr_jump_fail(void *val) {
    (void)val;
    __builtin_trap();
}

void nlr_push_jump_callback(nlr_jump_callback_node_t *node, void (*fun)(void *ctx)) {
    node->prev = XO_STATE_THREAD(nlr_jump_callback_top);
    node->fun = fun;
    XO_STATE_THREAD(nlr_jump_callback_top) = node;
}

void nlr_pop_jump_callback(bool run) {
    nlr_jump_callback_node_t *top = XO_STATE_THREAD(nlr_jump_callback_top);
    XO_STATE_THREAD(nlr_jump_callback_top) = top->prev;
    if (run) {
        top->fun(top);
    }
}

void nlr_call_jump_callbacks(nlr_buf_t *buf) {
    // The machine stack grows downward: a node below the handler was registered by a
    // frame deeper than the handler's, after the handler, and that frame is being skipped.
    nlr_jump_callback_node_t *top;
    while ((top = XO_STATE_THREAD(nlr_jump_callback_top)) != nullptr &&
           reinterpret_cast<uintptr_t>(top) < reinterpret_cast<uintptr_t>(buf)) {
        nlr_pop_jump_callback(true);
    }
}
