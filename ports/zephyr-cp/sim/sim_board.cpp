// Run directory, board-state file and reset by re-execution.
#include "sim/sim_board.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "py/xoerrno.h"
#include "sim/sim_log.h"

static char run_dir[PATH_MAX];
static bool run_dir_known;
static sim_reset_cause_t reset_cause = SIM_RESET_POWER_ON;
// Atomic: the control socket's thread resets the board too.
static std::atomic<uint32_t> saved_word;

static bool state_path(char *path, size_t size, const char *suffix) {
    return std::snprintf(path, size, "%s/board-state%s", run_dir, suffix) < (int)size;
}

// Reads and removes the state a reset left behind; a missing or unreadable file means the
// board was powered on.
static void take_over_state(void) {
    char path[PATH_MAX];
    if (!state_path(path, sizeof path, "")) {
        return;
    }
    FILE *f = std::fopen(path, "r");
    if (f == nullptr) {
        return;
    }
    unsigned word = 0;
    int cause = 0;
    if (std::fscanf(f, "saved-word %x reset-cause %d", &word, &cause) == 2 &&
        (cause == SIM_RESET_SOFTWARE || cause == SIM_RESET_PIN)) {
        saved_word = word;
        reset_cause = (sim_reset_cause_t)cause;
    }
    std::fclose(f);
    unlink(path);
}

int sim_run_dir_set(const char *path) {
    if (mkdir(path, 0700) != 0 && errno != EEXIST) {
        return -XO_EIO;
    }
    if (realpath(path, run_dir) == nullptr) {
        return -XO_EIO;
    }
    run_dir_known = true;
    if (!sim_log_open(run_dir)) {
        return -XO_EIO;
    }
    take_over_state();
    return 0;
}

const char *sim_run_dir(void) { return run_dir_known ? run_dir : nullptr; }

sim_reset_cause_t sim_reset_cause(void) { return reset_cause; }

uint32_t sim_saved_word(void) { return saved_word; }

void sim_saved_word_set(uint32_t word) { saved_word = word; }

// Writes the state through a temporary file and a rename, so a reader never sees half.
static void save_state(sim_reset_cause_t cause) {
    char tmp[PATH_MAX], path[PATH_MAX];
    if (!run_dir_known || !state_path(tmp, sizeof tmp, ".new") || !state_path(path, sizeof path, "")) {
        return;
    }
    FILE *f = std::fopen(tmp, "w");
    if (f == nullptr) {
        sim_printk("reset: cannot write %s\n", tmp);
        return;
    }
    std::fprintf(f, "saved-word %08x\nreset-cause %d\n", (unsigned)saved_word.load(), (int)cause);
    if (std::fclose(f) != 0 || std::rename(tmp, path) != 0) {
        sim_printk("reset: cannot write %s\n", path);
    }
}

// Splits /proc/self/cmdline into [argv] (at most [max] - 1 entries, null-terminated).
static bool own_arguments(char *buffer, size_t size, char **argv, size_t max) {
    int fd = open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    ssize_t len = read(fd, buffer, size - 1);
    close(fd);
    if (len <= 0) {
        return false;
    }
    buffer[len] = '\0';
    size_t argc = 0;
    for (char *p = buffer; p < buffer + len && argc < max - 1; p += std::strlen(p) + 1) {
        argv[argc++] = p;
    }
    argv[argc] = nullptr;
    return argc > 0;
}

void sim_reboot(sim_reset_cause_t cause) {
    save_state(cause);
    static char cmdline[65536];
    static char *argv[1024];
    if (own_arguments(cmdline, sizeof cmdline, argv, sizeof argv / sizeof argv[0])) {
        execv("/proc/self/exe", argv);
    }
    sim_printk("reset: cannot re-execute the firmware\n");
    _exit(1);
}
