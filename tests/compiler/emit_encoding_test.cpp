// The byte encodings of compiled code at their boundaries: variable-length numbers, jump
// offsets, the signature and size fields, and the line-number table.
#include <gtest/gtest.h>

#include <vector>

#include "py/bc.h"
#include "py/bc0.h"

using Bytes = std::vector<int>;

// Widens each byte to int so a buffer compares directly with the int lists in the tables. n is the
// length the encoder returned, so the uninitialized tail of the buffer is not read.
static Bytes to_bytes(const byte *p, size_t n) {
    return Bytes(p, p + n);
}

// Numbers are split into groups of 7 bits, most significant group first, with 0x80 set on every
// byte but the last. 300 is 2 * 128 + 44, hence 0x82 0x2C. A full 32-bit value needs five bytes,
// the first carrying only its top 4 bits.
TEST(EmitEncoding, UnsignedNumbers) {
    const struct {
        uint32_t v;
        Bytes enc;
    } cases[] = {
        {0, {0x00}},
        {1, {0x01}},
        {127, {0x7F}},
        {128, {0x81, 0x00}},
        {300, {0x82, 0x2C}},
        {16383, {0xFF, 0x7F}},
        {16384, {0x81, 0x80, 0x00}},
        {0xFFFF, {0x83, 0xFF, 0x7F}},
        {0x1FFFFF, {0xFF, 0xFF, 0x7F}},
        {0x200000, {0x81, 0x80, 0x80, 0x00}},
        {0xFFFFFFFF, {0x8F, 0xFF, 0xFF, 0xFF, 0x7F}},
    };
    for (const auto &c : cases) {
        byte buf[8];
        size_t n = xo_encode_uint(buf, c.v);
        EXPECT_EQ(to_bytes(buf, n), c.enc) << c.v;
        // A null buffer makes the encoder only count. The count must equal the written length, or
        // a buffer sized by a counting call would not fit.
        EXPECT_EQ(xo_encode_uint(nullptr, c.v), n);
        // The three readers must agree: one returns the value and advances the pointer, one only
        // returns the value, one only finds the end.
        const byte *p = buf;
        EXPECT_EQ(xo_decode_uint(&p), c.v);
        EXPECT_EQ(p, buf + n);
        EXPECT_EQ(xo_decode_uint_value(buf), c.v);
        EXPECT_EQ(xo_decode_uint_skip(buf), buf + n);
    }
}

// Same 7-bit groups, but bit 0x40 of the first byte is the sign, so one byte holds -64 to 63. 64
// would fit in 7 bits yet read back as negative, so it gets a leading 0x80. -100 is -1 * 128 + 28,
// giving 0xFF 0x1C.
TEST(EmitEncoding, SignedNumbers) {
    const struct {
        int32_t v;
        Bytes enc;
    } cases[] = {
        {0, {0x00}},
        {63, {0x3F}},
        {64, {0x80, 0x40}},
        {100, {0x80, 0x64}},
        {-1, {0x7F}},
        {-64, {0x40}},
        {-65, {0xFF, 0x3F}},
        {-100, {0xFF, 0x1C}},
        {8191, {0xBF, 0x7F}},
        {8192, {0x80, 0xC0, 0x00}},
        {-8192, {0xC0, 0x00}},
        {-8193, {0xFF, 0xBF, 0x7F}},
        {-17, {0x6F}},
        {48, {0x30}},
        {1073741823, {0x83, 0xFF, 0xFF, 0xFF, 0x7F}},
        {-1073741824, {0xFC, 0x80, 0x80, 0x80, 0x00}},
        {INT32_MIN, {0xF8, 0x80, 0x80, 0x80, 0x00}},
        {INT32_MAX, {0x87, 0xFF, 0xFF, 0xFF, 0x7F}},
    };
    for (const auto &c : cases) {
        byte buf[8];
        size_t n = xo_encode_sint(buf, c.v);
        EXPECT_EQ(to_bytes(buf, n), c.enc) << c.v;
        EXPECT_EQ(xo_encode_sint(nullptr, c.v), n);
        const byte *p = buf;
        EXPECT_EQ(xo_decode_sint(&p), c.v);
        EXPECT_EQ(p, buf + n);
    }
}

