// The interrupt lock, interrupt context and the scheduler lock: two recursive host mutexes.
#include "sim/sim_irq.h"

#include <pthread.h>

#include "sim/sim_wait.h"

// Each lock is a recursive host mutex; the calling thread's depth is kept beside it so that
// a blocking wait can give every level away and take them back.
static pthread_mutex_t irq_mutex = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;
static pthread_mutex_t sched_mutex = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;
static thread_local unsigned irq_depth;
static thread_local unsigned sched_depth;
static thread_local unsigned isr_depth;

unsigned sim_irq_lock(void) {
    pthread_mutex_lock(&irq_mutex);
    return irq_depth++;
}

void sim_irq_unlock(unsigned key) {
    while (irq_depth > key) {
        irq_depth--;
        pthread_mutex_unlock(&irq_mutex);
    }
}

unsigned sim_irq_depth(void) { return irq_depth; }

bool sim_in_isr(void) { return isr_depth != 0; }

void sim_isr_enter(void) {
    sim_irq_lock();
    isr_depth++;
}

void sim_isr_exit(void) {
    isr_depth--;
    sim_irq_unlock(irq_depth - 1);
}

void sim_isr_run(void (*handler)(void *arg), void *arg) {
    sim_isr_enter();
    handler(arg);
    sim_isr_exit();
}

static void sched_take(void) {
    pthread_mutex_lock(&sched_mutex);
    sched_depth++;
}

static void sched_give(void) {
    if (sched_depth == 0) {
        return;
    }
    sched_depth--;
    pthread_mutex_unlock(&sched_mutex);
}

void sim_sched_lock(void) {
    if (!sim_in_isr()) {
        sched_take();
    }
}

void sim_sched_unlock(void) {
    if (!sim_in_isr()) {
        sched_give();
    }
}

void sim_thread_enter(void) { sched_take(); }

void sim_thread_leave(void) { sched_give(); }

sim_block_t sim_block_begin(void) {
    sim_block_t held = {irq_depth, sched_depth};
    sim_irq_unlock(0);
    while (sched_depth > 0) {
        sched_give();
    }
    return held;
}

void sim_block_end(sim_block_t held) {
    while (sched_depth < held.sched_depth) {
        sched_take();
    }
    while (irq_depth < held.irq_depth) {
        sim_irq_lock();
    }
}
