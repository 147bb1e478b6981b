// The platform's recursive mutex with a timed lock.
#pragma once

#include <pthread.h>

#include <cstdint>

#include "sim/sim_time.h"

// Invariant: `owner` is null while unlocked, otherwise it names the owning thread and
// `depth` (>= 1) counts its locks; both change only under `guard`. Waiters sleep on
// `released`, which is signalled when the depth returns to 0.
struct sim_mutex_t {
    pthread_mutex_t guard;
    pthread_cond_t released;
    const void *owner;
    uint32_t depth;
};

// An unlocked mutex; constant-initialised.
#define SIM_MUTEX_INITIALIZER {PTHREAD_MUTEX_INITIALIZER, PTHREAD_COND_INITIALIZER, nullptr, 0}

// Makes [mutex] an unlocked mutex (for records that are not constant-initialised).
void sim_mutex_init(sim_mutex_t *mutex);

// Locks [mutex] for the calling thread, waiting at most [timeout] platform ticks
// (SIM_FOREVER: no limit). The owner may lock again; each lock needs its own unlock.
// Returns 0 when locked, -XO_EBUSY when [timeout] is SIM_NO_WAIT and another thread owns
// it, -XO_EAGAIN when the wait timed out. Not from interrupt context (there it only tries).
[[nodiscard]] int sim_mutex_lock(sim_mutex_t *mutex, sim_timeout_t timeout);

// Undoes one lock of [mutex]. Returns 0, -XO_EPERM when the caller is not the owner,
// -XO_EINVAL when the mutex is not locked.
[[nodiscard]] int sim_mutex_unlock(sim_mutex_t *mutex);

// Returns the address that names the calling thread (unique among live threads); the
// owner that sim_mutex_t records.
const void *sim_thread_self(void);
