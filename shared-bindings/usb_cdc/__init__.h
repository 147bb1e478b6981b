// The usb_cdc module: the USB serial channel choices and their Serial stream objects.
#pragma once

#include "py/objmodule.h"

extern const xo_obj_module_t xo_module_usb_cdc;
extern const xo_obj_type_t usb_cdc_serial_type;

// The module's attribute delegation: `console` and `data`, the Serial objects of the
// channels USB was started with, or None.
void xo_module_usb_cdc_attr(xo_obj_t module, qstr attr, xo_obj_t *dest);
