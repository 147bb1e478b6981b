// The usb_cdc module and usb_cdc.Serial: streams over the USB serial channels' UART objects.
#include "shared-bindings/usb_cdc/__init__.h"

#include "common-hal/busio/UART.h"
#include "py/argcheck.h"
#include "py/objfun_native.h"
#include "py/objtype.h"
#include "py/runtime.h"
#include "py/stream.h"
#include "py/xoerrno.h"
#include "supervisor/shared/background_callback.h"
#include "supervisor/shared/usb.h"

// ---- Serial ---------------------------------------------------------------------------------

// How long one wait for input lasts before background work and pending exceptions get
// their turn: a read never holds off CTRL-C or a reload for longer.
static constexpr int64_t READ_SLICE_TICKS = 100;  // 10 ms

// Waits for all [size] bytes, each up to the timeout (for ever when it is -1); returns what
// arrived in time. Raises the pending exception that ends the wait.
static size_t serial_read(xo_obj_t self_in, void *buf, size_t size, int *errcode) {
    (void)errcode;
    // The Serial object is the UART object itself, so its timeout field is read directly, in ticks
    // of 0.1 ms.
    busio_uart_obj_t *self = (busio_uart_obj_t *)self_in;
    byte *out = (byte *)buf;
    size_t count = 0;
    while (count < size) {
        // The allowance starts afresh for each byte: with a timeout of 250 ticks and a size of 3,
        // the call can last close to 750 ticks and still return all 3 bytes.
        int64_t left = self->timeout;
        bool got = false;
        while (!got) {
            // A negative timeout and a long one both wait a full slice; the last slice of a finite
            // one is whatever remains. For 250 ticks the waits are 100, 100 and 50, for -1 they
            // are 100 each without end, and for 0 there is a single try with no wait.
            int64_t slice = left < 0 || left > READ_SLICE_TICKS ? READ_SLICE_TICKS : left;
            got = common_hal_busio_uart_read_byte(self, &out[count], slice);
            if (got) {
                break;
            }
            // Reached only when a slice passed without a byte, so input that is already there is
            // copied without these calls in between. An exception raised here leaves the function
            // at once, and the count of bytes already stored is not returned.
            background_callback_run_all();
            xo_handle_pending_internal(XO_HANDLE_PENDING_CALLBACKS_AND_EXCEPTIONS);
            // An unlimited wait keeps its -1: subtracting slices from it would not change its
            // meaning, but the test below would then end it as expired.
            if (left >= 0) {
                left -= slice;
                if (left <= 0) {
                    return count;  // the timeout ran out
                }
            }
        }
        count++;
    }
    return count;
}

// Hands the whole buffer to the UART layer in one call and returns its count as it is; errcode is
// left untouched.
static size_t serial_write(xo_obj_t self_in, const void *buf, size_t size, int *errcode) {
    (void)errcode;
    return common_hal_busio_uart_write((busio_uart_obj_t *)self_in, (const uint8_t *)buf, size);
}

static size_t serial_ioctl(xo_obj_t self_in, unsigned request, uintptr_t arg, int *errcode) {
    busio_uart_obj_t *self = (busio_uart_obj_t *)self_in;
    // Nothing is queued on this side, so a flush has nothing to wait for and succeeds at once.
    if (request == XO_STREAM_FLUSH) {
        return 0;
    }
    if (request == XO_STREAM_POLL) {
        // Writing is reported as ready without a check; reading only when at least one byte is
        // waiting.
        uintptr_t ready = XO_STREAM_POLL_WR;
        if (common_hal_busio_uart_rx_characters_available(self) > 0) {
            ready |= XO_STREAM_POLL_RD;
        }
        // Masked with the events the caller asked for: a poll for reading alone gets 0 while the
        // input is empty, although writing is ready.
        return arg & ready;
    }
    *errcode = XO_EINVAL;
    // The error value alone does not say what went wrong, so errcode is set first.
    return XO_STREAM_ERROR;
}

// The stream methods in serial_locals_table have no code here; they reach the UART through these
// three functions by way of the type's protocol slot.
static const xo_stream_p_t serial_stream_p = {0, serial_read, serial_write, serial_ioctl, 0, 0, 0, 0};

// The cast is unchecked: self_in must be a busio_uart_obj_t.
static busio_uart_obj_t *self_of(xo_obj_t self_in) { return (busio_uart_obj_t *)self_in; }

// Derived from the UART's deinit state alone.
static xo_obj_t serial_get_connected(xo_obj_t self_in) {
    return xo_obj_new_bool(!common_hal_busio_uart_deinited(self_of(self_in)));
}
static XO_DEFINE_CONST_FUN_OBJ_1(serial_get_connected_fun, serial_get_connected);
static XO_DEFINE_CONST_PROPERTY_GET(serial_connected_obj, serial_get_connected_fun);

