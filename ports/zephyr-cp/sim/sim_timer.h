// Periodic platform timers whose handlers run in timer context.
#pragma once

#include <pthread.h>

#include <cstdint>

#include "sim/sim_time.h"

// A periodic timer. Each one owns a host thread (made on its first start) that sleeps to
// the next expiry and then calls the handler as an interrupt handler: in interrupt context,
// under the interrupt lock. Expiries missed while the lock was held are not made up; the
// next one follows a period after the late one.
//
// Invariant: `running` and `generation` change only with the interrupt lock and `mutex`
// both held, so the handler (under the interrupt lock) and the thread's sleep loop (under
// `mutex`) each see a consistent pair. A start or stop bumps the generation, so an expiry
// computed before it is dropped.
struct sim_timer_t {
    void (*handler)(void);
    pthread_mutex_t mutex;
    pthread_cond_t cond;
    bool running;
    bool thread_made;
    uint32_t generation;
    uint64_t period_ns;
    uint64_t next_ns;  // host monotonic time of the next expiry
};

// A stopped timer calling [handler_fn]; constant-initialised, ready to start.
#define SIM_TIMER_INITIALIZER(handler_fn) \
    {(handler_fn), PTHREAD_MUTEX_INITIALIZER, PTHREAD_COND_INITIALIZER, false, false, 0, 0, 0}

// Starts (or restarts) [timer] to expire every [period] platform ticks (> 0), the first
// time one period from now. Safe from any thread and from the timer's own handler.
void sim_timer_start(sim_timer_t *timer, sim_timeout_t period);

// Stops [timer]. When it returns from a thread other than the timer's, the handler is not
// running and will not run again until the next start. Safe from any thread and from the
// timer's own handler; stopping a stopped timer does nothing.
void sim_timer_stop(sim_timer_t *timer);

// Returns whether [timer] is started.
bool sim_timer_is_running(sim_timer_t *timer);
