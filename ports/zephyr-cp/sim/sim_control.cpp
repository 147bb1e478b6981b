// The control socket: its listening descriptor kept across resets, the serving thread and the commands.
#include "sim/sim_control.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "py/xoerrno.h"
#include "sim/sim_board.h"
#include "sim/sim_log.h"
#include "sim/sim_time.h"
#include "sim/sim_usb.h"

// Serves text commands over a Unix stream socket from one detached thread. sim_control_start takes
// over the listening descriptor named in the environment or opens a new one, then starts the
// thread, which polls the listener and the client slots, gathers bytes into lines and runs each
// line as a command. The button's release time is atomic because it is set on that thread and may
// be read from others. Commands that end or replace the process send their reply first, since
// nothing after them runs.
static constexpr const char *FD_VARIABLE = "TARNLIGHT_SIM_CONTROL_FD";
static constexpr int MAX_CLIENTS = 8;
static constexpr size_t MAX_LINE = 256;

// 108 bytes is the size of sun_path on Linux. open_socket copies the path there without another
// check, so sim_control_start has to refuse a longer one.
static char socket_path[108];
static char status_file[4096];
static int listen_fd = -1;
// Uptime in platform ticks at which the button is let go (0: never pressed).
static std::atomic<uint64_t> button_release_at;

struct client_t {
    int fd;  // -1: slot free
    // Bytes gathered in `line` so far, at most MAX_LINE - 1 = 255, which leaves room for the
    // terminator.
    size_t len;
    bool too_long;  // the line so far did not fit: refused whole at its end
    char line[MAX_LINE];
};
static client_t clients[MAX_CLIENTS];

static void reply(int fd, const char *text) {
    size_t len = std::strlen(text);
    while (len > 0) {
        // MSG_NOSIGNAL turns a send to a closed connection into an error return; otherwise SIGPIPE
        // would end the whole process. send may take only part of the text, so the loop goes on
        // from where it stopped.
        ssize_t n = send(fd, text, len, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;  // the client went away; its slot is freed when poll reports it
        }
        text += n;
        len -= (size_t)n;
    }
}

// The listening socket a reset left open for us, when the environment names one that is
// still a socket.
static bool inherit_socket(void) {
    const char *value = std::getenv(FD_VARIABLE);
    if (value == nullptr) {
        return false;
    }
    int fd = std::atoi(value);
    int type = 0;
    socklen_t len = sizeof type;
    // Descriptors 0 to 2 are refused, which also covers text that atoi reads as 0. getsockopt
    // fails for a closed descriptor or one that is no socket, so a stale number falls back to
    // open_socket.
    if (fd <= 2 || getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) != 0 || type != SOCK_STREAM) {
        return false;
    }
    listen_fd = fd;
    return true;
}

// Not close-on-exec: the re-executed process of a reset takes it over.
static bool open_socket(void) {
    // A socket file left by an earlier process would make bind fail with EADDRINUSE.
    unlink(socket_path);
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, socket_path, std::strlen(socket_path) + 1);
    if (fd < 0 || bind(fd, (sockaddr *)&addr, sizeof addr) != 0 || listen(fd, MAX_CLIENTS) != 0) {
        if (fd >= 0) {
            close(fd);
        }
        return false;
    }
    listen_fd = fd;
    char number[16];
    std::snprintf(number, sizeof number, "%d", fd);
    // execv passes the current environment on, so inherit_socket finds this number in the
    // re-executed process.
    setenv(FD_VARIABLE, number, 1);
    return true;
}

static void command_status(int fd) {
    FILE *f = std::fopen(status_file, "r");
    if (f == nullptr) {
        reply(fd, "error no status file\n");
        return;
    }
    char line[512];
    // A line longer than 511 bytes arrives in several pieces, which leave the socket as the same
    // sequence of bytes.
    while (std::fgets(line, sizeof line, f) != nullptr) {
        reply(fd, line);
    }
    std::fclose(f);
    reply(fd, "ok\n");
}

static void command_help(int fd) {
    reply(fd,
          "status       the status file: pid, console, data, usb, disk, control, reset-cause\n"
          "reset        press the reset pin (the saved word survives)\n"
          "power-cycle  unplug and plug in again (the saved word is cleared)\n"
          "button       press and release the boot button\n"
          "quit         pull the plug (nothing is flushed)\n"
          "ok\n");
}