static xo_obj_t serial_get_in_waiting(xo_obj_t self_in) {
    return xo_obj_new_int_from_uint(common_hal_busio_uart_rx_characters_available(self_of(self_in)));
}
static XO_DEFINE_CONST_FUN_OBJ_1(serial_get_in_waiting_fun, serial_get_in_waiting);
static XO_DEFINE_CONST_PROPERTY_GET(serial_in_waiting_obj, serial_get_in_waiting_fun);

// Constant, in step with serial_write, which passes its data on at once, and with
// reset_output_buffer, which has nothing to drop.
static xo_obj_t serial_get_out_waiting(xo_obj_t self_in) {
    (void)self_in;
    return XO_OBJ_NEW_SMALL_INT(0);
}
static XO_DEFINE_CONST_FUN_OBJ_1(serial_get_out_waiting_fun, serial_get_out_waiting);
static XO_DEFINE_CONST_PROPERTY_GET(serial_out_waiting_obj, serial_get_out_waiting_fun);

// Timeouts in seconds as floats, None for no limit (kept as -1).
static xo_obj_t seconds_or_none(float seconds) {
    // 0 is a real timeout and comes back as 0.0; only negative values turn into None.
    return seconds < 0 ? xo_const_none : xo_obj_new_float(seconds);
}
static float seconds_from(xo_obj_t value, qstr name) {
    // None skips the validation, which is what lets -1 through; a negative number from the program
    // is refused, so it cannot pass for "no limit".
    return value == xo_const_none ? -1.0f : xo_arg_validate_obj_float_non_negative(value, 0.0f, name);
}

static xo_obj_t serial_get_timeout(xo_obj_t self_in) {
    return seconds_or_none(common_hal_busio_uart_get_timeout(self_of(self_in)));
}
static XO_DEFINE_CONST_FUN_OBJ_1(serial_get_timeout_fun, serial_get_timeout);
static xo_obj_t serial_set_timeout(xo_obj_t self_in, xo_obj_t value) {
    // The value is checked before the setter is called, so a refused one leaves the old timeout in
    // force.
    common_hal_busio_uart_set_timeout(self_of(self_in), seconds_from(value, XO_QSTR_timeout));
    return xo_const_none;
}
static XO_DEFINE_CONST_FUN_OBJ_2(serial_set_timeout_fun, serial_set_timeout);
static XO_DEFINE_CONST_PROPERTY_GETSET(serial_timeout_obj, serial_get_timeout_fun, serial_set_timeout_fun);

// serial_write does not look at this limit itself; it is kept by the UART layer.
static xo_obj_t serial_get_write_timeout(xo_obj_t self_in) {
    return seconds_or_none(common_hal_busio_uart_get_write_timeout(self_of(self_in)));
}
static XO_DEFINE_CONST_FUN_OBJ_1(serial_get_write_timeout_fun, serial_get_write_timeout);
static xo_obj_t serial_set_write_timeout(xo_obj_t self_in, xo_obj_t value) {
    common_hal_busio_uart_set_write_timeout(self_of(self_in), seconds_from(value, XO_QSTR_write_timeout));
    return xo_const_none;
}
static XO_DEFINE_CONST_FUN_OBJ_2(serial_set_write_timeout_fun, serial_set_write_timeout);
static XO_DEFINE_CONST_PROPERTY_GETSET(serial_write_timeout_obj, serial_get_write_timeout_fun,
                                       serial_set_write_timeout_fun);

static xo_obj_t serial_reset_input_buffer(xo_obj_t self_in) {
    common_hal_busio_uart_clear_rx_buffer(self_of(self_in));
    return xo_const_none;
}
static XO_DEFINE_CONST_FUN_OBJ_1(serial_reset_input_buffer_obj, serial_reset_input_buffer);

static xo_obj_t serial_reset_output_buffer(xo_obj_t self_in) {
    (void)self_in;  // output is never held back
    return xo_const_none;
}
static XO_DEFINE_CONST_FUN_OBJ_1(serial_reset_output_buffer_obj, serial_reset_output_buffer);

