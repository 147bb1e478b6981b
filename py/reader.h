// Byte sources for the lexer and the precompiled-file loader: memory text and files.
#pragma once

#include "py/misc.h"
#include "py/qstr.h"

// End-of-input marker returned by readbyte.
#define XO_READER_EOF ((xo_uint_t)(-1))

// A byte source, passed by value. [readbyte] returns the next byte (0..255) or
// XO_READER_EOF; [close] releases the source and is called exactly once.
typedef struct _xo_reader_t {
    void *data;
    xo_uint_t (*readbyte)(void *data);
    void (*close)(void *data);
} xo_reader_t;

// Memory source state: bytes [cur, end) remain. free_len 0 means the caller keeps the
// text, all ones marks permanent data, any other value means close frees the text.
typedef struct _xo_reader_mem_t {
    size_t free_len;
    const uint8_t *beg;
    const uint8_t *cur;
    const uint8_t *end;
} xo_reader_mem_t;

// Fills [reader] with a source over buf[0..len) (see xo_reader_mem_t for [free_len]).
// Raises MemoryError.
void xo_reader_new_mem(xo_reader_t *reader, const uint8_t *buf, size_t len, size_t free_len);

// Fills [reader] with a buffered source over the file named [filename], opened with mode
// "rb" through the virtual filesystem (extmod/vfs_reader.cpp). A read error ends the input
// like the end of the file. Raises what open() raises (OSError...), MemoryError.
void xo_reader_new_file(xo_reader_t *reader, qstr filename);
