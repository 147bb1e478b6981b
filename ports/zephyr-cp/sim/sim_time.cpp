// Platform uptime and deadlines, from the host's monotonic clock.
#include "sim/sim_time.h"

#include <atomic>
#include <ctime>

#include "sim/sim_wait.h"

// Host monotonic time of the board's start in nanoseconds; 0 until the first reading.
static std::atomic<uint64_t> boot_ns{0};

static uint64_t host_now_ns(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000000000u + (uint64_t)ts.tv_nsec;
}

// The first reading fixes the start; whichever thread gets there first wins.
static uint64_t boot_time_ns(void) {
    uint64_t boot = boot_ns.load(std::memory_order_acquire);
    if (boot == 0) {
        uint64_t now = host_now_ns();
        if (boot_ns.compare_exchange_strong(boot, now, std::memory_order_acq_rel)) {
            boot = now;
        }
    }
    return boot;
}

uint64_t sim_uptime_ticks(void) {
    // Read the start first: a start fixed by another thread was read from the clock before
    // our reading below, so the difference is never negative.
    uint64_t boot = boot_time_ns();
    return (host_now_ns() - boot) / (1000000000u / SIM_TICKS_PER_SEC);
}

uint64_t sim_deadline_clamp(uint64_t deadline) {
    uint64_t latest = sim_uptime_ticks() + (uint64_t)SIM_WAIT_MAX;
    return deadline < latest ? deadline : latest;
}

void sim_deadline_from_ticks(uint64_t deadline, struct timespec *ts) {
    deadline = sim_deadline_clamp(deadline);
    uint64_t ns = boot_time_ns() + deadline * (1000000000u / SIM_TICKS_PER_SEC);
    ts->tv_sec = (time_t)(ns / 1000000000u);
    ts->tv_nsec = (long)(ns % 1000000000u);
}

uint64_t sim_deadline_after(sim_timeout_t timeout) {
    return sim_uptime_ticks() + (uint64_t)(timeout < SIM_WAIT_MAX ? timeout : SIM_WAIT_MAX);
}

bool sim_cond_wait(pthread_cond_t *cond, pthread_mutex_t *mutex, bool forever, uint64_t deadline) {
    if (forever) {
        pthread_cond_wait(cond, mutex);
        return true;
    }
    struct timespec ts;
    sim_deadline_from_ticks(deadline, &ts);
    return pthread_cond_clockwait(cond, mutex, CLOCK_MONOTONIC, &ts) == 0;
}
