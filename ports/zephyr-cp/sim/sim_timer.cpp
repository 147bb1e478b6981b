// Periodic timers: one sleeping host thread per timer, handlers under the interrupt lock.
#include "sim/sim_timer.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "sim/sim_irq.h"

static uint64_t host_now_ns(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000000000u + (uint64_t)ts.tv_nsec;
}

static void sleep_until_ns(uint64_t when) {
    struct timespec ts = {(time_t)(when / 1000000000u), (long)(when % 1000000000u)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
}

// Waits until the timer runs; returns the generation and expiry to sleep to.
static uint32_t wait_for_start(sim_timer_t *timer, uint64_t *expiry) {
    pthread_mutex_lock(&timer->mutex);
    while (!timer->running) {
        pthread_cond_wait(&timer->cond, &timer->mutex);
    }
    uint32_t generation = timer->generation;
    *expiry = timer->next_ns;
    pthread_mutex_unlock(&timer->mutex);
    return generation;
}

// Moves the next expiry one period on (skipping periods already missed) unless a start or
// stop came in between.
static void advance(sim_timer_t *timer, uint32_t generation) {
    pthread_mutex_lock(&timer->mutex);
    if (timer->generation == generation) {
        uint64_t next = timer->next_ns + timer->period_ns;
        uint64_t now = host_now_ns();
        timer->next_ns = next > now ? next : now + timer->period_ns;
    }
    pthread_mutex_unlock(&timer->mutex);
}

static void *timer_thread(void *arg) {
    sim_timer_t *timer = (sim_timer_t *)arg;
    for (;;) {
        uint64_t expiry;
        uint32_t generation = wait_for_start(timer, &expiry);
        sleep_until_ns(expiry);
        sim_isr_enter();
        if (timer->running && timer->generation == generation) {
            timer->handler();
        }
        sim_isr_exit();
        advance(timer, generation);
    }
    return nullptr;
}

static void make_thread(sim_timer_t *timer) {
    pthread_t thread;
    if (pthread_create(&thread, nullptr, timer_thread, timer) != 0) {
        std::fprintf(stderr, "sim: cannot start a timer thread\n");
        std::abort();
    }
    pthread_detach(thread);
    timer->thread_made = true;
}

// Changes the timer's state with both locks held (see the invariant in the header).
static void set_state(sim_timer_t *timer, bool running, sim_timeout_t period) {
    unsigned key = sim_irq_lock();
    pthread_mutex_lock(&timer->mutex);
    if (running) {
        timer->period_ns = (uint64_t)period * (1000000000u / SIM_TICKS_PER_SEC);
        timer->next_ns = host_now_ns() + timer->period_ns;
        if (!timer->thread_made) {
            make_thread(timer);
        }
    }
    if (running || timer->running) {
        timer->generation++;
    }
    timer->running = running;
    pthread_cond_signal(&timer->cond);
    pthread_mutex_unlock(&timer->mutex);
    sim_irq_unlock(key);
}

void sim_timer_start(sim_timer_t *timer, sim_timeout_t period) {
    set_state(timer, true, period <= 0 ? 1 : period < SIM_WAIT_MAX ? period : SIM_WAIT_MAX);
}

void sim_timer_stop(sim_timer_t *timer) { set_state(timer, false, 0); }

bool sim_timer_is_running(sim_timer_t *timer) {
    pthread_mutex_lock(&timer->mutex);
    bool running = timer->running;
    pthread_mutex_unlock(&timer->mutex);
    return running;
}
