// The simulated USB device stack: the thread that moves serial bytes between the host and the firmware.
#include "sim/sim_usb.h"

#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "py/xoerrno.h"
#include "sim/sim_irq.h"
#include "sim/sim_log.h"
#include "sim/sim_usb_disk.h"
#include "sim/sim_usb_fuse.h"

static sim_uart_device_t devices[2] = {{"cdc_acm_0", {"console", -1, -1, -1, ""}},
                                       {"cdc_acm_1", {"data", -1, -1, -1, ""}}};
static bool console_is_stdio;
// The mass-storage socket and the host connected to it (-1: none).
static int disk_listen_fd = -1;
static int disk_client_fd = -1;
static int fuse_fd = -1;  // the drive's FUSE file, when mounted
static bool thread_started;
static bool quit_prefix_seen;

static void default_quit(void) {
    sim_pty_restore_stdio();
    _exit(0);
}

void (*sim_usb_quit_hook)(void) = default_quit;

int sim_usb_channels_open(sim_console_mode_t mode, const char *run_dir) {
    console_is_stdio = mode == SIM_CONSOLE_STDIO;
    int rc = console_is_stdio ? sim_pty_open_stdio(&devices[0].channel)
                              : sim_pty_open(&devices[0].channel, run_dir);
    devices[0].configured = rc == 0;
    int rc_data = sim_pty_open(&devices[1].channel, run_dir);
    devices[1].configured = rc_data == 0;
    if (disk_listen_fd < 0) {
        disk_listen_fd = sim_usb_disk_listen(run_dir);
        fuse_fd = sim_usb_fuse_mount(run_dir);
    }
    return rc != 0 ? rc : rc_data;
}

sim_uart_device_t *sim_usb_cdc_device(int index) {
    return index >= 0 && index < 2 ? &devices[index] : nullptr;
}

// Drops the quit sequence from the console's fresh bytes and reports whether it was typed.
static bool filter_quit(sim_uart_device_t *dev) {
    size_t out = 0;
    for (size_t i = 0; i < dev->rx_len; i++) {
        uint8_t c = dev->rx[i];
        if (quit_prefix_seen) {
            quit_prefix_seen = false;
            if (c == 'q' || c == 'Q') {
                return true;
            }
            if (c != SIM_USB_QUIT_PREFIX) {
                dev->rx[out++] = SIM_USB_QUIT_PREFIX;  // room: the prefix byte was dropped
            }
            dev->rx[out++] = c;
        } else if (c == SIM_USB_QUIT_PREFIX) {
            quit_prefix_seen = true;
        } else {
            dev->rx[out++] = c;
        }
    }
    dev->rx_len = out;
    return false;
}

static void run_callback(void *arg) {
    sim_uart_device_t *dev = static_cast<sim_uart_device_t *>(arg);
    dev->callback(dev, dev->user_data);
}

// Reads what the host sent on [dev] and hands it to the firmware's receive callback.
// Bytes the callback does not take (no callback yet, reception off) are discarded, as a
// device without a reader discards them.
static void receive(sim_uart_device_t *dev) {
    ssize_t n = read(dev->channel.in_fd, dev->rx, console_is_stdio && dev == &devices[0]
                                                      ? SIM_USB_RX_FIFO - 1
                                                      : SIM_USB_RX_FIFO);
    if (n == 0 && dev->channel.slave_fd < 0) {
        dev->channel.in_fd = -1;  // the simulator's input ended: nothing more will come
        return;
    }
    if (n <= 0) {
        return;
    }
    dev->rx_len = (size_t)n;
    dev->rx_pos = 0;
    if (console_is_stdio && dev == &devices[0] && filter_quit(dev)) {
        sim_printk("usb: quit sequence on the console\n");
        sim_usb_quit_hook();
    }
    if (dev->callback != nullptr && dev->rx_enabled && dev->rx_len > 0) {
        sim_thread_enter();
        sim_isr_run(run_callback, dev);
        sim_thread_leave();
    }
    dev->rx_len = dev->rx_pos = 0;
}

