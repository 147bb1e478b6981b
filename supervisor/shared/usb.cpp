// USB device start-up: the serial channels over the platform's CDC ACM functions.
#include "supervisor/shared/usb.h"

#include "shared-bindings/usb_cdc/__init__.h"
#include "sim/sim_log.h"
#include "sim/sim_usb.h"
#include "supervisor/port_heap.h"
#include "supervisor/usb_disk.h"

// The console's receive queue holds a whole raw-paste credit and what follows it: the raw
// REPL grants the host two 128-byte windows (the first grant plus the window size) before
// it reads a byte, and the host may send its CTRL-D (or CTRL-C) right behind them, needing
// no credit. A smaller queue would overflow, pause and drop the end of a paste, leaving
// both sides waiting.
static constexpr size_t CONSOLE_RX_QUEUE = 512;
static constexpr size_t DATA_RX_QUEUE = 128;

static bool console_enabled = true;
static bool data_enabled = false;
constinit static busio_uart_obj_t console_obj{};
constinit static busio_uart_obj_t data_obj{};
static busio_uart_obj_t *console_published;
static busio_uart_obj_t *data_published;

void usb_set_defaults(void) { usb_cdc_set_enabled(true, false); }

void usb_cdc_set_enabled(bool console, bool data) {
    console_enabled = console;
    data_enabled = data;
}

bool usb_cdc_console_enabled(void) { return console_enabled; }
bool usb_cdc_data_enabled(void) { return data_enabled; }

static busio_uart_obj_t *set_up(busio_uart_obj_t *obj, int index, size_t queue_size) {
    uint8_t *buffer = static_cast<uint8_t *>(port_malloc(queue_size, true));
    sim_uart_device_t *device = sim_usb_cdc_device(index);
    if (buffer == nullptr || device == nullptr) {
        sim_printk("usb: no memory for the %s receive queue\n", index == 0 ? "console" : "data");
        return nullptr;
    }
    common_hal_busio_uart_construct_from_device(obj, device, queue_size, buffer);
    obj->base.type = &usb_cdc_serial_type;
    return obj;
}

void usb_init(void) {
    sim_printk("usb: strings: Renesas Electronics Corporation / " XO_BOARD_NAME "\n");
    if (console_enabled && console_published == nullptr) {
        console_published = set_up(&console_obj, 0, CONSOLE_RX_QUEUE);
    }
    if (data_enabled && data_published == nullptr) {
        data_published = set_up(&data_obj, 1, DATA_RX_QUEUE);
    }
    if (usb_disk_register() != 0) {
        sim_printk("usb: cannot register the disk %s\n", USB_DISK_NAME);
    }
    sim_printk("usb: classes:%s%s msc_0; class triple 0xEF 0x02 0x01\n",
               console_enabled ? " cdc_acm_0" : "", data_enabled ? " cdc_acm_1" : "");
    if (sim_usb_enable() != 0) {
        sim_printk("usb: enabling the device failed\n");
        return;
    }
    sim_printk("usb: device enabled (no VBUS detection)\n");
}

busio_uart_obj_t *usb_cdc_serial_get_console(void) { return console_published; }
busio_uart_obj_t *usb_cdc_serial_get_data(void) { return data_published; }

bool usb_connected(void) { return false; }
void usb_disconnect(void) {}
