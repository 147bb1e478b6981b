// The Python-frame stack: a region the interpreter takes frames from and gives them back to.
#pragma once

#include <cstddef>

// Frames are taken from the low end of the region upward and freed in reverse order:
// between pystack_start and pystack_cur lie the live frames, newest last. The collector
// scans every word of that range. Every frame size is a multiple of 8, so frames stay
// 8-byte aligned when the region's start is.

// Makes [start, end) the pystack, empty.
void xo_pystack_init(void *start, void *end);

// Takes [n_bytes] rounded up to a multiple of 8 and returns its address. Raises
// RuntimeError("pystack exhausted") when the region cannot hold it.
void *xo_pystack_alloc(size_t n_bytes);

// Gives back [ptr] and every frame taken after it: the position returns to [ptr].
void xo_pystack_free(void *ptr);

// Gives back every frame.
void xo_pystack_free_all(void);

// Bytes in use, and bytes the region holds.
size_t xo_pystack_usage(void);
size_t xo_pystack_limit(void);
