// Non-local return: the handler chain that raising jumps to, and the jump callbacks that
// undo state when a jump skips the frames that set it up.
#pragma once

#include <cstdint>

#include "py/state.h"

// A handler record, registered by nlr_push on the machine stack of the registering
// function. The chain runs from the newest handler (`nlr_top` in the interpreter state)
// through `prev` to the oldest; it mirrors native call nesting, so a handler is always
// unregistered (by nlr_pop on the normal path, or by the jump that reaches it) before its
// frame returns. Between program runs the chain is empty.
struct nlr_buf_t {
    nlr_buf_t *prev;    // the next older handler
    void *ret_val;      // the exception delivered by a jump
    void *regs[16];     // processor state to resume at the registration point
    void *pystack;      // pystack position at registration, restored by a jump
};
static_assert(sizeof(nlr_buf_t) == 19 * sizeof(void *), "handler record layout");

// A jump callback, embedded at the start of a larger record that holds the callback's
// data. The chain (`nlr_jump_callback_top`) is a stack like the handler chain; a jump runs
// every node that lies deeper on the machine stack than the handler it is going to.
struct nlr_jump_callback_node_t {
    nlr_jump_callback_node_t *prev;
    void (*fun)(void *ctx);  // called with the node's own address
};

// Makes [buf] the newest handler: links it to the chain and saves the pystack position.
// Called by nlr_push just before the processor state is saved; not for direct use.
// Inline: every bytecode call registers a handler.
static inline void nlr_push_tail(nlr_buf_t *buf) {
    buf->prev = xo_state_ctx.thread.nlr_top;
    buf->pystack = xo_state_ctx.thread.pystack_cur;
    xo_state_ctx.thread.nlr_top = buf;
}

// Registers [buf] as the newest handler. Evaluates to 0 when the handler has just been
// registered, and a second time to 1 when a jump arrives, with buf->ret_val holding the
// exception (the handler is then already unregistered). The state is saved in the
// caller's own frame, so the caller must stay alive while the handler is registered;
// locals changed after the push and read after a jump must be volatile.
#define nlr_push(buf) (nlr_push_tail(buf), __builtin_setjmp((buf)->regs))

// Unregisters the newest handler. Every path on which nlr_push returned 0 calls this
// exactly once before the registering function returns.
static inline void nlr_pop() {
    xo_state_ctx.thread.nlr_top = xo_state_ctx.thread.nlr_top->prev;
}

// Delivers [val] to the newest handler: runs the jump callbacks registered after it,
// restores its pystack position, unregisters it and resumes at its nlr_push, which
// returns 1. With no handler at all, calls nlr_jump_fail.
[[noreturn]] void nlr_jump(void *val);

// Called when a jump finds no handler: the chain is broken or an exception escaped
// every handler. The supervisor provides it (reset into safe mode); the core's own
// fallback stops the program.
[[noreturn]] void nlr_jump_fail(void *val);

// Registers [node] (the head of a record holding the callback's data) with [fun], to be
// called with the node's address if a jump passes this frame.
void nlr_push_jump_callback(nlr_jump_callback_node_t *node, void (*fun)(void *ctx));

// Unregisters the newest jump callback; calls it with its node when [run] is true.
void nlr_pop_jump_callback(bool run);

// Runs, newest first, every jump callback registered in a frame deeper than the handler
// [buf] (its node lies at a lower stack address), unregistering each before its call.
void nlr_call_jump_callbacks(nlr_buf_t *buf);

// Raises [exc] (an exception object) through the handler chain.
#define nlr_raise(exc) nlr_jump((void *)(exc))
