// The console: output fan-out to the USB serial console, cooked output, and input from it.
#pragma once

#include <cstddef>
#include <cstdint>

// The byte that raises KeyboardInterrupt when it arrives on the console, -1 for none.
// Written only by the main thread; read by the receive callbacks.
extern int xo_interrupt_char;

// Writes [length] bytes of [text] to every console output (the USB console channel when it
// is enabled). Returns the number of bytes accepted.
uint32_t serial_write_substring(const char *text, uint32_t length);
// Writes the zero-terminated [text] through serial_write_substring.
void serial_write(const char *text);

// The interpreter's console output: [len] bytes of [str] (or zero-terminated [str]).
void xo_hal_stdout_tx_strn(const char *str, size_t len);
void xo_hal_stdout_tx_str(const char *str);
// As xo_hal_stdout_tx_strn, but each "\n" not directly after a "\r" of the same call
// goes out as "\r\n".
void xo_hal_stdout_tx_strn_cooked(const char *str, size_t len);

// Set a switch and return its previous value.
bool serial_console_write_disable(bool disabled);
bool serial_display_write_disable(bool disabled);

// Whether a console is there to read and write (the USB console object exists).
bool serial_connected(void);
// Bytes waiting on the console.
uint32_t serial_bytes_available(void);
// One waiting byte, or 0xFF when none is waiting.
char serial_read(void);

// Waits for a console byte and returns it. While waiting, runs background work and raises
// any pending exception (so CTRL-C and reloads reach a program waiting for input).
int xo_hal_stdin_rx_chr(void);
// Returns 0x0001 (readable) in [flags] when a byte is waiting.
uintptr_t xo_hal_stdio_poll(uintptr_t flags);

// Makes [c] the interrupt character (-1 for none).
void xo_hal_set_interrupt_char(int c);
// Returns whether an exception is pending.
bool xo_hal_is_interrupted(void);

// Raises the pending exception, if any, clearing it. Main thread.
void serial_raise_pending(void);

// serial_early_init: once at boot, before any output. serial_init: after USB started,
// binds the console to the USB console object.
void serial_early_init(void);
void serial_init(void);

// The USB console object the console reads and writes, null when the console channel is
// off. Set by port_serial_init.
struct busio_uart_obj_t;
extern busio_uart_obj_t *usb_console;

// The port's side of serial_init (ports/zephyr-cp/supervisor/serial.cpp).
void port_serial_init(void);