// Unlike the numbers above, the low 7 bits come first; 0x80 there announces a second byte with 8
// higher bits. Signed offsets are stored with a bias, 0x40 in the short form and 0x4000 in the
// long one: -65 becomes 0x3FBF, written as 0xBF 0x7F.
TEST(EmitEncoding, JumpOffsets) {
    const struct {
        int32_t off;
        bool is_signed;
        Bytes enc;
    } cases[] = {
        {-64, true, {0x00}},
        {0, true, {0x40}},
        {63, true, {0x7F}},
        {-65, true, {0xBF, 0x7F}},
        {64, true, {0xC0, 0x80}},
        {-0x4000, true, {0x80, 0x00}},
        {0x3FFF, true, {0xFF, 0xFF}},
        {0, false, {0x00}},
        {127, false, {0x7F}},
        {128, false, {0x80, 0x01}},
        {0x7FFF, false, {0xFF, 0xFF}},
    };
    for (const auto &c : cases) {
        byte buf[2];
        size_t len = xo_bc_jump_offset_len(c.off, c.is_signed);
        // Stops the test on a wrong length, before that length is used to write into the two-byte
        // buffer.
        ASSERT_EQ(len, c.enc.size()) << c.off;
        EXPECT_TRUE(xo_bc_encode_jump_offset(buf, c.off, c.is_signed, len));
        EXPECT_EQ(to_bytes(buf, len), c.enc) << c.off;
        const byte *p = buf;
        EXPECT_EQ(xo_bc_decode_jump_offset(&p, c.is_signed), c.off);
        EXPECT_EQ(p, buf + len);
    }
    byte buf[2];
    // One step past each end of the two-byte ranges, 0 to 0x7FFF and -0x4000 to 0x3FFF: the
    // encoder must report failure, not wrap the offset.
    EXPECT_FALSE(xo_bc_encode_jump_offset(buf, 0x8000, false, 2));
    EXPECT_FALSE(xo_bc_encode_jump_offset(buf, 0x4000, true, 2));
    EXPECT_FALSE(xo_bc_encode_jump_offset(buf, -0x4001, true, 2));
}

// The first byte packs n_state - 1 (4 bits), n_exc_stack (1) and n_pos_args (2) below the
// continuation bit. Each further byte adds higher bits of every field, low bits first: one for
// flags, two for state, one each for the rest. In the last case flags 0x06 has bit 0 clear, so
// 0x40 appears only in the third and fourth bytes.
TEST(EmitEncoding, Signature) {
    const struct {
        xo_bc_signature_t sig;
        Bytes enc;
    } cases[] = {
        // def f(): pass -- one state slot, nothing else
        {{1, 0, 0, 0, 0, 0}, {0x00}},
        // 16 slots, one exception entry, three positional parameters
        {{16, 1, 0, 3, 0, 0}, {0x7F}},
        // 17 slots need a second byte for S bit 4
        {{17, 0, 0, 0, 0, 0}, {0x80, 0x10}},
        // flags *args|**kwargs (0x06), 1 kw-only, 1 default
        {{2, 0, 0x06, 1, 1, 1}, {0x89, 0x89, 0xC0, 0x40}},
    };
    for (const auto &c : cases) {
        byte buf[16];
        size_t n = xo_bc_encode_signature(buf, &c.sig);
        EXPECT_EQ(to_bytes(buf, n), c.enc);
        const byte *p = buf;
        xo_bc_signature_t d;
        xo_bc_decode_signature(&p, &d);
        EXPECT_EQ(p, buf + n);
        EXPECT_EQ(d.n_state, c.sig.n_state);
        EXPECT_EQ(d.n_exc_stack, c.sig.n_exc_stack);
        EXPECT_EQ(d.scope_flags, c.sig.scope_flags);
        EXPECT_EQ(d.n_pos_args, c.sig.n_pos_args);
        EXPECT_EQ(d.n_kwonly_args, c.sig.n_kwonly_args);
        EXPECT_EQ(d.n_def_pos_args, c.sig.n_def_pos_args);
    }
    // Round trip over mixed widths, up to the 16-bit frame size.
    const uint32_t vals[] = {0, 1, 2, 3, 4, 7, 31, 255, 256, 65535};
    for (uint32_t s : vals) {
        for (uint32_t a : vals) {
            // The state size is s + 1 because it is stored less one, so zero has no encoding.
            // Fields vary independently and need not describe a real function: s = 1, a = 0 gives
            // one default with no positional parameters.
            xo_bc_signature_t sig = {s + 1, a & 7, a & 0x1F, a, s & 0xFF, (a + s) & 0x3F};
            byte buf[32];
            size_t n = xo_bc_encode_signature(buf, &sig);
            const byte *p = buf;
            xo_bc_signature_t d;
            xo_bc_decode_signature(&p, &d);
            ASSERT_EQ(p, buf + n);
            EXPECT_EQ(d.n_state, sig.n_state);
            EXPECT_EQ(d.n_exc_stack, sig.n_exc_stack);
            EXPECT_EQ(d.scope_flags, sig.scope_flags);
            EXPECT_EQ(d.n_pos_args, sig.n_pos_args);
            EXPECT_EQ(d.n_kwonly_args, sig.n_kwonly_args);
            EXPECT_EQ(d.n_def_pos_args, sig.n_def_pos_args);
        }
    }
}

