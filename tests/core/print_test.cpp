// The formatter: directives against the C library's snprintf for the subset they share,
// padding with digit-group patterns, %q, %S, the b and p directives, and integer objects
// printed with prefixes, signs and separators (expected texts from CPython's format()).
#include <gtest/gtest.h>

#include <cstdio>
#include <cmath>
#include <cstring>
#include <string>

#include "py/obj.h"
#include "py/print.h"
#include "py/qstr.h"
#include "supervisor/shared/translate/translate.h"
#include "tests/core/value_test_support.h"

namespace {

using Padding = vtest::Interp;
using PrintInt = vtest::Interp;
using FloatRepr = vtest::Interp;
using Printf = vtest::Interp;

// A sink that collects into a std::string (test frames never take a non-local jump).
struct Collect {
    // The print record points back at its own object, so a Collect has to stay where it was
    // created: a copy would go on appending to the text of the original.
    std::string text;
    xo_print_t print{this, [](void *data, const char *str, size_t len) {
                         static_cast<Collect *>(data)->text.append(str, len);
                     }};
};

template <typename... A>
std::string ours(const char *fmt, A... args) {
    Collect c;
    // The return value must be the number of characters written. Checking it here covers every
    // directive that the tests send through this helper.
    int n = xo_printf(&c.print, fmt, args...);
    EXPECT_EQ(n, (int)c.text.size()) << fmt;
    return c.text;
}

// The reference text comes from the platform's snprintf, so the expected values need not be
// written by hand. Results are cut at 255 characters, far more than these formats produce.
template <typename... A>
std::string libc(const char *fmt, A... args) {
    char buf[256];
    std::snprintf(buf, sizeof(buf), fmt, args...);
    return buf;
}

TEST_F(Printf, IntegersMatchTheCLibrary) {
    // A closing bar or bracket makes the padding easy to see in a failure text. The flags are also
    // combined, since sign, width and zero fill affect one another.
    const char *fmts[] = {"%d", "%5d", "%-5d|", "%05d", "%+d", "% d", "%+05d", "%1d", "%ld",
                          "%-+6d|", "%08d", "% 06d", "[%3d]"};
    // INT32_MIN is here because its magnitude has no positive int; a formatter that simply negates
    // the value would get it wrong.
    const int values[] = {0, 7, -42, 42, 12345, -12345, INT32_MAX, INT32_MIN, 100000};
    for (const char *fmt : fmts) {
        for (int v : values) {
            EXPECT_EQ(ours(fmt, v), libc(fmt, v)) << fmt << " " << v;
        }
    }
    // The sign flags in the last two formats have no effect on unsigned conversions, and values
    // above INT32_MAX must not come out negative.
    const char *ufmts[] = {"%u", "%x", "%X", "%8x", "%08X", "%-8x|", "%lu", "%lx", "%+u", "% x"};
    const unsigned uvalues[] = {0u, 1u, 255u, 0xDEADBEEFu, 0xFFFFFFFFu, 4096u};
    for (const char *fmt : ufmts) {
        for (unsigned v : uvalues) {
            EXPECT_EQ(ours(fmt, v), libc(fmt, v)) << fmt << " " << v;
        }
    }
}

TEST_F(Printf, TextAndCharactersMatchTheCLibrary) {
    const char *fmts[] = {"%s", "%8s", "%-8s|", "%.2s", "%6.3s", "%-6.1s|", "%.0s|", "%.*s"};
    const char *texts[] = {"", "a", "hello", "tarnlight"};
    for (const char *fmt : fmts) {
        for (const char *t : texts) {
            // This format takes its precision from an extra argument, so it needs a call of its
            // own.
            if (std::string(fmt) == "%.*s") {
                EXPECT_EQ(ours(fmt, 3, t), libc(fmt, 3, t));
            } else {
                EXPECT_EQ(ours(fmt, t), libc(fmt, t)) << fmt << " " << t;
            }
        }
    }
    EXPECT_EQ(ours("%c%c%3c|%-3c|", 'x', 'y', 'z', 'w'), libc("%c%c%3c|%-3c|", 'x', 'y', 'z', 'w'));
    EXPECT_EQ(ours("100%% of %d%%", 5), libc("100%% of %d%%", 5));
    EXPECT_EQ(ours("plain text"), "plain text");
}

TEST_F(Printf, FloatsMatchTheCLibrary) {
    const char *fmts[] = {"%f", "%.2f", "%10.3f", "%-10.1f|", "%e", "%.3e", "%E", "%g", "%.3g",
                          "%G", "%+f", "% e", "%010.2f", "%.0f", "%.0e"};
    // Values whose texts need at most 9 significant digits in every format above.
    const float values[] = {0.0f, 1.0f, -1.5f, 0.1f, 3.14159265f, 123456.0f, -0.0f, 1e-5f,
                            2.5e-10f, 99.95f, 1e9f, 6.02e23f};
    for (const char *fmt : fmts) {
        for (float v : values) {
            // In f form this value has 24 digits before the point. The C library prints them all
            // exactly, while this formatter computes only nine, so the two cannot agree.
            if (v == 6.02e23f && std::strchr(fmt, 'f') != nullptr) {
                continue;  // 24 digits: below
            }
            // Both sides receive the same double, widened from the float without loss, as variadic
            // calls require.
            EXPECT_EQ(ours(fmt, (double)v), libc(fmt, (double)v)) << fmt << " " << v;
        }
    }
    EXPECT_EQ(ours("%f", (double)INFINITY), "inf");
    EXPECT_EQ(ours("%E", (double)-INFINITY), "-INF");
    EXPECT_EQ(ours("%g", (double)NAN), "nan");
}

// Only 9 significant digits are ever computed; the rest of a long number is zeros, and a
// number that would not fit the 32-byte field in f form is written in g form.
TEST_F(Printf, LongFloatTextsKeepNineSignificantDigits) {
    // Nine digits, 602000017, are followed by fifteen zeros. With two decimals the text has 24 + 1
    // + 2 = 27 characters and stays in f form; the default six decimals would make it 31, and the
    // last check expects g form.
    EXPECT_EQ(ours("%.2f", (double)6.02e23f), "602000017000000000000000.00");
    EXPECT_EQ(ours("%.12f", (double)0.1f), "0.100000001000");
    EXPECT_EQ(ours("%.12e", (double)0.1f), "1.000000010000e-01");
    EXPECT_EQ(ours("%f", (double)6.02e23f), "6.02e+23");
}

TEST_F(Printf, DirectivesOfOurOwn) {
    // The b directive takes an int and prints a word, so width applies to the word as it does to a
    // string.
    EXPECT_EQ(ours("%b %b", 0, 1), "false true");
    EXPECT_EQ(ours("[%6b]", 1), "[  true]");
    EXPECT_EQ(ours("%p", (void *)0x1234abcd), "0x1234abcd");
    EXPECT_EQ(ours("%P", (void *)0x1234abcd), "0x1234ABCD");
    EXPECT_EQ(ours("%s", (const char *)nullptr), "(null)");
    // The precision cuts the replacement text for a null pointer just as it cuts ordinary text.
    EXPECT_EQ(ours("%.3s", (const char *)nullptr), "(nu");
    EXPECT_EQ(ours("%q", (qstr)XO_QSTR___init__), "__init__");
    EXPECT_EQ(ours("%.2q|", (qstr)XO_QSTR___init__), "__|");
    EXPECT_EQ(ours("%-6q|", (qstr)XO_QSTR_int), "int   |");
    EXPECT_EQ(ours("%q", (qstr)XO_QSTR_), "");
    EXPECT_EQ(ours("<%S>", XO_ERROR_TEXT("name too long")), "<name too long>");
    // The precision counts characters of the decoded message, not bytes of its compressed form.
    EXPECT_EQ(ours("<%.4S>", XO_ERROR_TEXT("name too long")), "<name>");
    EXPECT_EQ(ours("%*d|", 4, 7), "   7|");
}

TEST_F(Printf, CompressedFormats) {
    Collect c;
    // Here the format itself is compressed, so its directives are found only after decoding. The
    // count returned covers the finished text, arguments included.
    int n = xo_cprintf(&c.print, XO_ERROR_TEXT("'%s' object isn't subscriptable"), "int");
    EXPECT_EQ(c.text, "'int' object isn't subscriptable");
    EXPECT_EQ(n, (int)c.text.size());
    Collect d;
    xo_cprintf(&d.print, XO_ERROR_TEXT("%q indices must be integers, not %s"), (qstr)XO_QSTR_list, "float");
    EXPECT_EQ(d.text, "list indices must be integers, not float");
}

// The flags word carries both the placement and, in its upper bits, the separator character. The
// returned count must include the padding.
std::string pad(const char *s, unsigned flags, char fill, int width) {
    Collect c;
    int n = xo_print_strn(&c.print, s, std::strlen(s), flags, fill, width);
    EXPECT_EQ(n, (int)c.text.size());
    return c.text;
}

TEST_F(Padding, PlacementAndFill) {
    EXPECT_EQ(pad("ab", XO_PRINT_FLAG_LEFT, ' ', 4), "ab  ");
    EXPECT_EQ(pad("ab", 0, ' ', 4), "  ab");
    // An odd remainder puts the extra fill on the right: 5 - 2 = 3 gives one before and two after.
    // A fill of zero means a space, and a width smaller than the text never cuts it.
    EXPECT_EQ(pad("ab", XO_PRINT_FLAG_CENTER, '*', 5), "*ab**");
    EXPECT_EQ(pad("ab", XO_PRINT_FLAG_CENTER, '*', 6), "**ab**");
    EXPECT_EQ(pad("ab", 0, '\0', 3), " ab");
    EXPECT_EQ(pad("abcdef", 0, ' ', 3), "abcdef");
    EXPECT_EQ(pad("", 0, '0', 40), std::string(40, '0'));
    EXPECT_EQ(pad("x", 0, ' ', 37), std::string(36, ' ') + "x");
    EXPECT_EQ(pad("", 0, ' ', 0), "");
}

TEST_F(Padding, ZerosFollowTheDigitGroups) {
    const unsigned comma = (unsigned)',' << XO_PRINT_SEP_SHIFT;
    const unsigned under = (unsigned)'_' << XO_PRINT_SEP_SHIFT;
    // The field never starts with a separator: width 8 grows to 9.
    EXPECT_EQ(pad("1,234", comma, '0', 8), "0,001,234");
    // Width 7 ends exactly on a group, so nothing extra is needed. At width 8 the next character
    // would be the comma, and one more zero goes in front of it.
    EXPECT_EQ(pad("1,234", comma, '0', 7), "001,234");
    EXPECT_EQ(pad("1,234", comma, '0', 10), "00,001,234");
    // Four-digit groups (hexadecimal) with "_".
    EXPECT_EQ(pad("ab_cdef", under, '0', 10), "0_00ab_cdef");
    // Filling to 15 would leave "_" in front, so the result has 16 characters; width 9 stops
    // inside a group and fits exactly.
    EXPECT_EQ(pad("ab_cdef", under, '0', 15), "0_0000_00ab_cdef");
    EXPECT_EQ(pad("ab_cdef", under, '0', 9), "00ab_cdef");
    // Other fills ignore the separator.
    EXPECT_EQ(pad("1,234", comma, ' ', 8), "   1,234");
}

TEST_F(Printf, SignedFieldEdgeCases) {
    EXPECT_EQ(ours("%5d", -42), "  -42");
    // The sign counts toward the width, and the zeros go between it and the digits; spaces go
    // before the sign.
    EXPECT_EQ(ours("%05d", -42), "-0042");
}

// The value is wrapped as a small int, so it must lie in that range. base_char, 'a' or 'A', sets
// the case of both the digits and the prefix.
std::string pyint(xo_int_t v, unsigned base, int base_char, unsigned flags, char fill, int width,
                  int prec) {
    Collect c;
    int n = xo_print_xo_int(&c.print, xo_obj_new_small_int(v), base, base_char, flags, fill, width, prec);
    EXPECT_EQ(n, (int)c.text.size());
    return c.text;
}

// Expected texts from CPython: format(value, pattern) with the pattern in the comment.
TEST_F(PrintInt, PrefixesSignsAndSeparators) {
    // Z makes the zeros follow the sign and prefix. Without it the fill would go in front of them.
    const unsigned P = XO_PRINT_FLAG_PREFIX, S = XO_PRINT_FLAG_SIGN, Z = XO_PRINT_FLAG_PAD_AFTER_SIGN;
    const unsigned comma = (unsigned)',' << XO_PRINT_SEP_SHIFT;
    const unsigned under = (unsigned)'_' << XO_PRINT_SEP_SHIFT;
    EXPECT_EQ(pyint(255, 16, 'a', P | S, ' ', 0, 0), "+0xff");              // '+#x'
    EXPECT_EQ(pyint(255, 16, 'A', P, ' ', 0, 0), "0XFF");                   // '#X'
    EXPECT_EQ(pyint(8, 8, 'a', P | XO_PRINT_FLAG_OCTAL_LETTER, ' ', 0, 0), "0o10");  // '#o'
    EXPECT_EQ(pyint(5, 2, 'a', P, ' ', 0, 0), "0b101");                     // '#b'
    EXPECT_EQ(pyint(1234567, 10, 'a', comma, ' ', 0, 0), "1,234,567");      // ','
    EXPECT_EQ(pyint(1234, 10, 'a', comma | Z, '0', 8, 0), "0,001,234");     // '08,'
    // The sign takes one of the ten places and leaves nine for 0,001,234. That fits exactly, so
    // the field does not grow as it does in the row above.
    EXPECT_EQ(pyint(-1234, 10, 'a', comma | Z, '0', 10, 0), "-0,001,234");  // '010,'
    EXPECT_EQ(pyint(0xabcdef, 16, 'a', under, ' ', 0, 0), "ab_cdef");       // '_x'
    // "_" with decimal digits groups by 3, and the padding follows (a grouping of 4 would
    // give 00012_345).
    EXPECT_EQ(pyint(12345, 10, 'a', under | Z, '0', 9, 0), "0_012_345");   // '09_'
    EXPECT_EQ(pyint(123, 10, 'a', under | Z, '0', 9, 0), "0_000_123");     // '09_'
    EXPECT_EQ(pyint(0xabcdef, 16, 'a', under | Z, '0', 10, 0), "0_00ab_cdef");  // '010_x'
    // In base 2 the groups have four digits. 0101 fills one group, the separator makes five
    // characters, and a further zero reaches the width of 6.
    EXPECT_EQ(pyint(5, 2, 'a', under | Z, '0', 6, 0), "0_0101");           // '06_b'
    EXPECT_EQ(pyint(42, 10, 'a', 0, ' ', 10, 0), "        42");             // '>10'
    EXPECT_EQ(pyint(-7, 10, 'a', XO_PRINT_FLAG_LEFT, ' ', 6, 0), "-7    ");  // '<6'
    EXPECT_EQ(pyint(42, 10, 'a', XO_PRINT_FLAG_CENTER, ' ', 7, 0), "  42   ");  // '^7'
    EXPECT_EQ(pyint(42, 10, 'a', S | Z, '0', 6, 0), "+00042");              // '+06'
    EXPECT_EQ(pyint(42, 10, 'a', XO_PRINT_FLAG_SPACE_SIGN, ' ', 0, 0), " 42");  // ' d'
    EXPECT_EQ(pyint(-255, 16, 'a', 0, ' ', 0, 0), "-ff");                   // 'x'
    // The prefix counts toward the width: 0x and eight digits make ten characters.
    EXPECT_EQ(pyint(255, 16, 'a', P | Z, '0', 10, 0), "0x000000ff");        // '#010x'
    EXPECT_EQ(pyint(0, 10, 'a', 0, ' ', 0, 0), "0");
    EXPECT_EQ(pyint(-1073741824, 10, 'a', 0, ' ', 0, 0), "-1073741824");
    // A precision pads the digits with zeros, the whole with spaces (as "%8.5d" in C).
    EXPECT_EQ(pyint(-42, 10, 'a', 0, ' ', 8, 5), libc("%8.5d", -42));
    // The precision gives 002a, the prefix is added outside it, and the left flag then fills up to
    // nine characters with spaces.
    EXPECT_EQ(pyint(42, 16, 'a', P | XO_PRINT_FLAG_LEFT, ' ', 9, 4), libc("%-#9.4x", 42));
}

// The True handle is passed directly because pyint would wrap its argument as a small int and
// never test a bool.
TEST_F(PrintInt, BoolsPrintAsTheirInts) {
    Collect c;
    xo_print_xo_int(&c.print, xo_const_true, 10, 'a', 0, ' ', 3, 0);
    EXPECT_EQ(c.text, "  1");
}

std::string repr(xo_obj_t o) {
    Collect c;
    xo_obj_print_helper(&c.print, o, PRINT_REPR);
    return c.text;
}

TEST_F(FloatRepr, ShortestTextThatReadsBack) {
    struct Case { float f; const char *text; };
    // Plain notation holds from 0.0001 up to 1e15 in these rows, while 1e-5 and 1e16 use an
    // exponent. The text for 123456789.0f shows that a handle keeps fewer bits than a float: the
    // float is 123456792, but 123456770 reads back as 123456768.
    const Case cases[] = {
        {0.1f, "0.1"}, {1e16f, "1e+16"}, {2.0f, "2.0"}, {-0.0f, "-0.0"}, {INFINITY, "inf"},
        {-INFINITY, "-inf"}, {NAN, "nan"}, {12345.0f, "12345.0"}, {1.5f, "1.5"},
        {100.0f, "100.0"}, {1e-5f, "1e-05"}, {0.0001f, "0.0001"}, {123456789.0f, "123456770.0"},
        {1e15f, "1000000000000000.0"}, {-2.5e-10f, "-2.5e-10"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(repr(xo_obj_new_float(c.f)), c.text) << c.f;
    }
    // The list includes the smallest normal and the largest finite float, and 16777217, which a
    // float cannot hold and rounds to 16777216.
    const float values[] = {1.0f / 3.0f, 3.14159265f, 2.71828183f, 6.02e23f, 1.17549435e-38f,
                            3.40282347e38f, 0.3f, 123.456f, 7e-8f, 16777217.0f};
    for (float f : values) {
        xo_obj_t o = xo_obj_new_float(f);
        std::string text = repr(o);
        // Handles are compared, not floats, so the text has to lead back to the very same object
        // value after the rounding that making a handle involves.
        EXPECT_EQ(xo_obj_new_float(std::strtof(text.c_str(), nullptr)), o) << text;
        size_t digits = 0;
        // Only the part before the exponent is counted. Without an e, find returns npos and substr
        // takes the whole text.
        for (char ch : text.substr(0, text.find('e'))) {
            digits += ch >= '0' && ch <= '9';
        }
        EXPECT_LE(digits, 10u) << text;  // at most 9 significant digits (and a leading 0.)
    }
}

}  // namespace
