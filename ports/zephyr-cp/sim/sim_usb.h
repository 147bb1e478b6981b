// The simulated USB device stack: its thread and the CDC ACM serial functions it offers.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "sim/sim_pty.h"

// Each CDC ACM function presents itself to the firmware as a UART device: a receive
// callback that the stack's thread calls (as an interrupt handler, under the interrupt
// lock) whenever bytes have arrived from the host, a receive FIFO the callback drains with
// sim_uart_fifo_read, and a single-character output. The host end of each function is a
// serial channel (sim_pty.h). Output never blocks the firmware for long: a byte the host
// does not take within SIM_USB_WRITE_WAIT_MS is dropped and counted, and the channel then
// counts as stalled (further bytes dropped at once) until the host takes bytes again.

constexpr int SIM_USB_WRITE_WAIT_MS = 100;
constexpr size_t SIM_USB_RX_FIFO = 64;

struct sim_uart_device_t;
typedef void (*sim_uart_callback_t)(const sim_uart_device_t *dev, void *user_data);

struct sim_uart_device_t {
    const char *name;  // "cdc_acm_0" (console) or "cdc_acm_1" (data)
    sim_pty_t channel;
    bool configured = false;  // the channel is open
    sim_uart_callback_t callback = nullptr;
    void *user_data = nullptr;
    bool rx_enabled = false;
    // The receive FIFO: bytes read from the host, rx_pos..rx_len not yet handed over.
    // Touched only by the stack's thread (directly and inside the callback).
    uint8_t rx[SIM_USB_RX_FIFO] = {};
    size_t rx_len = 0;
    size_t rx_pos = 0;
    std::atomic<bool> stalled{false};
    std::atomic<uint32_t> dropped{0};  // output bytes dropped because nobody read them
};

// How the console channel reaches the host.
enum sim_console_mode_t { SIM_CONSOLE_PTY = 0, SIM_CONSOLE_STDIO = 1 };

// The quit sequence on a stdio console: CTRL-] then "q". CTRL-] twice sends one CTRL-];
// CTRL-] followed by any other byte sends both.
constexpr uint8_t SIM_USB_QUIT_PREFIX = 0x1d;

// Opens the serial channels: the console as [mode] says, the data channel as a pty, with
// their links in [run_dir]. Called by the simulator before the firmware starts, so that
// the channels exist (and survive resets) whatever the firmware configures. Returns 0, or
// -XO_EIO when a channel cannot be opened.
[[nodiscard]] int sim_usb_channels_open(sim_console_mode_t mode, const char *run_dir);

// Returns the CDC ACM device of [index] (0 console, 1 data), or null.
sim_uart_device_t *sim_usb_cdc_device(int index);

// Starts the stack's thread (once; later calls do nothing). Returns 0 or -XO_EIO.
[[nodiscard]] int sim_usb_enable(void);

// Called by the stack's thread when the quit sequence arrives on the console. Set by the
// simulator; by default the process exits with status 0.
extern void (*sim_usb_quit_hook)(void);

// UART device operations (names after the platform's UART API).
// Registers [callback] with [user_data] for [dev]. Returns 0.
[[nodiscard]] int sim_uart_irq_callback_set(sim_uart_device_t *dev, sim_uart_callback_t callback,
                                            void *user_data);
// Lets the callback run when bytes arrive.
void sim_uart_irq_rx_enable(sim_uart_device_t *dev);
// Returns 1 (the interrupt status is always current).
int sim_uart_irq_update(const sim_uart_device_t *dev);
// Returns 1 while the receive FIFO holds a byte.
int sim_uart_irq_rx_ready(const sim_uart_device_t *dev);
// Moves up to [size] bytes from the receive FIFO into [data]; returns how many. Called
// from the callback only.
int sim_uart_fifo_read(const sim_uart_device_t *dev, uint8_t *data, int size);
// Sends [c] to the host with a bounded wait (see above).
void sim_uart_poll_out(sim_uart_device_t *dev, unsigned char c);
// Sends [len] bytes of [data] as sim_uart_poll_out does each one, in one write.
void sim_uart_write(sim_uart_device_t *dev, const uint8_t *data, size_t len);
// Returns whether the device's channel is open.
bool sim_uart_is_ready(const sim_uart_device_t *dev);
