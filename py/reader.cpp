// Byte sources: a memory buffer and a buffered host file.
#include "py/reader.h"

#include <cstdio>

#include "py/runtime.h"
#include "py/xoerrno.h"

static xo_uint_t mem_readbyte(void *data) {
    xo_reader_mem_t *r = (xo_reader_mem_t *)data;
    if (r->cur < r->end) {
        return *r->cur++;
    }
    return XO_READER_EOF;
}

static void mem_close(void *data) {
    xo_reader_mem_t *r = (xo_reader_mem_t *)data;
    if (r->free_len != 0 && r->free_len != (size_t)-1) {
        m_free((void *)r->beg);
    }
    m_free(r);
}

void xo_reader_new_mem(xo_reader_t *reader, const uint8_t *buf, size_t len, size_t free_len) {
    xo_reader_mem_t *r = (xo_reader_mem_t *)m_malloc(sizeof(xo_reader_mem_t));
    r->free_len = free_len;
    r->beg = buf;
    r->cur = buf;
    r->end = buf + len;
    reader->data = r;
    reader->readbyte = mem_readbyte;
    reader->close = mem_close;
}

// File source: the stream, then a small buffer refilled as it is used up. buflen < bufsize
// after a read means the stream has nothing more.
typedef struct _xo_reader_file_t {
    FILE *file;
    uint8_t bufpos;
    uint8_t buflen;
    uint8_t bufsize;
    uint8_t buf[];
} xo_reader_file_t;

// Sized so that the record and its buffer fill two 16-byte heap blocks.
#define FILE_READER_BUF_SIZE (32 - sizeof(xo_reader_file_t))

static xo_uint_t file_readbyte(void *data) {
    xo_reader_file_t *r = (xo_reader_file_t *)data;
    if (r->bufpos >= r->buflen) {
        if (r->buflen < r->bufsize) {
            return XO_READER_EOF;
        }
        size_t n = fread(r->buf, 1, r->bufsize, r->file);
        if (n == 0) {
            r->buflen = 0;
            return XO_READER_EOF;
        }
        r->buflen = (uint8_t)n;
        r->bufpos = 0;
    }
    return r->buf[r->bufpos++];
}

static void file_close(void *data) {
    xo_reader_file_t *r = (xo_reader_file_t *)data;
    fclose(r->file);
    m_free(r);
}

void xo_reader_new_file(xo_reader_t *reader, qstr filename) {
    size_t bufsize = FILE_READER_BUF_SIZE;
    // Allocate before opening, so that a MemoryError cannot leak an open stream.
    xo_reader_file_t *r = (xo_reader_file_t *)m_malloc(sizeof(xo_reader_file_t) + bufsize);
    FILE *f = fopen(qstr_str(filename), "rb");
    if (f == nullptr) {
        m_free(r);
        xo_raise_OSError(XO_ENOENT);
    }
    r->file = f;
    r->bufsize = (uint8_t)bufsize;
    size_t n = fread(r->buf, 1, bufsize, f);
    if (ferror(f)) {
        fclose(f);
        m_free(r);
        xo_raise_OSError(XO_EIO);
    }
    r->buflen = (uint8_t)n;
    r->bufpos = 0;
    reader->data = r;
    reader->readbyte = file_readbyte;
    reader->close = file_close;
}
