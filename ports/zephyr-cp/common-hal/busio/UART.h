// The UART stream: a serial device with an interrupt-fed receive queue (also behind the USB serial channels).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "py/obj.h"
#include "sim/sim_msgq.h"
#include "sim/sim_usb.h"

// Invariant: `msgq` holds the received bytes not yet read, over the creator's buffer; the
// receive callback (interrupt or USB-stack context) only puts into it, purges it and sets
// `rx_paused`; the reader (main thread) takes from it and clears `rx_paused` after a take
// that succeeded. While `rx_paused` is set, received bytes are dropped: the queue was full.
struct busio_uart_obj_t {
    xo_obj_base_t base;
    sim_uart_device_t *uart_device;
    sim_msgq_t msgq;
    int64_t timeout;        // per-byte read wait in platform ticks; -1 for ever, 0 none
    int64_t write_timeout;  // stored and reported only
    std::atomic<bool> rx_paused;
};

// Binds [self] to [device]: registers the receive callback, makes the queue of
// [receiver_buffer_size] 1-byte slots over [receiver_buffer], sets both timeouts to -1 and
// enables reception. Logs "Failed to set UART IRQ callback: %d" and continues without
// reception when the callback cannot be registered. Sets the type to busio.UART when that
// type exists; the caller may replace it.
void common_hal_busio_uart_construct_from_device(busio_uart_obj_t *self, sim_uart_device_t *device,
                                                 size_t receiver_buffer_size,
                                                 uint8_t *receiver_buffer);

// Reads up to [len] bytes into [data], each byte waiting up to the timeout; stops at the
// first byte that does not come. Clears the pause when a byte was taken. Returns the count.
size_t common_hal_busio_uart_read(busio_uart_obj_t *self, uint8_t *data, size_t len);

// Takes one received byte into [*byte], waiting up to [ticks] platform ticks (-1 for ever).
// Clears the pause when it took one. Returns whether it did.
bool common_hal_busio_uart_read_byte(busio_uart_obj_t *self, uint8_t *byte, int64_t ticks);

// Sends the [len] bytes of [data]. Returns [len].
size_t common_hal_busio_uart_write(busio_uart_obj_t *self, const uint8_t *data, size_t len);

// Returns the number of received bytes waiting.
uint32_t common_hal_busio_uart_rx_characters_available(busio_uart_obj_t *self);

// Drops every waiting byte; the pause flag stays as it is.
void common_hal_busio_uart_clear_rx_buffer(busio_uart_obj_t *self);

// Returns true when the device is not ready.
bool common_hal_busio_uart_deinited(busio_uart_obj_t *self);

// Timeouts in seconds: a negative value waits for ever (stored as -1); others round up to
// whole 100 us ticks. The getters return the stored ticks in seconds (negative: for ever).
float common_hal_busio_uart_get_timeout(busio_uart_obj_t *self);
void common_hal_busio_uart_set_timeout(busio_uart_obj_t *self, float seconds);
float common_hal_busio_uart_get_write_timeout(busio_uart_obj_t *self);
void common_hal_busio_uart_set_write_timeout(busio_uart_obj_t *self, float seconds);

// The receive callback, exported for tests that drive a device by hand.
void common_hal_busio_uart_rx_callback(const sim_uart_device_t *dev, void *user_data);
