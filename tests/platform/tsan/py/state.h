// Stand-in for the interpreter state in the 64-bit ThreadSanitizer build, which cannot
// include the 32-bit language core: only the word that other threads write.
#pragma once

#include <atomic>

typedef void *xo_obj_t;
#define XO_OBJ_NULL ((xo_obj_t)0)

struct xo_state_thread_t {
    std::atomic<xo_obj_t> xo_pending_exception;
};
struct xo_state_ctx_t {
    xo_state_thread_t thread;
};
extern xo_state_ctx_t xo_state_ctx;

#define XO_STATE_THREAD(x) (xo_state_ctx.thread.x)
