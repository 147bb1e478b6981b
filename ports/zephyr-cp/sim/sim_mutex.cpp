// The recursive mutex: an owner and a depth guarded by a host mutex, waiters on a condition.
#include "sim/sim_mutex.h"

#include "py/xoerrno.h"
#include "sim/sim_irq.h"
#include "sim/sim_wait.h"

static thread_local char self_mark;

const void *sim_thread_self(void) { return &self_mark; }

void sim_mutex_init(sim_mutex_t *mutex) {
    pthread_mutex_init(&mutex->guard, nullptr);
    pthread_cond_init(&mutex->released, nullptr);
    mutex->owner = nullptr;
    mutex->depth = 0;
}

// Takes the mutex when free or already ours; called with the guard held.
static bool try_take(sim_mutex_t *mutex, const void *self) {
    if (mutex->owner != nullptr && mutex->owner != self) {
        return false;
    }
    mutex->owner = self;
    mutex->depth++;
    return true;
}

// The slow path: the caller gives up its interrupt and scheduler locks while it waits.
static int wait_and_take(sim_mutex_t *mutex, const void *self, sim_timeout_t timeout) {
    bool forever = timeout < 0;
    uint64_t deadline = forever ? 0 : sim_deadline_after(timeout);
    sim_block_t held = sim_block_begin();
    pthread_mutex_lock(&mutex->guard);
    int rc = 0;
    while (!try_take(mutex, self)) {
        if (!sim_cond_wait(&mutex->released, &mutex->guard, forever, deadline) &&
            !try_take(mutex, self)) {
            rc = -XO_EAGAIN;
            break;
        }
    }
    pthread_mutex_unlock(&mutex->guard);
    sim_block_end(held);
    return rc;
}

int sim_mutex_lock(sim_mutex_t *mutex, sim_timeout_t timeout) {
    const void *self = sim_thread_self();
    pthread_mutex_lock(&mutex->guard);
    bool taken = try_take(mutex, self);
    pthread_mutex_unlock(&mutex->guard);
    if (taken) {
        return 0;
    }
    if (timeout == SIM_NO_WAIT || sim_in_isr()) {
        return -XO_EBUSY;
    }
    return wait_and_take(mutex, self, timeout);
}

int sim_mutex_unlock(sim_mutex_t *mutex) {
    pthread_mutex_lock(&mutex->guard);
    int rc = 0;
    if (mutex->owner == nullptr) {
        rc = -XO_EINVAL;
    } else if (mutex->owner != sim_thread_self()) {
        rc = -XO_EPERM;
    } else if (--mutex->depth == 0) {
        mutex->owner = nullptr;
        pthread_cond_signal(&mutex->released);
    }
    pthread_mutex_unlock(&mutex->guard);
    return rc;
}
