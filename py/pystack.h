// The Python-frame stack: a region the interpreter takes frames from and gives them back to.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/state.h"

// Frames are taken from the low end of the region upward and freed in reverse order:
// between pystack_start and pystack_cur lie the live frames, newest last. The collector
// scans every word of that range. Every frame size is a multiple of 8, so frames stay
// 8-byte aligned when the region's start is.

// Makes [start, end) the pystack, empty.
void xo_pystack_init(void *start, void *end);

// Takes [n_bytes] rounded up to a multiple of 8 and returns its address. Raises
// RuntimeError("pystack exhausted") when the region cannot hold it.
void *xo_pystack_alloc(size_t n_bytes);

// xo_pystack_alloc for the call paths, inline: a frame of [n_bytes] (far below the size of
// the address space) when it fits, else the full allocation, which raises.
__attribute__((always_inline)) static inline void *xo_pystack_alloc_quick(size_t n_bytes) {
    size_t rounded = (n_bytes + 7) & ~(size_t)7;
    uint8_t *cur = xo_state_ctx.thread.pystack_cur;
    if (__builtin_expect(rounded > (size_t)(xo_state_ctx.thread.pystack_end - cur), 0)) {
        return xo_pystack_alloc(n_bytes);
    }
    xo_state_ctx.thread.pystack_cur = cur + rounded;
    return cur;
}

// Gives back [ptr] and every frame taken after it: the position returns to [ptr].
static inline void xo_pystack_free(void *ptr) {
    xo_state_ctx.thread.pystack_cur = (uint8_t *)ptr;
}

// Gives back every frame.
void xo_pystack_free_all(void);

// Bytes in use, and bytes the region holds.
size_t xo_pystack_usage(void);
size_t xo_pystack_limit(void);
