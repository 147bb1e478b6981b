// Byte-level encodings of compiled code: variable-length numbers, jump offsets, prelude
// fields and the line-number table.
#include "py/bc.h"

// Writes 7 bits per byte, highest group first, with bit 7 set on all but the last byte: 300
// becomes 0x82 0x2C. A null [buf] only measures the length.
size_t xo_encode_uint(byte *buf, uint32_t val) {
    byte groups[XO_ENCODE_UINT_MAX_BYTES];
    size_t n = 0;
    // The body runs at least once, so zero still takes one byte.
    do {
        groups[n++] = val & 0x7F;
        val >>= 7;
    } while (val != 0);
    if (buf != nullptr) {
        for (size_t i = 0; i < n; ++i) {
            buf[i] = groups[n - 1 - i] | (i + 1 < n ? 0x80 : 0);
        }
    }
    return n;
}

// Moves *ptr past the number; the bytes must contain one with bit 7 clear to end it.
uint32_t xo_decode_uint(const byte **ptr) {
    uint32_t val = 0;
    byte b;
    do {
        b = *(*ptr)++;
        val = (val << 7) | (b & 0x7F);
    } while (b & 0x80);
    return val;
}

// Advances only its own copy of the pointer, so the caller's position stays.
uint32_t xo_decode_uint_value(const byte *ptr) {
    return xo_decode_uint(&ptr);
}

const byte *xo_decode_uint_skip(const byte *ptr) {
    // The increment is part of the test, so the final byte is stepped over too.
    while (*ptr++ & 0x80) {
    }
    return ptr;
}

size_t xo_encode_sint(byte *buf, int32_t val) {
    byte groups[XO_ENCODE_UINT_MAX_BYTES];
    size_t n = 0;
    // Take groups from the low end until what remains is pure sign and the last group's
    // bit 6 already carries that sign.
    for (;;) {
        byte g = val & 0x7F;
        groups[n++] = g;
        // The shift must keep the sign, so that a negative value settles at -1. For example, -64
        // fits in 0x40, while 64 needs 0x80 0x40 because bit 6 alone would read as a minus sign.
        val >>= 7;
        if ((val == 0 && !(g & 0x40)) || (val == -1 && (g & 0x40))) {
            break;
        }
    }
    if (buf != nullptr) {
        for (size_t i = 0; i < n; ++i) {
            buf[i] = groups[n - 1 - i] | (i + 1 < n ? 0x80 : 0);
        }
    }
    return n;
}

int32_t xo_decode_sint(const byte **ptr) {
    byte b = **ptr;
    // The first byte is only peeked at here, to seed the upper bits with the sign; the loop reads
    // it again. 0xFF 0x3F thus gives -65.
    uint32_t val = (b & 0x40) ? 0xFFFFFFFFu : 0;
    do {
        b = *(*ptr)++;
        val = (val << 7) | (b & 0x7F);
    } while (b & 0x80);
    return (int32_t)val;
}

// Answers 2 even for an offset too large for two bytes; xo_bc_encode_jump_offset reports that by
// returning false.
size_t xo_bc_jump_offset_len(int32_t off, bool is_signed) {
    if (is_signed) {
        return (off >= XO_BC_SLABEL_MIN_1 && off <= XO_BC_SLABEL_MAX_1) ? 1 : 2;
    }
    return (off >= 0 && off <= XO_BC_ULABEL_MAX_1) ? 1 : 2;
}

// The bytes are written even when the result is false, so the caller must check it.
bool xo_bc_encode_jump_offset(byte *buf, int32_t off, bool is_signed, size_t len) {
    int32_t biased = off;
    if (is_signed) {
        // The bias makes signed offsets non-negative: -100 in two bytes becomes 16284, stored as
        // 0x9C 0x7F.
        biased += len == 1 ? 0x40 : 0x4000;
    }
    if (len == 1) {
        buf[0] = biased & 0x7F;
        return biased >= 0 && biased <= 0x7F;
    }
    // The low bits come first here, unlike in xo_encode_uint. Small offsets may use this form too:
    // an unsigned 5 becomes 0x85 0x00.
    buf[0] = 0x80 | (biased & 0x7F);
    buf[1] = (biased >> 7) & 0xFF;
    return biased >= 0 && biased <= XO_BC_LABEL_MAX_2;
}

int32_t xo_bc_decode_jump_offset(const byte **ptr, bool is_signed) {
    byte b0 = *(*ptr)++;
    if (!(b0 & 0x80)) {
        return is_signed ? (int32_t)b0 - 0x40 : (int32_t)b0;
    }
    int32_t val = (b0 & 0x7F) | ((int32_t)*(*ptr)++ << 7);
    return is_signed ? val - 0x4000 : val;
}

// Packs six counts into interleaved bit fields, low bits first. n_state is stored less one, so it
// must be at least 1.
size_t xo_bc_encode_signature(byte *buf, const xo_bc_signature_t *sig) {
    uint32_t S = sig->n_state - 1, E = sig->n_exc_stack, F = sig->scope_flags;
    uint32_t A = sig->n_pos_args, K = sig->n_kwonly_args, D = sig->n_def_pos_args;
    size_t n = 0;
    byte z = ((S & 0xF) << 3) | ((E & 1) << 2) | (A & 3);
    S >>= 4;
    E >>= 1;
    A >>= 2;
    // Each byte is held back in z until it is known whether another follows. With n_state 20, one
    // positional argument and the rest zero, the result is 0x99 0x10.
    while (S | E | F | A | K | D) {
        if (buf != nullptr) {
            buf[n] = z | 0x80;
        }
        ++n;
        z = ((F & 1) << 6) | ((S & 3) << 4) | ((K & 1) << 3) | ((A & 1) << 2)
            | ((E & 1) << 1) | (D & 1);
        S >>= 2;
        E >>= 1;
        F >>= 1;
        A >>= 1;
        K >>= 1;
        D >>= 1;
    }
    if (buf != nullptr) {
        buf[n] = z;
    }
    return n + 1;
}

