// The supervisor's time base: millisecond clock, the 1 ms tick by use count, the sleeping delay.
#pragma once

#include <cstdint>

// The 1 ms tick runs only while at least one user needs it (the flash cache while dirty,
// displays that refresh on their own, e-paper refreshes), so an idle board sleeps until its
// next deadline. Each tick, in timer context, calls filesystem_tick() and queues the
// background tick; the background tick, on the main thread, runs the port's start hook,
// displayio_background(), filesystem_background(), the port's background hook, records when
// it finished and runs the port's finish hook.
//
// filesystem_tick() and filesystem_background() belong to the drive
// (supervisor/shared/filesystem.h), displayio_background() to the display layer; tick.cpp
// holds a do-nothing weak definition of the last that a build without displays links.

// Adds a user of the 1 ms tick; the first user starts it. Safe from any thread.
void supervisor_enable_tick(void);

// Removes a user; the last one stops the tick. A call with no users left does nothing.
// Safe from any thread.
void supervisor_disable_tick(void);

// The 1 ms tick itself, called by the port's timer in timer context.
void supervisor_tick(void);

// Returns the milliseconds since boot (raw ticks x 1000 / 1024), 64 bits. Any context.
uint64_t supervisor_ticks_ms64(void);

// Returns the low 32 bits of supervisor_ticks_ms64(). Any context.
uint32_t supervisor_ticks_ms32(void);

// Waits [ms] milliseconds while running background callbacks, sleeping between them
// whenever at least one raw tick remains (so it never spins for more than a tick). Returns
// early, without running anything more, once an exception is pending for the interpreter
// (a keyboard interrupt, a reload); returns at once when one is pending on entry. Main
// thread.
void xo_hal_delay_ms(uint32_t ms);

// The tick's clients in other layers (see above).
void filesystem_tick(void);
void filesystem_background(void);
void displayio_background(void);
