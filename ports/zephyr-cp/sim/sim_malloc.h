// The platform allocator: the C library heap of the board's operating system.
#pragma once

#include <cstddef>

// A fixed arena of SIM_MALLOC_ARENA_SIZE bytes in the firmware's static data, as the
// operating system's C library keeps one; when it is used up, allocation fails. Serves the
// platform's own needs and the supervisor heap's fallback. Thread-safe; not from interrupt
// context.
constexpr size_t SIM_MALLOC_ARENA_SIZE = 256 * 1024;

// Returns a block of at least [size] bytes (8-byte aligned), or null when [size] is 0 or
// the arena has no room.
void *sim_malloc(size_t size);

// Returns block [ptr] resized to [size] bytes, contents kept up to the smaller size; null
// [ptr] allocates, [size] 0 frees and returns null. On failure returns null and leaves [ptr].
void *sim_realloc(void *ptr, size_t size);

// Releases block [ptr]; null does nothing. A pointer that is not from this allocator is a
// fault: it is logged and the process aborts.
void sim_free(void *ptr);

// Returns whether [ptr] lies inside the arena.
bool sim_malloc_owns(const void *ptr);
