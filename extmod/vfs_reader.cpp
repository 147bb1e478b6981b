// The lexer's file source: a small buffer refilled from a file opened through the virtual
// filesystem.
#include "py/reader.h"

#include "extmod/vfs.h"
#include "py/runtime.h"
#include "py/stream.h"

// Bytes read ahead when the stream states no preferred size (FAT files state none).
#define READER_DEFAULT_BUF_SIZE (25)

// The open file and its read-ahead: buf[pos..len) is still unread.
typedef struct _vfs_reader_t {
    xo_obj_t file;
    const xo_stream_p_t *stream;
    uint8_t pos;
    uint8_t len;
    uint8_t size;
    uint8_t buf[];
} vfs_reader_t;

static xo_uint_t vfs_reader_readbyte(void *data) {
    vfs_reader_t *r = (vfs_reader_t *)data;
    if (r->pos >= r->len) {
        int err = 0;
        size_t n = r->stream->read(r->file, r->buf, r->size, &err);
        if (n == XO_STREAM_ERROR || n == 0) {
            r->pos = r->len = 0;
            return XO_READER_EOF;
        }
        r->len = (uint8_t)n;
        r->pos = 0;
    }
    return r->buf[r->pos++];
}

static void vfs_reader_close(void *data) {
    vfs_reader_t *r = (vfs_reader_t *)data;
    int err = 0;
    r->stream->ioctl(r->file, XO_STREAM_CLOSE, 0, &err);
    m_free(r);
}

void xo_reader_new_file(xo_reader_t *reader, qstr filename) {
    // Allocated before the file is opened, so that a MemoryError cannot strand an open file.
    vfs_reader_t *r = (vfs_reader_t *)m_malloc(sizeof(vfs_reader_t) + READER_DEFAULT_BUF_SIZE);
    xo_obj_t args[2] = {XO_OBJ_NEW_QSTR(filename), XO_OBJ_NEW_QSTR(XO_QSTR_rb)};
    r->file = xo_vfs_open(2, args, nullptr);
    r->stream = xo_get_stream_raise(r->file, XO_STREAM_OP_READ | XO_STREAM_OP_IOCTL);
    r->size = READER_DEFAULT_BUF_SIZE;
    r->pos = r->len = 0;
    reader->data = r;
    reader->readbyte = vfs_reader_readbyte;
    reader->close = vfs_reader_close;
}
