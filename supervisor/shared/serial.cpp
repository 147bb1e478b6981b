// The console: fan-out of output, cooked newlines, and the input wait.
#include "supervisor/shared/serial.h"

#include <cstring>

#include "common-hal/busio/UART.h"
#include "py/runtime.h"
#include "py/state.h"
#include "supervisor/port.h"
#include "supervisor/shared/background_callback.h"
#include "supervisor/shared/usb.h"

// Funnels console text through serial_write_substring to the UART object in usb_console, and takes
// input from that same object. While the pointer is null, as it is before serial_init has the port
// set it, output is dropped and no bytes are reported waiting. The blocking read alternates
// background work, pending exceptions and a check for input, sleeping between rounds.
int xo_interrupt_char = -1;

static bool console_write_disabled;
static bool display_write_disabled;
static bool early_inited;
busio_uart_obj_t *usb_console;

uint32_t serial_write_substring(const char *text, uint32_t length) {
    // Cooked output passes empty runs here, for example when the text starts with a newline.
    if (length == 0) {
        return 0;
    }
    uint32_t n = length;  // no display terminal on this build yet: nothing to narrow it
    // Dropped output still reports the full length, so a caller cannot tell it from written
    // output.
    if (console_write_disabled || usb_console == nullptr) {
        return n;
    }
    (void)common_hal_busio_uart_write(usb_console, reinterpret_cast<const uint8_t *>(text),
                                      length);
    return n;
}

void serial_write(const char *text) { (void)serial_write_substring(text, (uint32_t)std::strlen(text)); }

void xo_hal_stdout_tx_strn(const char *str, size_t len) { (void)serial_write_substring(str, (uint32_t)len); }

void xo_hal_stdout_tx_str(const char *str) { xo_hal_stdout_tx_strn(str, std::strlen(str)); }

// Splits only where a CR must go in, so output leaves in the largest runs possible.
void xo_hal_stdout_tx_strn_cooked(const char *str, size_t len) {
    size_t start = 0;
    for (size_t i = 0; i < len; i++) {
        // For "a\nb" this sends "a", then "\r", and sets start to 1, so the newline leaves with
        // the next run as "\nb".
        if (str[i] == '\n' && (i == 0 || str[i - 1] != '\r')) {
            xo_hal_stdout_tx_strn(str + start, i - start);
            xo_hal_stdout_tx_strn("\r", 1);
            start = i;
        }
    }
    xo_hal_stdout_tx_strn(str + start, len - start);
}

// The status bar keeps the returned value and passes it back afterwards, which restores the
// earlier state.
bool serial_console_write_disable(bool disabled) {
    bool was = console_write_disabled;
    console_write_disabled = disabled;
    return was;
}

bool serial_display_write_disable(bool disabled) {
    bool was = display_write_disabled;
    display_write_disabled = disabled;
    return was;
}

bool serial_connected(void) {
    return usb_console != nullptr && !common_hal_busio_uart_deinited(usb_console);
}

uint32_t serial_bytes_available(void) {
    return usb_console == nullptr ? 0 : common_hal_busio_uart_rx_characters_available(usb_console);
}

char serial_read(void) {
    uint8_t c;
    if (usb_console != nullptr && serial_bytes_available() > 0 &&
        common_hal_busio_uart_read(usb_console, &c, 1) == 1) {
        return (char)c;
    }
    // A received 0xFF byte looks the same, so check serial_bytes_available first.
    return (char)0xFF;
}

void serial_raise_pending(void) { xo_handle_pending_internal(XO_HANDLE_PENDING_CALLBACKS_AND_EXCEPTIONS); }

int xo_hal_stdin_rx_chr(void) {
    for (;;) {
        background_callback_run_all();
        // Comes after the callbacks and before the read, so an exception they leave pending is
        // raised ahead of any waiting byte.
        serial_raise_pending();
        if (serial_bytes_available() > 0) {
            // The cast keeps bytes above 0x7F positive where char is signed.
            return (uint8_t)serial_read();
        }
        // The receive callback wakes us; the bound keeps background work moving regardless.
        port_interrupt_after_ticks(16);
        port_idle_until_interrupt();
    }
}

uintptr_t xo_hal_stdio_poll(uintptr_t flags) {
    return (flags & 0x0001) != 0 && serial_bytes_available() > 0 ? 0x0001 : 0;
}

void xo_hal_set_interrupt_char(int c) { xo_interrupt_char = c; }

bool xo_hal_is_interrupted(void) {
    return XO_STATE_THREAD(xo_pending_exception).load(std::memory_order_relaxed) != XO_OBJ_NULL;
}

void serial_early_init(void) { early_inited = true; }

void serial_init(void) { port_serial_init(); }

