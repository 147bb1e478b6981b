// Compressed message texts: the stored record, its decoder, and how code names a message.
//
// Every human-readable message lives in read-only memory as a `compressed_string` record:
// a length byte, then a canonical Huffman bit stream over single characters, frequent
// fragments ("words") and an escape that names an interned string by number. Code never
// holds message text; it holds an `xo_rom_error_text_t` handle and hands it to the printers
// ("%S", the cprintf family) or to exception constructors, which expand it on demand into a
// stack buffer of decompress_length() bytes.
//
// A message is named in source as XO_ERROR_TEXT("text"). At build time tools/gen_messages.py
// collects every such literal from the firmware sources (py/ extmod/ shared/ supervisor/
// shared-bindings/ shared-module/ ports/ lib/), encodes them all with one code and writes one
// record per distinct text into genhdr/compressed_messages.h. The macro hashes its literal at
// compile time and picks the record filed under that hash and length, so the literal itself
// never reaches the binary. A text the generator has not seen (for example one written only
// in a test) stops the compile with a static assertion rather than linking a wrong record.
// A message is at most 255 bytes of UTF-8, holds only code points below U+0100 and never the
// byte 0x01; the generator stops the build on any other text, naming its file and line.
#pragma once

#include <cstddef>
#include <cstdint>

// One stored message. Invariant: decoding `tail` yields exactly `data` bytes of UTF-8; the
// bit stream is read most significant bit first and padded with zero bits to a whole byte.
struct compressed_string {
    uint8_t data;    // length of the decoded text in bytes, without terminator
    uint8_t tail[];  // the Huffman bit stream
};

// Handle of a message text: what code passes around instead of the text.
typedef const compressed_string *xo_rom_error_text_t;

// Returns the size of the buffer that decompress() needs for [message]: its length byte + 1.
size_t decompress_length(xo_rom_error_text_t message);

// Expands [message] into [buffer], which must hold decompress_length([message]) bytes, and
// zero-terminates it. Never writes more than that many bytes and never allocates, so it
// works while the heap is exhausted or absent. Returns [buffer].
char *decompress(xo_rom_error_text_t message, char *buffer);

// Prints [message] on the console through sys.stdout with the "%S" directive, so that it is
// cooked and captured like program output. (Own file: it links only where it is used.)
void serial_write_compressed(xo_rom_error_text_t message);

// The four shared tables of one code. The build's own tables are private to translate.cpp;
// this record exists so that tests can run the decoder over hand-made tables.
//   lengths:   lengths[i] = number of codes i + 1 bits long, closed by one 0 entry
//   values:    the symbols in canonical order (by code length, then code value)
//   wlencount: wlencount[i] = number of words i + 2 bytes long (10 entries, lengths 2..11)
//   words:     all words concatenated, shortest first
//   max_word_index: W - 1 for W words (-1 when there are none)
struct decompress_tables_t {
    const uint8_t *lengths;
    const uint8_t *values;
    const uint8_t *wlencount;
    const uint8_t *words;
    int max_word_index;
};

// decompress() over the code described by [tables] instead of the build's own.
char *decompress_with_tables(const decompress_tables_t *tables, xo_rom_error_text_t message,
                             char *buffer);

// The key under which the generator files a text: 64-bit FNV-1a over its bytes. Both sides
// (this function and gen_messages.py) must hash the same bytes the same way.
template <size_t N>
consteval uint64_t xo_error_text_hash(const char (&text)[N]) {
    uint64_t hash = 0xcbf29ce484222325ull;
    for (size_t i = 0; i + 1 < N; i++) {
        hash ^= static_cast<uint8_t>(text[i]);
        hash *= 0x100000001b3ull;
    }
    return hash;
}

// The record of the text with [Hash] and byte length [Len]. genhdr/compressed_messages.h
// specialises this once per known text, with a member `record`; the primary template is
// left undefined so that an unknown text can be detected.
template <uint64_t Hash, size_t Len>
struct xo_error_text_record;

// True when the build holds a record for the text with [Hash] and byte length [Len].
template <uint64_t Hash, size_t Len>
concept xo_error_text_known = requires { xo_error_text_record<Hash, Len>::record; };

// The handle filed under [Hash] and [Len]; a compile error names the problem when the
// generator has not seen the text.
template <uint64_t Hash, size_t Len>
consteval xo_rom_error_text_t xo_error_text_lookup() {
    if constexpr (xo_error_text_known<Hash, Len>) {
        return xo_error_text_record<Hash, Len>::record;
    } else {
        static_assert(Hash != Hash,
                      "XO_ERROR_TEXT: no compressed record for this text. "
                      "tools/gen_messages.py collects texts only from sources under py/ "
                      "extmod/ shared/ supervisor/ shared-bindings/ shared-module/ ports/ "
                      "lib/; a text used nowhere else (e.g. only in a test) has no record. "
                      "Otherwise rebuild to regenerate.");
        return nullptr;
    }
}

// The key and byte length of "text", as the generator files it.
#define XO_ERROR_TEXT_KEY(text) xo_error_text_hash("" text), sizeof("" text) - 1

// The handle of the message "text", a constant expression (usable in ROM tables). The
// argument must be a string literal (adjacent literals concatenate); pasting it after ""
// makes anything else a syntax error.
#define XO_ERROR_TEXT(text) (xo_error_text_lookup<XO_ERROR_TEXT_KEY(text)>())

#include "compressed_messages.h"
