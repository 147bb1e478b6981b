// The supervisor heap: memory outside the interpreter heap that survives soft reboots.
#pragma once

#include <cstddef>

// Serves the interpreter's own heap areas and Python stack and every supervisor record that
// must outlive a run. Thread-safe (the USB stack's thread allocates too). Not for interrupt
// handlers: one that finds the heap in use gets null (a free is dropped, with a kernel-log
// line) rather than waiting for a context it has interrupted.

// Sets the heap up over the port's RAM regions, once at boot (later calls do nothing).
void port_heap_init(void);

// Returns a block of at least [size] bytes, or null when no memory is left. [dma_capable]
// asks for memory that bus hardware can reach (all of it can on this board).
void *port_malloc(size_t size, bool dma_capable);

// Releases block [ptr] from port_malloc or port_realloc; null does nothing.
void port_free(void *ptr);

// Returns block [ptr] resized to [size] bytes, contents kept up to the smaller size, or null
// (with [ptr] untouched) when no memory is left. A null [ptr] allocates.
void *port_realloc(void *ptr, size_t size, bool dma_capable);

// Returns the largest size port_malloc can hand out now from the heap's pools (65536 when
// the heap has no pool).
size_t port_heap_get_largest_free_size(void);

