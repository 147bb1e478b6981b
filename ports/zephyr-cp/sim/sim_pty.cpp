// Serial channels as pseudo-terminals (and the simulator's own terminal) kept across resets.
#include "sim/sim_pty.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <cstring>

#include "py/xoerrno.h"
#include "sim/sim_log.h"

// Holds a usable mode only once stdio_mode_saved is true: a failed inherit_stdio_mode may leave it
// partly overwritten, and tcgetattr then fills it whole.
static struct termios saved_stdio_mode;
static bool stdio_mode_saved;

static void make_raw(int fd) {
    struct termios mode;
    if (tcgetattr(fd, &mode) == 0) {
        cfmakeraw(&mode);
        (void)tcsetattr(fd, TCSANOW, &mode);
    }
}

// The name "console" gives TARNLIGHT_SIM_PTY_CONSOLE; characters outside a to z stay as they are.
static void env_name(const sim_pty_t *pty, char *out, size_t size) {
    std::snprintf(out, size, "TARNLIGHT_SIM_PTY_%s", pty->name);
    for (char *p = out; *p; p++) {
        if (*p >= 'a' && *p <= 'z') {
            *p = (char)(*p - 'a' + 'A');
        }
    }
}

// Takes over the pty that the process before the reset left: "master,slave" in the
// environment, both descriptors still open.
static bool inherit(sim_pty_t *pty) {
    char var[48];
    env_name(pty, var, sizeof var);
    const char *value = std::getenv(var);
    int master, slave;
    if (value == nullptr || std::sscanf(value, "%d,%d", &master, &slave) != 2) {
        return false;
    }
    // The variable can outlive its descriptors: F_GETFD fails on a closed number, and ptsname_r
    // fails when master is not a pty master. The latter also refills path, which the variable does
    // not carry.
    if (fcntl(master, F_GETFD) < 0 || fcntl(slave, F_GETFD) < 0 ||
        ptsname_r(master, pty->path, sizeof pty->path) != 0) {
        return false;
    }
    pty->in_fd = pty->out_fd = master;
    pty->slave_fd = slave;
    return true;
}

static bool open_new(sim_pty_t *pty) {
    // Neither descriptor is opened with O_CLOEXEC, so both survive a re-exec; O_NOCTTY keeps the
    // pty from becoming the controlling terminal.
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0 ||
        ptsname_r(master, pty->path, sizeof pty->path) != 0) {
        return false;
    }
    int slave = open(pty->path, O_RDWR | O_NOCTTY);
    if (slave < 0) {
        close(master);
        return false;
    }
    // In a terminal's usual mode, echo would send the firmware's own output back to the master as
    // input.
    make_raw(slave);
    pty->in_fd = pty->out_fd = master;
    pty->slave_fd = slave;
    char var[48], value[32];
    env_name(pty, var, sizeof var);
    std::snprintf(value, sizeof value, "%d,%d", master, slave);
    setenv(var, value, 1);
    return true;
}

// The old link must go first, since symlink fails on an existing name. A failure is only logged:
// the channel still works through path.
static void link_into(const sim_pty_t *pty, const char *run_dir) {
    char link[4096];
    std::snprintf(link, sizeof link, "%s/%s", run_dir, pty->name);
    (void)unlink(link);
    if (symlink(pty->path, link) != 0) {
        sim_printk("serial: cannot link %s to %s\n", link, pty->path);
    }
}

int sim_pty_open(sim_pty_t *pty, const char *run_dir) {
    // inherit and open_new set the descriptors only after their checks pass, so a failed open
    // leaves the channel marked closed.
    pty->in_fd = pty->out_fd = pty->slave_fd = -1;
    pty->path[0] = '\0';
    if (!inherit(pty) && !open_new(pty)) {
        sim_printk("serial: cannot open a pty for %s\n", pty->name);
        return -XO_EIO;
    }
    // Reads and writes wait through poll with bounds of their own.
    (void)fcntl(pty->in_fd, F_SETFL, fcntl(pty->in_fd, F_GETFL) | O_NONBLOCK);
    if (run_dir != nullptr) {
        link_into(pty, run_dir);
    }
    return 0;
}

static void restore_at_exit(void) { sim_pty_restore_stdio(); }

// The terminal's mode from before the first process of this board made it raw travels
// across resets in TARNLIGHT_SIM_STDIO_MODE (hex bytes), so that quitting after a reset
// restores the mode the user had, not the raw one.
static bool inherit_stdio_mode(void) {
    const char *hex = std::getenv("TARNLIGHT_SIM_STDIO_MODE");
    if (hex == nullptr || std::strlen(hex) != 2 * sizeof saved_stdio_mode) {
        return false;
    }
    uint8_t *bytes = reinterpret_cast<uint8_t *>(&saved_stdio_mode);
    for (size_t i = 0; i < sizeof saved_stdio_mode; i++) {
        unsigned v;
        if (std::sscanf(hex + 2 * i, "%2x", &v) != 1) {
            return false;
        }
        bytes[i] = (uint8_t)v;
    }
    return true;
}

static void export_stdio_mode(void) {
    char hex[2 * sizeof saved_stdio_mode + 1];
    const uint8_t *bytes = reinterpret_cast<const uint8_t *>(&saved_stdio_mode);
    for (size_t i = 0; i < sizeof saved_stdio_mode; i++) {
        // Size 3 is two digits and a null, which the next byte's digits overwrite; the last null
        // takes the extra byte of hex.
        std::snprintf(hex + 2 * i, 3, "%02x", bytes[i]);
    }
    setenv("TARNLIGHT_SIM_STDIO_MODE", hex, 1);
}

int sim_pty_open_stdio(sim_pty_t *pty) {
    pty->in_fd = 0;
    pty->out_fd = 1;
    pty->slave_fd = -1;
    pty->path[0] = '\0';
    // The flag keeps a second open from saving the raw mode as the user's and from registering the
    // exit handler twice.
    if (isatty(0) && !stdio_mode_saved &&
        (inherit_stdio_mode() || tcgetattr(0, &saved_stdio_mode) == 0)) {
        stdio_mode_saved = true;
        export_stdio_mode();
        std::atexit(restore_at_exit);
        make_raw(0);
    }
    return 0;
}

void sim_pty_restore_stdio(void) {
    if (stdio_mode_saved) {
        (void)tcsetattr(0, TCSANOW, &saved_stdio_mode);
    }
}

size_t sim_pty_write(sim_pty_t *pty, const char *data, size_t len, int timeout_ms) {
    size_t done = 0;
    while (done < len && pty->out_fd >= 0) {
        ssize_t n = write(pty->out_fd, data + done, len - done);
        if (n > 0) {
            done += (size_t)n;
            continue;
        }
        // EAGAIN (no room now) and EINTR go on to the wait below; any other error ends the call
        // with the count so far.
        if (n < 0 && errno != EAGAIN && errno != EINTR) {
            break;
        }
        struct pollfd p = {pty->out_fd, POLLOUT, 0};
        // Each poll that ends without room costs 10 ms of the budget: 30 goes to 20, 10, then 0,
        // and the loop ends. A poll that finds room costs nothing. With a budget of 0, the first
        // refused write ends the call.
        if (timeout_ms <= 0 || poll(&p, 1, 10) <= 0) {
            timeout_ms -= 10;
            if (timeout_ms <= 0) {
                break;
            }
        }
    }
    return done;
}
