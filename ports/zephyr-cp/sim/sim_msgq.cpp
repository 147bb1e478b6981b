// The 1-byte message queue: a ring under a host mutex, readers waiting on a condition.
#include "sim/sim_msgq.h"

#include "py/xoerrno.h"
#include "sim/sim_irq.h"
#include "sim/sim_wait.h"

// Keeps bytes in a ring over the caller's buffer, which must outlive the queue. The oldest byte
// sits at head, and the next free slot is derived from head and count, so both change only under
// the guard. A get first tries without blocking and falls back to waiting on the condition that a
// put signals.
void sim_msgq_init(sim_msgq_t *queue, uint8_t *buffer, size_t size) {
    pthread_mutex_init(&queue->guard, nullptr);
    pthread_cond_init(&queue->arrived, nullptr);
    queue->buffer = buffer;
    queue->size = size;
    queue->head = 0;
    queue->count = 0;
}

int sim_msgq_put(sim_msgq_t *queue, uint8_t byte) {
    pthread_mutex_lock(&queue->guard);
    int rc = -XO_ENOBUFS;
    if (queue->count < queue->size) {
        // With size 4, head 3 and count 2, the byte goes to slot 1. A queue of size 0 never
        // reaches this modulo.
        queue->buffer[(queue->head + queue->count) % queue->size] = byte;
        queue->count++;
        pthread_cond_signal(&queue->arrived);
        rc = 0;
    }
    pthread_mutex_unlock(&queue->guard);
    return rc;
}

// Takes the oldest byte if there is one; called with the guard held.
static bool take(sim_msgq_t *queue, uint8_t *byte) {
    if (queue->count == 0) {
        return false;
    }
    *byte = queue->buffer[queue->head];
    queue->head = (queue->head + 1) % queue->size;
    queue->count--;
    return true;
}

static int wait_and_take(sim_msgq_t *queue, uint8_t *byte, sim_timeout_t timeout) {
    bool forever = timeout < 0;
    // Fixed once, so repeated wakeups do not extend the wait.
    uint64_t deadline = forever ? 0 : sim_deadline_after(timeout);
    // Gives up the interrupt and scheduler locks so that a handler or another thread can run and
    // put a byte.
    sim_block_t held = sim_block_begin();
    pthread_mutex_lock(&queue->guard);
    int rc = 0;
    while (!take(queue, byte)) {
        if (!sim_cond_wait(&queue->arrived, &queue->guard, forever, deadline) && !take(queue, byte)) {
            rc = -XO_EAGAIN;
            break;
        }
    }
    pthread_mutex_unlock(&queue->guard);
    // The locks come back only after the guard is released; otherwise a handler blocked on the
    // guard in a put would deadlock with this thread.
    sim_block_end(held);
    return rc;
}

int sim_msgq_get(sim_msgq_t *queue, uint8_t *byte, sim_timeout_t timeout) {
    pthread_mutex_lock(&queue->guard);
    bool taken = take(queue, byte);
    pthread_mutex_unlock(&queue->guard);
    if (taken) {
        return 0;
    }
    if (timeout == SIM_NO_WAIT || sim_in_isr()) {
        return -XO_EAGAIN;
    }
    return wait_and_take(queue, byte, timeout);
}

void sim_msgq_purge(sim_msgq_t *queue) {
    pthread_mutex_lock(&queue->guard);
    queue->head = 0;
    queue->count = 0;
    pthread_mutex_unlock(&queue->guard);
}

size_t sim_msgq_count(sim_msgq_t *queue) {
    pthread_mutex_lock(&queue->guard);
    size_t count = queue->count;
    pthread_mutex_unlock(&queue->guard);
    return count;
}
