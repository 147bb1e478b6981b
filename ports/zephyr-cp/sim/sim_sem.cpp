// The counting semaphore: a count under a host mutex, takers waiting on a condition.
#include "sim/sim_sem.h"

#include "py/xoerrno.h"
#include "sim/sim_irq.h"
#include "sim/sim_wait.h"

void sim_sem_init(sim_sem_t *sem, uint32_t initial, uint32_t limit) {
    pthread_mutex_init(&sem->guard, nullptr);
    pthread_cond_init(&sem->given, nullptr);
    // A limit of 0 becomes 1, and the initial count is cut to the limit: 5 of at most 3 starts at
    // 3.
    sem->limit = limit > 0 ? limit : 1;
    sem->count = initial < sem->limit ? initial : sem->limit;
}

// One new count wakes one taker; at the limit nothing is added, so nobody is woken.
void sim_sem_give(sim_sem_t *sem) {
    pthread_mutex_lock(&sem->guard);
    if (sem->count < sem->limit) {
        sem->count++;
        pthread_cond_signal(&sem->given);
    }
    pthread_mutex_unlock(&sem->guard);
}

// Called with the guard held, which makes the test and the decrement one step; otherwise two
// takers could share one count.
static bool take(sim_sem_t *sem) {
    if (sem->count == 0) {
        return false;
    }
    sem->count--;
    return true;
}

static int wait_and_take(sim_sem_t *sem, sim_timeout_t timeout) {
    bool forever = timeout < 0;
    // Fixed once, before the loop, so that waking without getting a count does not lengthen the
    // total wait.
    uint64_t deadline = forever ? 0 : sim_deadline_after(timeout);
    sim_block_t held = sim_block_begin();
    pthread_mutex_lock(&sem->guard);
    int rc = 0;
    while (!take(sem)) {
        if (!sim_cond_wait(&sem->given, &sem->guard, forever, deadline) && !take(sem)) {
            rc = -XO_EAGAIN;
            break;
        }
    }
    pthread_mutex_unlock(&sem->guard);
    sim_block_end(held);
    return rc;
}

int sim_sem_take(sim_sem_t *sem, sim_timeout_t timeout) {
    pthread_mutex_lock(&sem->guard);
    bool taken = take(sem);
    pthread_mutex_unlock(&sem->guard);
    if (taken) {
        return 0;
    }
    // Reached only after the attempt above failed, so even SIM_NO_WAIT and interrupt context can
    // take a count that is there.
    if (timeout == SIM_NO_WAIT || sim_in_isr()) {
        return -XO_EBUSY;
    }
    return wait_and_take(sem, timeout);
}

// Sleeping takers are not woken; they go on waiting for a later give or their deadline.
void sim_sem_reset(sim_sem_t *sem) {
    pthread_mutex_lock(&sem->guard);
    sem->count = 0;
    pthread_mutex_unlock(&sem->guard);
}

uint32_t sim_sem_count(sim_sem_t *sem) {
    pthread_mutex_lock(&sem->guard);
    uint32_t count = sem->count;
    pthread_mutex_unlock(&sem->guard);
    return count;
}