void sim_control_command(int fd, const char *line) {
    if (std::strcmp(line, "status") == 0) {
        command_status(fd);
    } else if (std::strcmp(line, "help") == 0) {
        command_help(fd);
    } else if (std::strcmp(line, "button") == 0) {
        // Only the release time is stored, so no timer is needed. A second press while the button
        // is held moves the release to 250 ms after that press.
        button_release_at = sim_uptime_ticks() + (uint64_t)sim_timeout_ms(SIM_CONTROL_BUTTON_MS);
        sim_printk("control: boot button pressed\n");
        reply(fd, "ok button\n");
    } else if (std::strcmp(line, "reset") == 0) {
        sim_printk("control: reset\n");
        reply(fd, "ok reset\n");
        sim_reboot(SIM_RESET_PIN);
    } else if (std::strcmp(line, "power-cycle") == 0) {
        sim_printk("control: power-cycle\n");
        reply(fd, "ok power-cycle\n");
        sim_reboot(SIM_RESET_POWER_ON);
    } else if (std::strcmp(line, "quit") == 0) {
        sim_printk("control: quit\n");
        reply(fd, "ok quit\n");
        sim_usb_quit_hook();
        // _exit runs no exit handlers and flushes no stdio buffers.
        _exit(0);
    } else {
        // A line from receive has at most 255 characters; with the 23 of the prefix, the newline
        // and the terminator that makes 280 of these 296 bytes.
        char text[MAX_LINE + 40];
        std::snprintf(text, sizeof text, "error unknown command: %s\n", line);
        reply(fd, text);
    }
}

static void drop_client(client_t *c) {
    close(c->fd);
    c->fd = -1;
    c->len = 0;
    c->too_long = false;
}

// Serves every complete line in the client's buffer; a line too long for it is refused
// whole.
static void receive(client_t *c) {
    char buf[MAX_LINE];
    ssize_t n = read(c->fd, buf, sizeof buf);
    // 0 means the client closed its end; an unfinished line in its buffer is discarded.
    if (n <= 0) {
        if (n < 0 && errno == EINTR) {
            return;
        }
        drop_client(c);
        return;
    }
    for (ssize_t i = 0; i < n; i++) {
        char ch = buf[i];
        if (ch == '\n') {
            if (c->len > 0 && c->line[c->len - 1] == '\r') {
                c->len--;
            }
            c->line[c->len] = '\0';
            if (c->too_long) {
                reply(c->fd, "error line too long\n");
            } else {
                sim_control_command(c->fd, c->line);
            }
            c->len = 0;
            c->too_long = false;
        } else if (c->len < MAX_LINE - 1) {
            c->line[c->len++] = ch;
        } else {
            // Further bytes are dropped and the flag stays set until the LF, so the tail of a long
            // line is not run as a command.
            c->too_long = true;
        }
    }
}

static void accept_client(void) {
    int fd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
        return;
    }
    for (client_t &c : clients) {
        if (c.fd < 0) {
            c.fd = fd;
            c.len = 0;
            c.too_long = false;
            return;
        }
    }
    reply(fd, "error too many clients\n");
    close(fd);
}

static void *control_thread(void *) {
    for (;;) {
        pollfd fds[MAX_CLIENTS + 1];
        client_t *owner[MAX_CLIENTS + 1];
        nfds_t count = 0;
        // Entry 0 is the listener and has no owner, hence the loop from 1 below.
        fds[count++] = {listen_fd, POLLIN, 0};
        for (client_t &c : clients) {
            if (c.fd >= 0) {
                owner[count] = &c;
                fds[count++] = {c.fd, POLLIN, 0};
            }
        }
        if (poll(fds, count, -1) < 0) {
            continue;
        }
        for (nfds_t i = 1; i < count; i++) {
            // Events other than POLLIN count too: a hang-up or error must reach read so that the
            // slot is freed, or poll would keep returning at once.
            if (fds[i].revents != 0) {
                receive(owner[i]);
            }
        }
        // Accepting after the clients were served lets a newcomer take a slot freed in this round.
        if (fds[0].revents & POLLIN) {
            accept_client();
        }
    }
    return nullptr;
}

int sim_control_start(const char *run_dir, const char *status_path) {
    // With "/control" and the terminator, run_dir may have at most 99 characters.
    if (std::snprintf(socket_path, sizeof socket_path, "%s/control", run_dir) >= (int)sizeof socket_path) {
        sim_printk("control: run directory path too long for the socket\n");
        socket_path[0] = '\0';
        return -XO_EIO;
    }
    std::snprintf(status_file, sizeof status_file, "%s", status_path);
    // Static storage starts at 0, which is a valid descriptor, so the slots are marked free before
    // the thread looks at them.
    for (client_t &c : clients) {
        c.fd = -1;
    }
    // The order matters: open_socket unlinks the path, which would cut new clients off from an
    // inherited listener still bound to it.
    if (!inherit_socket() && !open_socket()) {
        sim_printk("control: cannot listen on %s\n", socket_path);
        socket_path[0] = '\0';
        return -XO_EIO;
    }
    pthread_t thread;
    if (pthread_create(&thread, nullptr, control_thread, nullptr) != 0) {
        sim_printk("control: cannot start the thread\n");
        return -XO_EIO;
    }
    pthread_detach(thread);
    return 0;
}

const char *sim_control_path(void) { return socket_path; }

// With the initial 0 the comparison is never true, so the button reads as released until the first
// press.
bool sim_control_button_pressed(void) { return sim_uptime_ticks() < button_release_at.load(); }
