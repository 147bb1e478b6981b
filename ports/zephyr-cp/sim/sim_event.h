// The main-thread event: how any context wakes the firmware's main thread.
#pragma once

#include <cstdint>

#include "sim/sim_time.h"

// A counting wake-up over a host eventfd. Posts accumulate until the main thread's next
// wait consumes them all, so a post made before the wait starts is never lost: that wait
// returns at once.

// Wakes the main thread (or its next wait). Safe from any context; never blocks.
void sim_main_event_post(void);

// Waits until the event is posted or [timeout] platform ticks pass (SIM_FOREVER: no limit,
// SIM_NO_WAIT: only look). Consumes every post made so far. Returns true when posted,
// false on time-out. Main thread only; the caller's interrupt and scheduler locks are given
// up during the wait.
bool sim_main_event_wait(sim_timeout_t timeout);

// As sim_main_event_wait, with the end given as an uptime [deadline] in platform ticks; a
// deadline already passed only looks.
bool sim_main_event_wait_until(uint64_t deadline);
