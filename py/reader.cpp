// Byte sources over memory; the file source is the virtual filesystem's (extmod/vfs_reader.cpp).
#include "py/reader.h"

#include "py/runtime.h"

// Serves a memory range byte by byte through a heap record that both callbacks share until close
// frees it.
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
    // Freed last, since the text's address is read from this record.
    m_free(r);
}

void xo_reader_new_mem(xo_reader_t *reader, const uint8_t *buf, size_t len, size_t free_len) {
    // Allocated before any field of the reader is set, so a raise leaves it unchanged and the text
    // unfreed.
    xo_reader_mem_t *r = (xo_reader_mem_t *)m_malloc(sizeof(xo_reader_mem_t));
    r->free_len = free_len;
    r->beg = buf;
    r->cur = buf;
    // With len 0, cur equals end and the first read returns XO_READER_EOF.
    r->end = buf + len;
    reader->data = r;
    reader->readbyte = mem_readbyte;
    reader->close = mem_close;
}