// Each byte holds 6 bits of n_info above 1 bit of n_cell, low bits first. Two cells therefore
// already need a second byte (0x80 0x01), and so does n_info 64 (0x80 0x02).
TEST(EmitEncoding, SizeField) {
    const struct {
        uint32_t n_info, n_cell;
        Bytes enc;
    } cases[] = {
        {0, 0, {0x00}},
        {1, 0, {0x02}},
        {63, 1, {0x7F}},
        {64, 0, {0x80, 0x02}},
        {0, 2, {0x80, 0x01}},
        {4095, 3, {0xFF, 0x7F}},
        {4096, 0, {0x80, 0x80, 0x02}},
    };
    for (const auto &c : cases) {
        byte buf[8];
        size_t n = xo_bc_encode_size(buf, c.n_info, c.n_cell);
        EXPECT_EQ(to_bytes(buf, n), c.enc) << c.n_info << "," << c.n_cell;
        const byte *p = buf;
        uint32_t i, k;
        xo_bc_decode_size(&p, &i, &k);
        EXPECT_EQ(p, buf + n);
        EXPECT_EQ(i, c.n_info);
        EXPECT_EQ(k, c.n_cell);
    }
}

// A one-byte entry holds 2 bits of lines above 5 bits of bytes. The two-byte form sets 0x80 and
// holds 11 bits of lines, the high three in the first byte, and 4 bits of bytes.
TEST(EmitEncoding, LineTableEntries) {
    // (bytes to skip, lines to skip) -> the entries written.
    const struct {
        uint32_t b, l;
        Bytes enc;
    } cases[] = {
        {0, 1, {0x20}},
        {31, 3, {0x7F}},
        {5, 6, {0x65, 0x60}},               // l <= 6: one-byte entries, 3 lines each
        {3, 7, {0x83, 0x07}},               // l > 6, b <= 15: two-byte form
        {15, 2047, {0xFF, 0xFF}},
        {0, 2048, {0xF0, 0xFF, 0x20}},
        {40, 2, {0x1F, 0x49}},              // bytes are skipped before lines are added
        {16, 100, {0x70, 0x80, 0x61}},      // b > 15: one-byte form first (3 lines)
    };
    for (const auto &c : cases) {
        byte buf[16];
        size_t n = 0;
        uint32_t b = c.b, l = c.l;
        // Each call writes one entry and lowers b and l by what it covers, so the loop runs until
        // both are used up. For 40 bytes and 2 lines, the first entry takes 31 bytes and leaves 9
        // and 2.
        while (b != 0 || l != 0) {
            n += xo_bc_encode_line_entry(buf + n, &b, &l);
        }
        EXPECT_EQ(to_bytes(buf, n), c.enc) << c.b << "," << c.l;
        // Decoding finds line 1 + l at offset b and line 1 before it.
        EXPECT_EQ(xo_bytecode_get_source_line(buf, buf + n, c.b), 1 + c.l);
        // The guard keeps the unsigned b - 1 from wrapping when no bytes are skipped.
        if (c.b > 0) {
            EXPECT_EQ(xo_bytecode_get_source_line(buf, buf + n, c.b - 1), 1u);
        }
    }
    // With an empty table every offset belongs to the starting line, 1.
    EXPECT_EQ(xo_bytecode_get_source_line(nullptr, nullptr, 10), 1u);
}

TEST(EmitEncoding, OpcodeTable) {
    // The table covers exactly the assigned codes; the rest are unassigned.
    int assigned = 0;
    for (int op = 0; op < 256; ++op) {
        if (xo_bc_opcode_info((uint8_t)op).name != nullptr) {
            ++assigned;
        }
    }
    // The gaps add up to 49, leaving 207 named codes. Assigning or freeing an opcode changes this
    // sum.
    const int unassigned = 16 + 3 + 8 + 1 + 4 + 2 + 6 + 3 + 6;
    EXPECT_EQ(assigned, 256 - unassigned);
    EXPECT_STREQ(xo_bc_opcode_info(0x10).name, "LOAD_CONST_STRING");
    EXPECT_STREQ(xo_bc_opcode_info(0xF9).name, "BINARY_OP_MULTI");
    // A code inside a multi range reports the opcode that stands for the whole range as its base.
    EXPECT_EQ(xo_bc_opcode_info(0xB5).base, XO_BC_LOAD_FAST_MULTI);
    EXPECT_EQ(XO_BC_IMPORT_STAR, 0x69);
    EXPECT_EQ(xo_bc_opcode_info(XO_BC_UNWIND_JUMP).form, XO_BC_FORM_SLABEL_BYTE);
    // High nibble tells the operand kind.
    for (int op = 0x10; op < 0x70; ++op) {
        const auto &info = xo_bc_opcode_info((uint8_t)op);
        if (info.name == nullptr) {
            continue;
        }
        int nib = op >> 4;
        if (nib == 1) {
            EXPECT_EQ(info.form, XO_BC_FORM_QSTR) << info.name;
        } else if (nib == 4) {
            // This relies on the order of the form enum: a form numbered above the label forms
            // would also pass here.
            EXPECT_GE(info.form, XO_BC_FORM_SLABEL) << info.name;
        } else if (nib >= 5) {
            EXPECT_EQ(info.form, XO_BC_FORM_NONE) << info.name;
        }
    }
}
