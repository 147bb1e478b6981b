// The board's console binding: the USB console channel, nothing on a board UART.
#include "supervisor/shared/serial.h"
#include "supervisor/shared/usb.h"

void port_serial_init(void) { usb_console = usb_cdc_serial_get_console(); }
