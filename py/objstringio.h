// The in-memory streams io.StringIO and io.BytesIO: a growable buffer with a position,
// reading and writing through three stream protocol functions.
#pragma once

#include "py/obj.h"
#include "py/stream.h"

// An in-memory stream. [vstr] is null once the stream is closed. [pos] is a byte position
// and may lie beyond the end (a write there fills the gap with zero bytes). While [ref_obj]
// is set the buffer borrows that string's data (a fixed buffer) and is copied before the
// first write.
typedef struct _xo_obj_stringio_t {
    xo_obj_base_t base;
    vstr_t *vstr;
    size_t pos;
    xo_obj_t ref_obj;
} xo_obj_stringio_t;

extern const xo_obj_type_t xo_type_stringio;
extern const xo_obj_type_t xo_type_bytesio;

// The requests of stringio_ioctl: the stream control requests.
enum {
    XO_STRINGIO_FLUSH = XO_STREAM_FLUSH,
    XO_STRINGIO_SEEK = XO_STREAM_SEEK,
    XO_STRINGIO_CLOSE = XO_STREAM_CLOSE,
};

// The argument of a seek request (see xo_stream_seek_t).
typedef xo_stream_seek_t xo_stringio_seek_t;

// Copies up to [size] bytes from the position of [o] into [buf]; returns the count and
// advances. Raises ValueError "I/O operation on closed file" when closed.
size_t stringio_read(xo_obj_t o, void *buf, size_t size, int *errcode);
// Writes [size] bytes at the position of [o]; returns [size], or (size_t)-1 with
// [*errcode] 27 when the end would pass the largest position. Raises ValueError when closed.
size_t stringio_write(xo_obj_t o, const void *buf, size_t size, int *errcode);
// Flush, close, or seek with [arg] pointing to a xo_stringio_seek_t; returns 0, or
// (size_t)-1 with [*errcode] 22 for an unrepresentable position or an unknown request.
// Raises ValueError on a closed stream for every request but close and flush.
size_t stringio_ioctl(xo_obj_t o, unsigned request, uintptr_t arg, int *errcode);
