// The stream protocol: the record through which every stream type offers reading, writing
// and control, the transfer loop with its EAGAIN contract, and the generic Python-level
// stream methods that stream types put in their method tables.
#pragma once

#include "py/obj.h"
#include "py/objfun_native.h"

// What read and write return after storing an error number through their pointer.
#define XO_STREAM_ERROR ((size_t)-1)

// Control requests.
#define XO_STREAM_FLUSH (1)
#define XO_STREAM_SEEK (2)
#define XO_STREAM_POLL (3)  // [arg] the readiness flags asked about; answers those that hold
#define XO_STREAM_POLL_RD (0x0001)
#define XO_STREAM_POLL_WR (0x0004)
#define XO_STREAM_CLOSE (4)

// The argument of a seek request: [offset] from [whence] (0 the start, 1 the position, 2 the
// end); a successful seek leaves the new position in [offset].
typedef struct _xo_stream_seek_t {
    xo_int_t offset;
    int whence;
} xo_stream_seek_t;

// A type's stream record, in its protocol slot. [name] is 0 for every stream record.
// [read] and [write] move up to [size] bytes and return the count, 0 at the end of the
// stream, or XO_STREAM_ERROR with an error number in [*errcode]: XO_EAGAIN means nothing
// is available now on a non-blocking stream, any other number becomes OSError. A null
// [read] or [write] marks a stream that cannot do it. [ioctl] answers the requests above
// with a request-specific result or XO_STREAM_ERROR. With [is_text] reads give str,
// otherwise bytes. The pyserial flags are only set by the USB serial port and are not
// consulted by the generic methods here.
typedef struct _xo_stream_p_t {
    uint16_t name;
    size_t (*read)(xo_obj_t obj, void *buf, size_t size, int *errcode);
    size_t (*write)(xo_obj_t obj, const void *buf, size_t size, int *errcode);
    size_t (*ioctl)(xo_obj_t obj, unsigned request, uintptr_t arg, int *errcode);
    uint8_t is_text : 1;
    uint8_t pyserial_readinto_compatibility : 1;
    uint8_t pyserial_read_compatibility : 1;
    uint8_t pyserial_dont_return_none_compatibility : 1;
} xo_stream_p_t;

// What xo_get_stream_raise checks for.
#define XO_STREAM_OP_READ (1)
#define XO_STREAM_OP_WRITE (2)
#define XO_STREAM_OP_IOCTL (4)

// Flags of xo_stream_rw and xo_stream_write.
#define XO_STREAM_RW_READ (0)
#define XO_STREAM_RW_WRITE (2)
#define XO_STREAM_RW_ONCE (1)  // return after the first transfer that moved anything

// The stream record of [o]'s type, or null.
const xo_stream_p_t *xo_get_stream(xo_const_obj_t o);
// The stream record of [o], which must offer the operations [flags] (XO_STREAM_OP_...);
// raises OSError "stream operation not supported" otherwise.
const xo_stream_p_t *xo_get_stream_raise(xo_obj_t o, int flags);

// Moves up to [size] bytes between [obj] and [buf] (writing with XO_STREAM_RW_WRITE, else
// reading) until done, the end of the stream, or an error; returns the count moved and sets
// [*errcode] (0 when none, and also for EAGAIN once something was moved).
size_t xo_stream_rw(xo_obj_t obj, void *buf, size_t size, int *errcode, byte flags);
// xo_stream_rw as a value: the count as an int, None for EAGAIN with nothing moved;
// raises OSError for other errors. (With flags 0 it reads into [buf].)
xo_obj_t xo_stream_write(xo_obj_t obj, const void *buf, size_t len, byte flags);
// The sink of a printer that writes to the stream [self]: xo_stream_write, result dropped.
void xo_stream_write_adaptor(void *self, const char *buf, size_t len);
// Seeks [obj] by [offset] from [whence]; returns the new position, or (size_t)-1 with the
// error number in [*errcode].
size_t xo_stream_seek(xo_obj_t obj, xo_int_t offset, int whence, int *errcode);
// Flush and close requests; return None or raise OSError with the stream's error number.
xo_obj_t xo_stream_flush(xo_obj_t obj);
xo_obj_t xo_stream_close(xo_obj_t obj);
// The next line of the stream [self], or XO_OBJ_STOP_ITERATION when readline gives an empty
// result or None: the line iterator of every stream type.
xo_obj_t xo_stream_unbuffered_iter(xo_obj_t self);

// The generic methods: read([size]), readinto(buf[, nbytes]), readline([size]),
// readlines(), write(buf[, max_len]) and write(buf, off, max_len), seek(offset[, whence]),
// tell(), flush(), close() and __exit__(type, value, traceback).
extern const xo_obj_fun_builtin_var_t xo_stream_read_obj;
extern const xo_obj_fun_builtin_var_t xo_stream_readinto_obj;
extern const xo_obj_fun_builtin_var_t xo_stream_unbuffered_readline_obj;
extern const xo_obj_fun_builtin_fixed_t xo_stream_unbuffered_readlines_obj;
extern const xo_obj_fun_builtin_var_t xo_stream_write_obj;
extern const xo_obj_fun_builtin_var_t xo_stream_seek_obj;
extern const xo_obj_fun_builtin_fixed_t xo_stream_tell_obj;
extern const xo_obj_fun_builtin_fixed_t xo_stream_flush_obj;
extern const xo_obj_fun_builtin_fixed_t xo_stream_close_obj;
extern const xo_obj_fun_builtin_var_t xo_stream___exit___obj;
