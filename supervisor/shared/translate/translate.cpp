// Decoder of the compressed message texts: canonical Huffman over characters, words and
// the interned-string escape, expanded into a fixed-size buffer.
#include "supervisor/shared/translate/translate.h"

#include "compressed_message_tables.h"
#include "py/qstr.h"

namespace {

// Symbol value of the interned-string escape and the width of the number after it.
constexpr uint8_t escape_symbol = 1;
constexpr int qstr_bits = 11;

// Output that can never grow: bytes past `cap` are dropped, so a record that lies about
// its length still cannot write outside the caller's buffer.
struct fixed_text {
    char *buf;
    size_t len;
    size_t cap;
};

void add_byte(fixed_text *out, uint8_t b) {
    if (out->len < out->cap) {
        out->buf[out->len] = static_cast<char>(b);
    }
    out->len++;
}

// Appends code point [c] (below 0x100 here) in UTF-8.
void add_char(fixed_text *out, unsigned c) {
    if (c < 0x80) {
        add_byte(out, static_cast<uint8_t>(c));
    } else {
        add_byte(out, static_cast<uint8_t>(0xC0 | (c >> 6)));
        add_byte(out, static_cast<uint8_t>(0x80 | (c & 0x3F)));
    }
}

// Reads the record's bit stream most significant bit first.
struct bit_reader {
    const uint8_t *p;
    unsigned bit;  // next bit within *p, 7 down to 0
};

int read_bit(bit_reader *r) {
    int b = (*r->p >> r->bit) & 1;
    if (r->bit == 0) {
        r->bit = 7;
        r->p++;
    } else {
        r->bit--;
    }
    return b;
}

// Walks the canonical code one bit at a time: `limit` is one past the last code of the
// current length and `index` the number of symbols with codes up to that length.
uint8_t read_symbol(const decompress_tables_t *t, bit_reader *r) {
    int code = 0;
    int k = 0;
    int limit = t->lengths[0];
    int index = t->lengths[0];
    for (;;) {
        code = code * 2 + read_bit(r);
        k++;
        if (code < limit) {
            return t->values[index + code - limit];
        }
        limit = limit * 2 + t->lengths[k];
        index += t->lengths[k];
    }
}

// Expands one symbol value: a word's bytes are symbols themselves, anything outside the
// word range is a character.
void put_utf8(const decompress_tables_t *t, fixed_text *out, unsigned value) {
    int n = static_cast<int>(value) - 128;
    if (n < 0 || n > t->max_word_index) {
        add_char(out, value);
        return;
    }
    int length = 2;
    const uint8_t *p = t->words;
    while (n >= t->wlencount[length - 2]) {
        n -= t->wlencount[length - 2];
        p += t->wlencount[length - 2] * length;
        length++;
    }
    p += n * length;
    for (int i = 0; i < length; i++) {
        put_utf8(t, out, p[i]);
    }
}

// The escape names a string of the static pool, whose numbers are fixed at build time. It
// is read from the pool directly, not through the interpreter's chain of pools, so that
// messages expand before any interpreter exists.
void put_qstr(fixed_text *out, bit_reader *r) {
    unsigned q = 0;
    for (int i = 0; i < qstr_bits; i++) {
        q = q * 2 + read_bit(r);
    }
    const char *text = xo_qstr_const_pool_static.qstrs[q];
    size_t len = xo_qstr_const_pool_static.lengths[q];
    for (size_t i = 0; i < len; i++) {
        add_byte(out, static_cast<uint8_t>(text[i]));
    }
}

const decompress_tables_t build_tables = {lengths, values, wlencount, words, max_word_index};

}  // namespace

size_t decompress_length(xo_rom_error_text_t message) {
    return message->data + 1u;
}

char *decompress_with_tables(const decompress_tables_t *tables, xo_rom_error_text_t message,
                             char *buffer) {
    size_t length = message->data;
    fixed_text out = {buffer, 0, length};
    bit_reader r = {message->tail, 7};
    while (out.len < length) {
        uint8_t symbol = read_symbol(tables, &r);
        if (symbol == escape_symbol) {
            put_qstr(&out, &r);
        } else {
            put_utf8(tables, &out, symbol);
        }
    }
    buffer[length] = '\0';
    return buffer;
}

char *decompress(xo_rom_error_text_t message, char *buffer) {
    return decompress_with_tables(&build_tables, message, buffer);
}
