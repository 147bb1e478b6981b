// What the portable supervisor asks of the board's port: the hooks of time, idling and waking.
#pragma once

#include <cstdint>

// Raw time is counted in ticks of 1/1024 s with a subtick count of 1/32768 s (0 to 31).
// Contracts below say from which contexts each hook may be called.

// Returns the raw ticks since boot (64 bits, never decreasing) and, when [subticks] is not
// null, stores the subticks into the current tick there. Safe from any context.
uint64_t port_get_raw_ticks(uint8_t *subticks);

// Starts the platform timer that calls supervisor_tick() every 1 ms in timer context.
// Called on the tick count's 0 -> 1 step; safe from any thread.
void port_enable_tick(void);

// Stops that timer; once it returns no further supervisor_tick() starts. Called on the
// count's 1 -> 0 step; safe from any thread.
void port_disable_tick(void);

// Arms a wake-up of the main thread after [ticks] raw ticks; when one is armed already the
// earlier of the two wins. Main thread.
void port_interrupt_after_ticks(uint32_t ticks);

// Sleeps the main thread until the armed wake-up time (without limit when none is armed)
// or until port_wake_main_task() is called from any context, whichever is first; a wake
// requested before the sleep began ends it at once. Clears the armed time. Main thread.
void port_idle_until_interrupt(void);

// Ends the main thread's current or next idle sleep. Safe from any context; never blocks.
void port_wake_main_task(void);

// Masks interrupts around a short critical section of the supervisor (queue links, the
// tick count): while masked, no interrupt handler runs and no other context enters its
// own critical section. Nests; each disable needs one enable. Safe from any context.
void port_disable_interrupts(void);
void port_enable_interrupts(void);

// The port's share of background work: port_background_task() runs first in every
// background_callback_run_all(); port_start_background_tick(), port_background_tick() and
// port_finish_background_tick() bracket the background tick. Main thread.
void port_background_task(void);
void port_start_background_tick(void);
void port_background_tick(void);
void port_finish_background_tick(void);
