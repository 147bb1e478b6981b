// The kernel log: one append-only file in the run directory, with a small early buffer.
#include "sim/sim_log.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>

// Formats each message on the caller's stack, then, under one mutex, writes it to the log file or,
// while none is open, gathers it in a fixed buffer. Opening a file writes that buffer out before
// the mutex is released, so early lines precede later ones. The descriptor, buffer and fill length
// change only under the mutex.
static pthread_mutex_t log_mutex = PTHREAD_MUTEX_INITIALIZER;
static int log_fd = -1;
static char early[4096];
static size_t early_len;

static void write_all(int fd, const char *text, size_t len) {
    while (len > 0) {
        ssize_t n = write(fd, text, len);
        if (n <= 0) {
            return;  // a full disk loses log lines, never the firmware
        }
        text += n;
        len -= (size_t)n;
    }
}

static void emit(const char *text, size_t len) {
    pthread_mutex_lock(&log_mutex);
    if (log_fd >= 0) {
        write_all(log_fd, text, len);
    } else {
        size_t room = sizeof early - early_len;
        // With 4000 bytes held, a 200-byte line keeps its first 96.
        size_t keep = len < room ? len : room;
        std::memcpy(early + early_len, text, keep);
        early_len += keep;
    }
    pthread_mutex_unlock(&log_mutex);
}

void sim_vprintk(const char *fmt, va_list args) {
    char line[512];
    int n = std::vsnprintf(line, sizeof line, fmt, args);
    if (n < 0) {
        return;
    }
    // vsnprintf returns the untruncated length: a 600-character message is cut to 511, losing any
    // final newline.
    emit(line, (size_t)n < sizeof line ? (size_t)n : sizeof line - 1);
}

void sim_printk(const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    sim_vprintk(fmt, args);
    va_end(args);
}

bool sim_log_open(const char *dir) {
    char path[PATH_MAX];
    if (std::snprintf(path, sizeof path, "%s/kernel.log", dir) >= (int)sizeof path) {
        return false;
    }
    int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) {
        return false;
    }
    // Failures return before this point, leaving the current log and kept lines intact.
    pthread_mutex_lock(&log_mutex);
    if (log_fd >= 0) {
        close(log_fd);
    }
    log_fd = fd;
    write_all(log_fd, early, early_len);
    early_len = 0;
    pthread_mutex_unlock(&log_mutex);
    return true;
}