// The host connecting to, or sending a frame on, the mass-storage socket. One host at a
// time; a frame is answered whole before the serial channels are looked at again.
static void disk_event(void) {
    if (disk_client_fd < 0) {
        disk_client_fd = accept4(disk_listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    } else if (!sim_usb_disk_serve_frame(disk_client_fd)) {
        close(disk_client_fd);
        disk_client_fd = -1;
    }
}

static void *usb_thread(void *) {
    for (;;) {
        struct pollfd fds[4];
        sim_uart_device_t *owner[4] = {nullptr, nullptr, nullptr, nullptr};
        int count = 0, fuse_at = -1;
        for (sim_uart_device_t &dev : devices) {
            if (dev.configured && dev.channel.in_fd >= 0) {
                fds[count] = {dev.channel.in_fd, POLLIN, 0};
                owner[count++] = &dev;
            }
        }
        int disk_fd = disk_client_fd >= 0 ? disk_client_fd : disk_listen_fd;
        if (disk_fd >= 0) {
            fds[count++] = {disk_fd, POLLIN, 0};  // owner stays null: the disk
        }
        if (fuse_fd >= 0) {
            fuse_at = count;
            fds[count++] = {fuse_fd, POLLIN, 0};
        }
        int ready = poll(fds, (nfds_t)count, 100);
        if (ready < 0 && errno != EINTR) {
            sim_printk("usb: poll failed\n");
            usleep(100000);
            continue;
        }
        for (int i = 0; i < count && ready > 0; i++) {
            if (i == fuse_at) {
                if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) && !sim_usb_fuse_serve()) {
                    fuse_fd = -1;
                }
            } else if (owner[i] == nullptr) {
                if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) {
                    disk_event();
                }
            } else if (fds[i].revents & POLLIN) {
                receive(owner[i]);
            } else if (fds[i].revents & (POLLHUP | POLLERR)) {
                usleep(10000);  // our own slave keeps a pty open; stdin may have closed
            }
        }
    }
    return nullptr;
}

int sim_usb_enable(void) {
    if (thread_started) {
        return 0;
    }
    pthread_t thread;
    if (pthread_create(&thread, nullptr, usb_thread, nullptr) != 0) {
        sim_printk("usb: cannot start the stack's thread\n");
        return -XO_EIO;
    }
    pthread_detach(thread);
    thread_started = true;
    return 0;
}

int sim_uart_irq_callback_set(sim_uart_device_t *dev, sim_uart_callback_t callback,
                              void *user_data) {
    dev->callback = callback;
    dev->user_data = user_data;
    return 0;
}

void sim_uart_irq_rx_enable(sim_uart_device_t *dev) { dev->rx_enabled = true; }

int sim_uart_irq_update(const sim_uart_device_t *dev) {
    (void)dev;
    return 1;
}

int sim_uart_irq_rx_ready(const sim_uart_device_t *dev) { return dev->rx_pos < dev->rx_len; }

int sim_uart_fifo_read(const sim_uart_device_t *dev_const, uint8_t *data, int size) {
    sim_uart_device_t *dev = const_cast<sim_uart_device_t *>(dev_const);
    int n = 0;
    while (n < size && dev->rx_pos < dev->rx_len) {
        data[n++] = dev->rx[dev->rx_pos++];
    }
    return n;
}

void sim_uart_write(sim_uart_device_t *dev, const uint8_t *data, size_t len) {
    if (!dev->configured || len == 0) {
        return;
    }
    int wait = dev->stalled.load(std::memory_order_relaxed) ? 0 : SIM_USB_WRITE_WAIT_MS;
    size_t done = sim_pty_write(&dev->channel, reinterpret_cast<const char *>(data), len, wait);
    if (done < len) {
        dev->dropped.fetch_add((uint32_t)(len - done), std::memory_order_relaxed);
        if (!dev->stalled.exchange(true, std::memory_order_relaxed)) {
            sim_printk("usb: %s: nobody reads; dropping output\n", dev->channel.name);
        }
    } else {
        dev->stalled.store(false, std::memory_order_relaxed);
    }
}

void sim_uart_poll_out(sim_uart_device_t *dev, unsigned char c) { sim_uart_write(dev, &c, 1); }

bool sim_uart_is_ready(const sim_uart_device_t *dev) { return dev->configured; }
