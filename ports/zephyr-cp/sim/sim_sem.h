// The platform's counting semaphore (the interpreter's keyboard-interrupt semaphore is one).
#pragma once

#include <pthread.h>

#include <cstdint>

#include "sim/sim_time.h"

// Invariant: 0 <= count <= limit; fields change only under `guard`, never held across a
// wait, so a give from interrupt context waits at most for another give or take.
struct sim_sem_t {
    pthread_mutex_t guard;
    pthread_cond_t given;
    uint32_t count;
    uint32_t limit;
};

// A semaphore holding [initial] of at most [max]; constant-initialised.
#define SIM_SEM_INITIALIZER(initial, max) {PTHREAD_MUTEX_INITIALIZER, PTHREAD_COND_INITIALIZER, (initial), (max)}

// Makes [sem] hold [initial] counts of at most [limit] (>= 1).
void sim_sem_init(sim_sem_t *sem, uint32_t initial, uint32_t limit);

// Adds one count to [sem] unless it holds its limit already. Safe from any context; never
// blocks.
void sim_sem_give(sim_sem_t *sem);

// Takes one count, waiting at most [timeout] platform ticks (SIM_FOREVER: no limit; from
// interrupt context it never waits). Returns 0, -XO_EBUSY when [timeout] is SIM_NO_WAIT and
// none is held, -XO_EAGAIN when the wait timed out.
[[nodiscard]] int sim_sem_take(sim_sem_t *sem, sim_timeout_t timeout);

// Drops every count.
void sim_sem_reset(sim_sem_t *sem);

// Returns the counts held.
uint32_t sim_sem_count(sim_sem_t *sem);
