// The console streams: blocking reads through the console input with CR read as LF, writes
// through the cooked console output.
#include "shared/runtime/sys_stdio.h"

#include "py/objdict.h"
#include "py/objfun_native.h"
#include "py/print.h"
#include "py/stream.h"
#include "py/xoerrno.h"
#include "supervisor/shared/serial.h"

// Backs three constant stream objects that share one type and differ only in their fd. Generic
// stream methods found in the locals table reach the console through the protocol table, whose
// read, write and ioctl functions check fd or the request themselves. The redirect pointer is the
// one piece of mutable state here: it starts null, which selects the console, and affects input
// only.
int (*sys_stdio_input_redirect)(void);

// str and repr give the same text, as the kind is ignored; stdin shows as "<io.TextIOWrapper 0>".
static void stdio_print(const xo_print_t *print, xo_obj_t self_in, xo_print_kind_t kind) {
    (void)kind;
    const sys_stdio_obj_t *self = (const sys_stdio_obj_t *)self_in;
    xo_printf(print, "<io.%s %d>", xo_obj_get_type_str(self_in), self->fd);
}

// Waits for all [size] bytes; a pending exception (CTRL-C, a reload) ends the wait.
static size_t stdio_read(xo_obj_t self_in, void *buf, size_t size, int *errcode) {
    if (((const sys_stdio_obj_t *)self_in)->fd != 0) {
        *errcode = XO_EPERM;
        return XO_STREAM_ERROR;
    }
    byte *out = (byte *)buf;
    for (size_t i = 0; i < size; i++) {
        // The pointer is tested again for each byte, so a redirect set or cleared during a read
        // applies from the next byte.
        int c = sys_stdio_input_redirect != nullptr ? sys_stdio_input_redirect() : xo_hal_stdin_rx_chr();
        if (c < 0) {
            // A short count, not an error: if 5 bytes are asked for and the input ends after 2,
            // the result is 2, and 0 if it ends at once.
            return i;  // the end of a redirected input
        }
        // Each byte is mapped alone, so a CR LF pair arrives as two LFs.
        out[i] = c == '\r' ? '\n' : (byte)c;
    }
    return size;
}

static size_t stdio_write(xo_obj_t self_in, const void *buf, size_t size, int *errcode) {
    if (((const sys_stdio_obj_t *)self_in)->fd == 0) {
        *errcode = XO_EPERM;
        return XO_STREAM_ERROR;
    }
    // Both fd 1 and fd 2 go to this one printer, so stderr output is not separated from stdout.
    xo_sys_stdout_print.print_strn(xo_sys_stdout_print.data, (const char *)buf, size);
    return size;
}

static size_t stdio_ioctl(xo_obj_t self_in, unsigned request, uintptr_t arg, int *errcode) {
    (void)self_in;
    if (request == XO_STREAM_POLL) {
        return xo_hal_stdio_poll(arg);
    }
    if (request == XO_STREAM_CLOSE) {
        return 0;  // the console stays open
    }
    *errcode = XO_EINVAL;
    return XO_STREAM_ERROR;
}

static const xo_stream_p_t stdio_stream_p = {0, stdio_read, stdio_write, stdio_ioctl, 1, 0, 0, 0};

// Serves as both close and __enter__: close() changes nothing and returns the stream, and a with
// statement binds the stream itself.
static xo_obj_t stdio_identity(xo_obj_t self) { return self; }
static XO_DEFINE_CONST_FUN_OBJ_1(stdio_identity_obj, stdio_identity);

// The line readers are the unbuffered variants because stdio_read blocks until the whole requested
// size has arrived; asking for more than the line holds would wait for further typing.
static const xo_rom_map_elem_t stdio_locals_table[] = {
    {XO_ROM_QSTR(XO_QSTR_read), XO_ROM_PTR(&xo_stream_read_obj)},
    {XO_ROM_QSTR(XO_QSTR_readinto), XO_ROM_PTR(&xo_stream_readinto_obj)},
    {XO_ROM_QSTR(XO_QSTR_readline), XO_ROM_PTR(&xo_stream_unbuffered_readline_obj)},
    {XO_ROM_QSTR(XO_QSTR_readlines), XO_ROM_PTR(&xo_stream_unbuffered_readlines_obj)},
    {XO_ROM_QSTR(XO_QSTR_write), XO_ROM_PTR(&xo_stream_write_obj)},
    {XO_ROM_QSTR(XO_QSTR_close), XO_ROM_PTR(&stdio_identity_obj)},
    {XO_ROM_QSTR(XO_QSTR___enter__), XO_ROM_PTR(&stdio_identity_obj)},
    {XO_ROM_QSTR(XO_QSTR___exit__), XO_ROM_PTR(&xo_stream___exit___obj)},
};
static XO_DEFINE_CONST_DICT(stdio_locals, stdio_locals_table);

XO_DEFINE_CONST_OBJ_TYPE(xo_type_sys_stdio, XO_QSTR_TextIOWrapper, XO_TYPE_FLAG_ITER_STREAM, print, stdio_print,
                         protocol, &stdio_stream_p, locals_dict, &stdio_locals);

const sys_stdio_obj_t xo_sys_stdin_obj = {{&xo_type_sys_stdio}, 0};
const sys_stdio_obj_t xo_sys_stdout_obj = {{&xo_type_sys_stdio}, 1};
const sys_stdio_obj_t xo_sys_stderr_obj = {{&xo_type_sys_stdio}, 2};
