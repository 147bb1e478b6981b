// The poll signal: a completion flag with a result, raised by a driver, polled by its waiter.
#pragma once

#include <atomic>

// Invariant: `result` is written before `signaled` is set (release) and read after it is
// seen set (acquire), so a waiter that sees the flag sees the matching result.
struct sim_poll_signal_t {
    std::atomic<int> signaled;
    std::atomic<int> result;
};

// A signal that has not been raised; constant-initialised.
#define SIM_POLL_SIGNAL_INITIALIZER {0, 0}

// Makes [signal] not raised, with result 0.
void sim_poll_signal_init(sim_poll_signal_t *signal);

// Clears the raised flag of [signal] before a new operation; the result is left as is.
void sim_poll_signal_reset(sim_poll_signal_t *signal);

// Raises [signal] with [result]. Safe from any context; never blocks.
void sim_poll_signal_raise(sim_poll_signal_t *signal, int result);

// Stores in [signaled] whether [signal] is raised (0 or 1) and in [result] its result
// (meaningful when raised).
void sim_poll_signal_check(sim_poll_signal_t *signal, unsigned *signaled, int *result);
