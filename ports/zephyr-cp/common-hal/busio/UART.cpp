// The UART stream over a platform serial device: receive callback, queue, pause and interrupt character.
#include "common-hal/busio/UART.h"

#include "py/floatconv.h"
#include "py/runtime.h"
#include "py/xoerrno.h"
#include "sim/sim_log.h"
#include "supervisor/port.h"
#include "supervisor/shared/serial.h"
#include "supervisor/shared/translate/translate.h"

// Drains the device FIFO. The interrupt character never becomes data: it drops what is
// queued and asks for a KeyboardInterrupt, so CTRL-C stops a program that reads nothing.
void common_hal_busio_uart_rx_callback(const sim_uart_device_t *dev, void *user_data) {
    busio_uart_obj_t *self = static_cast<busio_uart_obj_t *>(user_data);
    if (sim_uart_irq_update(dev) == 0 || sim_uart_irq_rx_ready(dev) == 0) {
        return;
    }
    uint8_t c;
    while (sim_uart_fifo_read(dev, &c, 1) == 1) {
        // Tested before the pause flag, so CTRL-C still works when the queue is full and other
        // bytes are being dropped. The byte widens to 0..255, so a negative xo_interrupt_char
        // matches nothing.
        if ((int)c == xo_interrupt_char) {
            sim_msgq_purge(&self->msgq);
            xo_sched_keyboard_interrupt();
        } else if (self->rx_paused.load(std::memory_order_relaxed)) {
            // dropped: the reader has not made room since the queue filled
        } else if (sim_msgq_put(&self->msgq, c) != 0) {
            // The byte that did not fit is lost too. The loop keeps draining the FIFO while
            // paused, dropping data until a read succeeds.
            self->rx_paused.store(true, std::memory_order_relaxed);
        }
    }
    port_wake_main_task();  // a main thread idling for input looks again
}

void common_hal_busio_uart_construct_from_device(busio_uart_obj_t *self, sim_uart_device_t *device,
                                                 size_t receiver_buffer_size,
                                                 uint8_t *receiver_buffer) {
    self->uart_device = device;
    // The callback puts bytes into this queue, so the queue and the pause flag are set up before
    // the callback is registered and receive interrupts are enabled.
    sim_msgq_init(&self->msgq, receiver_buffer, receiver_buffer_size);
    self->timeout = -1;
    self->write_timeout = -1;
    self->rx_paused.store(false, std::memory_order_relaxed);
    if (sim_uart_irq_callback_set(device, common_hal_busio_uart_rx_callback, self) != 0) {
        sim_printk("Failed to set UART IRQ callback: %d\n", -XO_ENOSYS);
        return;
    }
    sim_uart_irq_rx_enable(device);
}

// The timeout applies to each byte, not to the whole call: every byte that arrives starts a new
// wait. The first failed wait ends the read, and the bytes gathered so far are returned as a short
// count.
size_t common_hal_busio_uart_read(busio_uart_obj_t *self, uint8_t *data, size_t len) {
    size_t count = 0;
    while (count < len && sim_msgq_get(&self->msgq, &data[count], self->timeout) == 0) {
        count++;
    }
    if (count > 0) {
        // Taking even one byte makes room, so the callback may queue again; a read that got
        // nothing leaves the flag as it was.
        self->rx_paused.store(false, std::memory_order_relaxed);
    }
    return count;
}

// Waits for the caller's ticks, in the same unit as the stored timeouts, and ignores
// self->timeout.
bool common_hal_busio_uart_read_byte(busio_uart_obj_t *self, uint8_t *byte, int64_t ticks) {
    if (sim_msgq_get(&self->msgq, byte, ticks) != 0) {
        return false;
    }
    self->rx_paused.store(false, std::memory_order_relaxed);
    return true;
}

size_t common_hal_busio_uart_write(busio_uart_obj_t *self, const uint8_t *data, size_t len) {
    sim_uart_write(self->uart_device, data, len);
    return len;
}

uint32_t common_hal_busio_uart_rx_characters_available(busio_uart_obj_t *self) {
    // Counts queued bytes only, not those still in the device FIFO.
    return (uint32_t)sim_msgq_count(&self->msgq);
}

void common_hal_busio_uart_clear_rx_buffer(busio_uart_obj_t *self) { sim_msgq_purge(&self->msgq); }

bool common_hal_busio_uart_deinited(busio_uart_obj_t *self) {
    return !sim_uart_is_ready(self->uart_device);
}

// Converts to ticks of 100 microseconds, rounding up so that a wait is not cut short: 0.00025 s is
// about 250 us and gives 3 ticks. Any negative time becomes -1.
static int64_t ticks_from_seconds(float seconds) {
    if (seconds < 0.0f) {
        return -1;
    }
    uint64_t us = (uint64_t)xo_float_trunc_to_int64(seconds * 1000000.0f);
    return (int64_t)((us + 99) / 100);
}

// A stored -1 reads back as -0.0001, which is still negative, so passing it to a setter gives -1
// again.
static float seconds_from_ticks(int64_t ticks) { return (float)ticks * 0.0001f; }

float common_hal_busio_uart_get_timeout(busio_uart_obj_t *self) {
    return seconds_from_ticks(self->timeout);
}

// A read in progress picks up the new value at its next byte, since it loads the field for each
// wait.
void common_hal_busio_uart_set_timeout(busio_uart_obj_t *self, float seconds) {
    self->timeout = ticks_from_seconds(seconds);
}

float common_hal_busio_uart_get_write_timeout(busio_uart_obj_t *self) {
    return seconds_from_ticks(self->write_timeout);
}

void common_hal_busio_uart_set_write_timeout(busio_uart_obj_t *self, float seconds) {
    self->write_timeout = ticks_from_seconds(seconds);
}
