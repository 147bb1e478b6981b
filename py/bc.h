// Byte-level encodings of compiled code: variable-length numbers, jump offsets, the prelude
// (signature and size fields) and the line-number table.
#pragma once

#include <cstddef>
#include <cstdint>

typedef uint8_t byte;

// Longest uint or sint encoding of a 32-bit value, in bytes.
#define XO_ENCODE_UINT_MAX_BYTES 5

// Writes [val] as an unsigned variable-length number (big-endian 7-bit groups, bit 7 set on
// every byte but the last) into [buf] when [buf] is not null. Returns the encoded length.
size_t xo_encode_uint(byte *buf, uint32_t val);

// Reads an unsigned variable-length number at [*ptr] and advances [*ptr] past it.
uint32_t xo_decode_uint(const byte **ptr);

// Returns the unsigned variable-length number at [ptr].
uint32_t xo_decode_uint_value(const byte *ptr);

// Returns the address just past the unsigned variable-length number at [ptr].
const byte *xo_decode_uint_skip(const byte *ptr);

// Writes [val] as a signed variable-length number (sign taken from bit 6 of the first group,
// fewest groups) into [buf] when not null. Returns the encoded length.
size_t xo_encode_sint(byte *buf, int32_t val);

// Reads a signed variable-length number at [*ptr] and advances [*ptr] past it.
int32_t xo_decode_sint(const byte **ptr);

// Jump offsets. A one-byte offset has bit 7 clear; a two-byte one is (b0 & 0x7F) | b1 << 7.
// Unsigned offsets range 0..0x7FFF; signed ones are biased by 0x40 (one byte) or 0x4000.
#define XO_BC_ULABEL_MAX_1 127
#define XO_BC_SLABEL_MIN_1 (-64)
#define XO_BC_SLABEL_MAX_1 63
#define XO_BC_LABEL_MAX_2 0x7FFF

// Returns the number of bytes (1 or 2) the jump offset [off] takes, [is_signed] choosing the
// signed or unsigned form.
size_t xo_bc_jump_offset_len(int32_t off, bool is_signed);

// Writes jump offset [off] in [len] bytes (as chosen by xo_bc_jump_offset_len, or forced to
// 2). Returns false when the value does not fit [len] bytes (the bytes are written anyway).
bool xo_bc_encode_jump_offset(byte *buf, int32_t off, bool is_signed, size_t len);

// Reads a jump offset at [*ptr] and advances [*ptr] past it.
int32_t xo_bc_decode_jump_offset(const byte **ptr, bool is_signed);

// The six numbers of a function's signature.
struct xo_bc_signature_t {
    uint32_t n_state;        // state slots (locals plus maximum stack depth), at least 1
    uint32_t n_exc_stack;    // exception-stack entries
    uint32_t scope_flags;    // 5 bits: generator, **kwargs, *args, kw-only defaults, async
    uint32_t n_pos_args;     // positional parameters, closed-over cells included
    uint32_t n_kwonly_args;  // keyword-only parameters
    uint32_t n_def_pos_args; // positional parameters that have defaults
};

// Writes the signature [sig] into [buf] when not null. Returns its encoded length.
size_t xo_bc_encode_signature(byte *buf, const xo_bc_signature_t *sig);

// Reads a signature at [*ptr] into [sig] and advances [*ptr] past it.
void xo_bc_decode_signature(const byte **ptr, xo_bc_signature_t *sig);

// Writes the size field (source-info bytes [n_info], closure cells [n_cell]) into [buf]
// when not null. Returns its encoded length.
size_t xo_bc_encode_size(byte *buf, uint32_t n_info, uint32_t n_cell);

// Reads a size field at [*ptr] into [n_info] and [n_cell], advancing [*ptr] past it.
void xo_bc_decode_size(const byte **ptr, uint32_t *n_info, uint32_t *n_cell);

// Everything a reader of compiled code needs from its prelude.
struct xo_bc_prelude_t {
    xo_bc_signature_t sig;
    uint32_t n_info, n_cell;
    uint32_t name_idx;        // qstr-table index of the function's name
    const byte *arg_names;    // qstr-table indices of the parameter names, one uint each
    const byte *line_info;    // line-number table
    const byte *line_info_top;
    const byte *cells;        // n_cell local numbers
    const byte *opcodes;      // first instruction
};

// Decodes the prelude of the compiled function at [fun_data] into [prelude].
void xo_bc_decode_prelude(const byte *fun_data, xo_bc_prelude_t *prelude);

// Writes one line-table entry that consumes as much as one entry may of [*bytes_to_skip]
// bytecode bytes and [*lines_to_skip] lines, lowering both. Returns the entry's length
// (1 or 2); [buf] may be null to measure. Call until both remainders are 0.
size_t xo_bc_encode_line_entry(byte *buf, uint32_t *bytes_to_skip, uint32_t *lines_to_skip);

// Returns the source line of bytecode offset [bc_offset] by walking the line-number table
// from [line_info] up to [line_info_top]; line 1 when the table is empty.
uint32_t xo_bytecode_get_source_line(const byte *line_info, const byte *line_info_top,
                                     size_t bc_offset);
