// Internal to the simulated platform: deadlines and the rule for blocking with locks held.
#pragma once

#include <pthread.h>
#include <ctime>

#include "sim/sim_time.h"

// Returns the uptime (platform ticks) at which a wait of [timeout] (>= 0, cut to
// SIM_WAIT_MAX) ends.
uint64_t sim_deadline_after(sim_timeout_t timeout);

// Returns [deadline] cut to SIM_WAIT_MAX from now.
uint64_t sim_deadline_clamp(uint64_t deadline);

// Converts the uptime [deadline] (cut to SIM_WAIT_MAX from now) to an absolute
// CLOCK_MONOTONIC time in [ts].
void sim_deadline_from_ticks(uint64_t deadline, struct timespec *ts);

// What a blocking caller gave up: its nesting depths of the interrupt and scheduler locks.
struct sim_block_t {
    unsigned irq_depth;
    unsigned sched_depth;
};

// A context that blocks stops excluding the others, as a thread that sleeps with
// interrupts masked on the board lets the next thread run with its own mask. These two
// release every level of the caller's interrupt and scheduler locks and take them back.
sim_block_t sim_block_begin(void);
void sim_block_end(sim_block_t held);

// Waits on [cond] with [mutex] held until signalled or the uptime [deadline] passes
// ([forever] ignores the deadline). Returns false on time-out; spurious wake-ups return
// true, so callers loop on their condition.
//
// Lock order: a service never takes the interrupt lock while holding its own mutex, since
// a handler holding the interrupt lock may be waiting for that mutex. So a service that
// must block first drops its mutex, calls sim_block_begin, retakes the mutex and waits, and
// calls sim_block_end only after dropping the mutex again.
bool sim_cond_wait(pthread_cond_t *cond, pthread_mutex_t *mutex, bool forever, uint64_t deadline);
