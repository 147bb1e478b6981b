// The main-thread event over an eventfd.
#include "sim/sim_event.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "sim/sim_wait.h"

static pthread_once_t event_once = PTHREAD_ONCE_INIT;
static int event_fd = -1;

// Non-blocking so that consuming never waits, close-on-exec so that a reset (which re-
// executes the process) starts with a fresh event.
static void event_create(void) {
    event_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (event_fd < 0) {
        std::perror("sim: eventfd");
        std::abort();
    }
}

static int event_handle(void) {
    pthread_once(&event_once, event_create);
    return event_fd;
}

void sim_main_event_post(void) {
    uint64_t one = 1;
    // Only a full counter (2^64 - 2 posts) can refuse the write, and it is already posted.
    ssize_t n = write(event_handle(), &one, sizeof one);
    (void)n;
}

// Takes every post made so far; returns whether there was one.
static bool event_consume(int fd) {
    uint64_t count;
    return read(fd, &count, sizeof count) == (ssize_t)sizeof count;
}

// Polls [fd] until readable or the deadline; returns whether it became readable.
static bool event_poll(int fd, bool forever, uint64_t deadline) {
    for (;;) {
        struct pollfd p = {fd, POLLIN, 0};
        int rc;
        if (forever) {
            rc = poll(&p, 1, -1);
        } else {
            uint64_t now = sim_uptime_ticks();
            uint64_t left = deadline > now ? deadline - now : 0;
            struct timespec ts;
            ts.tv_sec = (time_t)(left / SIM_TICKS_PER_SEC);
            ts.tv_nsec = (long)(left % SIM_TICKS_PER_SEC) * (long)(1000000000u / SIM_TICKS_PER_SEC);
            rc = ppoll(&p, 1, &ts, nullptr);
        }
        if (rc > 0) {
            return true;
        }
        if (rc == 0 && (forever || sim_uptime_ticks() >= deadline)) {
            return false;
        }
        if (rc < 0 && errno != EINTR) {
            std::perror("sim: poll");
            std::abort();
        }
    }
}

static bool event_wait(bool forever, uint64_t deadline) {
    int fd = event_handle();
    if (event_consume(fd)) {
        return true;
    }
    if (!forever && sim_uptime_ticks() >= deadline) {
        return false;
    }
    sim_block_t held = sim_block_begin();
    bool posted = false;
    while (!posted && event_poll(fd, forever, deadline)) {
        posted = event_consume(fd);
    }
    sim_block_end(held);
    return posted;
}

bool sim_main_event_wait(sim_timeout_t timeout) {
    return event_wait(timeout < 0, timeout < 0 ? 0 : sim_deadline_after(timeout));
}

bool sim_main_event_wait_until(uint64_t deadline) { return event_wait(false, sim_deadline_clamp(deadline)); }
