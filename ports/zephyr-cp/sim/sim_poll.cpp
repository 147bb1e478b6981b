// The poll signal: two atomic words.
#include "sim/sim_poll.h"

void sim_poll_signal_init(sim_poll_signal_t *signal) {
    signal->result.store(0, std::memory_order_relaxed);
    signal->signaled.store(0, std::memory_order_release);
}

void sim_poll_signal_reset(sim_poll_signal_t *signal) { signal->signaled.store(0, std::memory_order_release); }

void sim_poll_signal_raise(sim_poll_signal_t *signal, int result) {
    // The result must go first: with the two stores swapped, a waiter could see the flag at 1 and
    // pick up the result of the operation before.
    signal->result.store(result, std::memory_order_relaxed);
    signal->signaled.store(1, std::memory_order_release);
}

// The flag is loaded before the result; the other way round, a raise between the two loads would
// pair 1 with a stale result.
void sim_poll_signal_check(sim_poll_signal_t *signal, unsigned *signaled, int *result) {
    *signaled = (unsigned)signal->signaled.load(std::memory_order_acquire);
    *result = signal->result.load(std::memory_order_relaxed);
}