// Properties and methods share this table; the property entries depend on the accessor flag of the
// type below.
static const xo_rom_map_elem_t serial_locals_table[] = {
    {XO_ROM_QSTR(XO_QSTR_read), XO_ROM_PTR(&xo_stream_read_obj)},
    {XO_ROM_QSTR(XO_QSTR_readinto), XO_ROM_PTR(&xo_stream_readinto_obj)},
    {XO_ROM_QSTR(XO_QSTR_readline), XO_ROM_PTR(&xo_stream_unbuffered_readline_obj)},
    {XO_ROM_QSTR(XO_QSTR_readlines), XO_ROM_PTR(&xo_stream_unbuffered_readlines_obj)},
    {XO_ROM_QSTR(XO_QSTR_write), XO_ROM_PTR(&xo_stream_write_obj)},
    {XO_ROM_QSTR(XO_QSTR_flush), XO_ROM_PTR(&xo_stream_flush_obj)},
    {XO_ROM_QSTR(XO_QSTR_connected), XO_ROM_PTR(&serial_connected_obj)},
    {XO_ROM_QSTR(XO_QSTR_in_waiting), XO_ROM_PTR(&serial_in_waiting_obj)},
    {XO_ROM_QSTR(XO_QSTR_out_waiting), XO_ROM_PTR(&serial_out_waiting_obj)},
    {XO_ROM_QSTR(XO_QSTR_timeout), XO_ROM_PTR(&serial_timeout_obj)},
    {XO_ROM_QSTR(XO_QSTR_write_timeout), XO_ROM_PTR(&serial_write_timeout_obj)},
    {XO_ROM_QSTR(XO_QSTR_reset_input_buffer), XO_ROM_PTR(&serial_reset_input_buffer_obj)},
    {XO_ROM_QSTR(XO_QSTR_reset_output_buffer), XO_ROM_PTR(&serial_reset_output_buffer_obj)},
};
static XO_DEFINE_CONST_DICT(serial_locals, serial_locals_table);
// There is no constructor slot: programs get their Serial objects from the module's console and
// data attributes.
XO_DEFINE_CONST_OBJ_TYPE(usb_cdc_serial_type, XO_QSTR_Serial, XO_TYPE_FLAG_ACCESSORS | XO_TYPE_FLAG_ITER_STREAM,
                         protocol, &serial_stream_p, locals_dict, &serial_locals);

// ---- The module -----------------------------------------------------------------------------

static xo_obj_t serial_or_none(busio_uart_obj_t *serial) {
    return serial == nullptr ? xo_const_none : (xo_obj_t)serial;
}

// Runs on each lookup, so console and data follow the current channels instead of being fixed in
// the globals table. For other names dest stays empty, which means not found.
void xo_module_usb_cdc_attr(xo_obj_t module, qstr attr, xo_obj_t *dest) {
    (void)module;
    // A load arrives with dest[0] empty; a filled one marks a store or delete, and leaving dest as
    // it is refuses it.
    if (dest[0] != XO_OBJ_NULL) {
        return;  // read-only
    }
    if (attr == XO_QSTR_console) {
        dest[0] = serial_or_none(usb_cdc_serial_get_console());
    } else if (attr == XO_QSTR_data) {
        dest[0] = serial_or_none(usb_cdc_serial_get_data());
    }
}

static xo_obj_t usb_cdc_enable(size_t n_args, const xo_obj_t *args, xo_map_t *kws) {
    // These indexes pick values out of vals, so their order must match the allowed table, and both
    // must match the count of 2 passed to the parser.
    enum { ARG_console, ARG_data };
    static const xo_arg_t allowed[] = {
        {XO_QSTR_console, XO_ARG_KW_ONLY | XO_ARG_BOOL, {.u_bool = true}},
        {XO_QSTR_data, XO_ARG_KW_ONLY | XO_ARG_BOOL, {.u_bool = false}},
    };
    xo_arg_val_t vals[2];
    xo_arg_parse_all(n_args, args, kws, 2, allowed, vals);
    // Both choices are set together, so an argument left out means its default, not the earlier
    // choice: enable(data=True) gives console and data, and a later enable() turns data off again.
    usb_cdc_set_enabled(vals[ARG_console].u_bool, vals[ARG_data].u_bool);
    return xo_const_none;
}
static XO_DEFINE_CONST_FUN_OBJ_KW(usb_cdc_enable_obj, 0, usb_cdc_enable);

// Equivalent to enable(console=False, data=False).
static xo_obj_t usb_cdc_disable(void) {
    usb_cdc_set_enabled(false, false);
    return xo_const_none;
}
static XO_DEFINE_CONST_FUN_OBJ_0(usb_cdc_disable_obj, usb_cdc_disable);

// console and data are absent on purpose of this table: xo_module_usb_cdc_attr answers for them.
static const xo_rom_map_elem_t usb_cdc_globals_table[] = {
    {XO_ROM_QSTR(XO_QSTR___name__), XO_ROM_QSTR(XO_QSTR_usb_cdc)},
    {XO_ROM_QSTR(XO_QSTR_Serial), XO_ROM_PTR(&usb_cdc_serial_type)},
    {XO_ROM_QSTR(XO_QSTR_enable), XO_ROM_PTR(&usb_cdc_enable_obj)},
    {XO_ROM_QSTR(XO_QSTR_disable), XO_ROM_PTR(&usb_cdc_disable_obj)},
};
static XO_DEFINE_CONST_DICT(usb_cdc_globals, usb_cdc_globals_table);
XO_DEFINE_BUILTIN_MODULE(xo_module_usb_cdc, usb_cdc_globals);
