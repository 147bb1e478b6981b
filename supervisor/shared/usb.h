// USB device start-up and the serial channel choices made by boot.py.
#pragma once

#include "common-hal/busio/UART.h"

// Console on, data off: the choices before every boot.py.
void usb_set_defaults(void);
// Starts the USB device: builds the enabled serial channels' objects, then enables the
// stack. Each step is logged to the kernel log; a failing step abandons the rest.
void usb_init(void);
bool usb_cdc_console_enabled(void);
bool usb_cdc_data_enabled(void);
// Stores the channel choices; they take effect at the next usb_init (once per reset).
void usb_cdc_set_enabled(bool console, bool data);
// The console Serial object when its channel was set up, else null.
busio_uart_obj_t *usb_cdc_serial_get_console(void);
// The data Serial object when its channel was set up, else null.
busio_uart_obj_t *usb_cdc_serial_get_data(void);
// Always false on this board (no VBUS detection); usb_disconnect does nothing.
bool usb_connected(void);
void usb_disconnect(void);
