// The string builder: growth rule, fixed buffers, UTF-8 appends (checked against CPython's
// str.encode), inserting and cutting, and sizes that must not wrap.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "py/misc.h"
#include "py/print.h"
#include "py/runtime.h"
#include "tests/core/value_test_support.h"

namespace {

using Vstr = vtest::Interp;

std::string content(const vstr_t &v) { return std::string(v.buf, v.len); }

TEST_F(Vstr, InitAndGrowthRule) {
    vstr_t v;
    vstr_init(&v, 0);
    EXPECT_EQ(v.alloc, 1u);
    EXPECT_EQ(v.len, 0u);
    EXPECT_FALSE(v.fixed_buf);
    vstr_add_strn(&v, "0123456789", 10);
    // (len + size) rounded down to a multiple of 8, plus 24.
    EXPECT_EQ(v.alloc, 8u + 24u);
    vstr_add_strn(&v, "abcdefghijklmnopqrstuvwxyz", 26);  // needs 36
    EXPECT_EQ(v.alloc, 32u + 24u);
    EXPECT_EQ(content(v), "0123456789abcdefghijklmnopqrstuvwxyz");
    char *p = vstr_extend(&v, 5);
    EXPECT_EQ(v.alloc, 61u);
    EXPECT_EQ(p, v.buf + v.len);
    vstr_clear(&v);
    EXPECT_EQ(v.buf, nullptr);
}

TEST_F(Vstr, NullTerminationGrowsByOneByte) {
    vstr_t v;
    vstr_init(&v, 4);
    vstr_add_strn(&v, "abcd", 4);
    EXPECT_EQ(v.alloc, 4u);
    EXPECT_STREQ(vstr_null_terminated_str(&v), "abcd");
    EXPECT_EQ(v.alloc, 5u);
    EXPECT_EQ(v.len, 4u);
    vstr_clear(&v);
}

TEST_F(Vstr, FixedBufferRaisesWhenFull) {
    char buf[8];
    static vstr_t v;
    vstr_init_fixed_buf(&v, sizeof(buf), buf);
    Raised r = raised_by([] { vstr_add_strn(&v, "12345678", 8); });
    EXPECT_EQ(r.type, nullptr);
    EXPECT_EQ(content(v), "12345678");
    r = raised_by([] { vstr_add_byte(&v, '9'); });
    EXPECT_EQ(r.type, &xo_type_RuntimeError);
    EXPECT_EQ(r.message, "");
    EXPECT_EQ(v.len, 8u);
    r = raised_by([] { vstr_null_terminated_str(&v); });
    EXPECT_EQ(r.type, &xo_type_RuntimeError);
}

// Expected bytes: chr(c).encode('utf-8') in CPython.
TEST_F(Vstr, AddCharEncodesUtf8) {
    struct Case { unichar c; const char *utf8; };
    const Case cases[] = {
        {0x41, "A"}, {0x7F, "\x7f"}, {0x80, "\xc2\x80"}, {0xE9, "\xc3\xa9"}, {0x7FF, "\xdf\xbf"},
        {0x800, "\xe0\xa0\x80"}, {0x20AC, "\xe2\x82\xac"}, {0xFFFF, "\xef\xbf\xbf"},
        {0x10000, "\xf0\x90\x80\x80"}, {0x1F600, "\xf0\x9f\x98\x80"}, {0x10FFFF, "\xf4\x8f\xbf\xbf"},
    };
    for (const Case &c : cases) {
        vstr_t v;
        vstr_init(&v, 1);
        vstr_add_char(&v, c.c);
        EXPECT_EQ(content(v), c.utf8) << std::hex << c.c;
        vstr_clear(&v);
    }
}

TEST_F(Vstr, AppendFromItsOwnBuffer) {
    vstr_t v;
    vstr_init(&v, 1);
    vstr_add_str(&v, "abc");
    for (int i = 0; i < 5; i++) {
        vstr_add_strn(&v, v.buf, v.len);  // doubles, moving the buffer on the way
    }
    EXPECT_EQ(v.len, 96u);
    EXPECT_EQ(content(v).substr(90), "abcabc");
    vstr_clear(&v);
}

TEST_F(Vstr, InsertAndCut) {
    vstr_t v;
    vstr_init(&v, 2);
    vstr_add_str(&v, "held");
    vstr_ins_byte(&v, 1, 'X');
    EXPECT_EQ(content(v), "hXeld");
    vstr_ins_char(&v, 99, 0x141);  // low byte only, at the end
    EXPECT_EQ(content(v), "hXeld\x41");
    vstr_cut_out_bytes(&v, 1, 1);
    EXPECT_EQ(content(v), "held\x41");
    vstr_cut_out_bytes(&v, 9, 3);  // past the end: nothing
    EXPECT_EQ(content(v), "held\x41");
    vstr_cut_out_bytes(&v, 2, 10);  // runs past the end: the tail from pos goes
    EXPECT_EQ(content(v), "he");
    vstr_cut_tail_bytes(&v, 1);
    EXPECT_EQ(content(v), "h");
    vstr_cut_tail_bytes(&v, 5);
    EXPECT_EQ(v.len, 0u);
    vstr_clear(&v);
}

TEST_F(Vstr, PrintSinkAndPrintf) {
    vstr_t v;
    xo_print_t print;
    vstr_init_print(&v, 4, &print);
    xo_printf(&print, "%s=%d", "x", -12);
    vstr_printf(&v, " %q", (qstr)XO_QSTR_int);
    EXPECT_EQ(content(v), "x=-12 int");
    vstr_clear(&v);
}

// A size computed from a count must not wrap: vstr_init_len(SIZE_MAX) would ask for
// SIZE_MAX + 1 = 0 bytes and return a builder claiming SIZE_MAX bytes.
TEST_F(Vstr, SizesThatWouldWrapRaiseMemoryError) {
    static vstr_t v;
    Raised r = raised_by([] { vstr_init_len(&v, SIZE_MAX); });
    EXPECT_EQ(r.type, &xo_type_MemoryError);
    EXPECT_EQ(r.message, "memory allocation failed, allocating 4294967295 bytes");
    vstr_init(&v, 8);
    vstr_add_str(&v, "abc");
    r = raised_by([] { vstr_ensure_extra(&v, SIZE_MAX - 1); });
    EXPECT_EQ(r.type, &xo_type_MemoryError);
    EXPECT_EQ(content(v), "abc");
    r = raised_by([] { vstr_extend(&v, SIZE_MAX); });
    EXPECT_EQ(r.type, &xo_type_MemoryError);
    r = raised_by([] { (void)m_new(uint32_t, 0x40000001u); });
    EXPECT_EQ(r.type, &xo_type_MemoryError);
    vstr_clear(&v);
}

}  // namespace