void xo_bc_decode_signature(const byte **ptr, xo_bc_signature_t *sig) {
    byte z = *(*ptr)++;
    uint32_t S = (z >> 3) & 0xF, E = (z >> 2) & 1, F = 0, A = z & 3, K = 0, D = 0;
    // The first byte already supplied 4 bits of S, 1 of E and 2 of A, so their later bits start
    // there; F, K and D start at bit 0.
    unsigned s_shift = 4, shift = 1, a_shift = 2;
    while (z & 0x80) {
        z = *(*ptr)++;
        F |= ((z >> 6) & 1u) << (shift - 1);
        S |= ((z >> 4) & 3u) << s_shift;
        K |= ((z >> 3) & 1u) << (shift - 1);
        A |= ((z >> 2) & 1u) << a_shift;
        E |= ((z >> 1) & 1u) << shift;
        D |= (z & 1u) << (shift - 1);
        s_shift += 2;
        shift += 1;
        a_shift += 1;
    }
    sig->n_state = S + 1;
    sig->n_exc_stack = E;
    sig->scope_flags = F;
    sig->n_pos_args = A;
    sig->n_kwonly_args = K;
    sig->n_def_pos_args = D;
}

size_t xo_bc_encode_size(byte *buf, uint32_t n_info, uint32_t n_cell) {
    size_t n = 0;
    for (;;) {
        // Each byte carries 6 bits of n_info and 1 of n_cell, low bits first: 70 and 1 give 0x8D
        // 0x02.
        byte z = ((n_info & 0x3F) << 1) | (n_cell & 1);
        n_info >>= 6;
        n_cell >>= 1;
        bool more = (n_info | n_cell) != 0;
        if (buf != nullptr) {
            buf[n] = z | (more ? 0x80 : 0);
        }
        ++n;
        if (!more) {
            return n;
        }
    }
}

void xo_bc_decode_size(const byte **ptr, uint32_t *n_info, uint32_t *n_cell) {
    uint32_t I = 0, C = 0;
    unsigned n = 0;
    byte z;
    do {
        z = *(*ptr)++;
        I |= ((z >> 1) & 0x3Fu) << (6 * n);
        C |= (z & 1u) << n;
        ++n;
    } while (z & 0x80);
    *n_info = I;
    *n_cell = C;
}

void xo_bc_decode_prelude(const byte *fun_data, xo_bc_prelude_t *prelude) {
    const byte *ip = fun_data;
    xo_bc_decode_signature(&ip, &prelude->sig);
    xo_bc_decode_size(&ip, &prelude->n_info, &prelude->n_cell);
    // n_info counts from here, before the name, so this position is kept for finding the end of
    // the line table.
    const byte *info = ip;
    prelude->name_idx = xo_decode_uint(&ip);
    prelude->arg_names = ip;
    // Argument names vary in length, so they must be stepped over one by one to reach the line
    // table.
    for (uint32_t i = 0; i < prelude->sig.n_pos_args + prelude->sig.n_kwonly_args; ++i) {
        ip = xo_decode_uint_skip(ip);
    }
    prelude->line_info = ip;
    prelude->line_info_top = info + prelude->n_info;
    prelude->cells = prelude->line_info_top;
    prelude->opcodes = prelude->cells + prelude->n_cell;
}

// Emits one entry and lowers both counts by what it covered; the caller repeats until both are
// zero. 40 bytes and 10 lines give 0x1F, then 0x89 0x0A.
size_t xo_bc_encode_line_entry(byte *buf, uint32_t *bytes_to_skip, uint32_t *lines_to_skip) {
    uint32_t b = *bytes_to_skip, l = *lines_to_skip;
    if (l <= 6 || b > 0xF) {
        // 0LLBBBBB; no lines are added until all the bytes are skipped.
        uint32_t bb = b < 0x1F ? b : 0x1F;
        uint32_t ll = bb < b ? 0 : (l < 3 ? l : 3);
        if (buf != nullptr) {
            buf[0] = bb | (ll << 5);
        }
        *bytes_to_skip -= bb;
        *lines_to_skip -= ll;
        return 1;
    }
    // 1LLLBBBB LLLLLLLL
    uint32_t ll = l < 0x7FF ? l : 0x7FF;
    // In this branch b is at most 0xF and ll >> 8 at most 7, so neither spills into other bits.
    if (buf != nullptr) {
        buf[0] = 0x80 | ((ll >> 8) << 4) | b;
        buf[1] = ll & 0xFF;
    }
    *bytes_to_skip = 0;
    *lines_to_skip -= ll;
    return 2;
}

uint32_t xo_bytecode_get_source_line(const byte *line_info, const byte *line_info_top,
                                     size_t bc_offset) {
    uint32_t line = 1;
    while (line_info < line_info_top) {
        uint32_t b, l;
        if ((line_info[0] & 0x80) == 0) {
            b = line_info[0] & 0x1F;
            l = line_info[0] >> 5;
            line_info += 1;
        } else {
            b = line_info[0] & 0xF;
            l = ((uint32_t)(line_info[0] & 0x70) << 4) | line_info[1];
            line_info += 2;
        }
        if (bc_offset < b) {
            break;
        }
        bc_offset -= b;
        line += l;
    }
    return line;
}
