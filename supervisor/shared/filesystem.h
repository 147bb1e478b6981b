// The internal drive: its periodic flush, and the rules of who may write it.
#pragma once

#include <cstdint>

// Dirty blocks of the drive reach flash about a second after the cache became dirty:
// while the drive is dirty it holds a use of the 1 ms tick, filesystem_tick() counts the
// flush interval down in timer context and requests a flush, and filesystem_background()
// performs it on the main thread. filesystem_flush() flushes at once and gives the RAM
// cache back (at every interpreter start and end).

// Milliseconds from the first tick of a dirty drive to its periodic flush.
constexpr uint32_t FILESYSTEM_FLUSH_INTERVAL_MS = 1000;

// Counts the flush interval down by one tick; at its end requests a flush and starts it
// again. Called by the 1 ms tick in timer context; touches only the countdown and the
// request.
void filesystem_tick(void);

// Performs a flush the tick requested. Main thread (the background tick).
void filesystem_background(void);

// Restarts the flush interval (dropping a pending request), writes the cached page to flash
// and frees the RAM cache. Main thread.
void filesystem_flush(void);
