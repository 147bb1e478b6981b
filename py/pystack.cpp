// The Python-frame stack: a region the interpreter takes frames from and gives them back to.
#include "py/pystack.h"

#include <cstdint>

#include "py/runtime.h"
#include "py/state.h"

#define PYSTACK (xo_state_ctx.thread)

void xo_pystack_init(void *start, void *end) {
    PYSTACK.pystack_start = (uint8_t *)start;
    PYSTACK.pystack_end = (uint8_t *)end;
    PYSTACK.pystack_cur = (uint8_t *)start;
}

void *xo_pystack_alloc(size_t n_bytes) {
    // Compared as remaining room, so that neither the rounding nor the sum can wrap.
    size_t room = (size_t)(PYSTACK.pystack_end - PYSTACK.pystack_cur);
    if (n_bytes > room || ((n_bytes + 7) & ~(size_t)7) > room) {
        xo_raise_type_arg(&xo_type_RuntimeError, XO_OBJ_NEW_QSTR(XO_QSTR_pystack_space_exhausted));
    }
    void *frame = PYSTACK.pystack_cur;
    PYSTACK.pystack_cur += (n_bytes + 7) & ~(size_t)7;
    return frame;
}

void xo_pystack_free_all(void) {
    PYSTACK.pystack_cur = PYSTACK.pystack_start;
}

size_t xo_pystack_usage(void) {
    return (size_t)(PYSTACK.pystack_cur - PYSTACK.pystack_start);
}

size_t xo_pystack_limit(void) {
    return (size_t)(PYSTACK.pystack_end - PYSTACK.pystack_start);
}
