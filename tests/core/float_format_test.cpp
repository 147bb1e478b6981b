// The text of floats: repr round trips with at most 9 significant digits, the e, f and g
// formats against CPython, and precisions too large for the buffer.
#include <cmath>
#include <cstring>
#include <random>
#include <string>

#include "py/formatfloat.h"
#include "py/parsenum.h"
#include "tests/core/float_test_support.h"
#include "tests/core/value_test_support.h"

namespace {

using FloatFormatTest = vtest::Interp;
using ftest::bits;
using ftest::stored;
using ftest::text_of;

std::string format(float f, char fmt, int prec, char sign = 0, size_t size = 33) {
    char buf[64];
    int len = xo_format_float(f, buf, size, fmt, prec, sign);
    return std::string(buf, (size_t)len);
}

// The printer's text, as '%' and format() reach it.
std::string printed(float f, char fmt, unsigned flags, int prec) {
    vstr_t vstr;
    xo_print_t print;
    vstr_init_print(&vstr, 16, &print);
    xo_print_float(&print, f, fmt, flags, ' ', 0, prec);
    return std::string(vstr.buf, vstr.len);
}

// The digits from the first non-zero one to the last non-zero one.
size_t significant_digits(const std::string &text) {
    std::string digits;
    for (char c : text.substr(0, text.find('e'))) {
        if (c >= '0' && c <= '9') {
            digits += c;
        }
    }
    size_t first = digits.find_first_not_of('0'), last = digits.find_last_not_of('0');
    return first == std::string::npos ? 0 : last - first + 1;
}

TEST_F(FloatFormatTest, ReprEdgeCases) {
    struct {
        float f;
        const char *text;
    } cases[] = {
        {0.1f, "0.1"},       {1e16f, "1e+16"},       {2.0f, "2.0"},    {-0.0f, "-0.0"},
        {INFINITY, "inf"},   {-INFINITY, "-inf"},    {NAN, "nan"},     {12345.0f, "12345.0"},
        {1e15f, "1000000000000000.0"},    {0.0001f, "0.0001"},    {1e-05f, "1e-05"}, {0.5f, "0.5"},
        {100.0f, "100.0"},   {1.5e-30f, "1.5e-30"},
    };
    for (auto &c : cases) {
        EXPECT_EQ(text_of(xo_obj_new_float(c.f)), c.text) << c.f;
    }
    std::string third = text_of(xo_obj_new_float(1.0f / 3.0f));
    EXPECT_LE(significant_digits(third), 9u) << third;
}

TEST_F(FloatFormatTest, ReprReadsBackAsTheSameStoredValue) {
    std::mt19937 rng(1618);
    for (int i = 0; i < 3000; i++) {
        uint32_t u = rng();
        if ((u & 0x7F800000u) == 0x7F800000u) {
            continue;  // inf and nan are covered above
        }
        xo_obj_t o = xo_obj_new_float(ftest::from_bits(u));
        std::string text = text_of(o);
        ASSERT_LE(significant_digits(text), 9u) << text;
        xo_obj_t back = xo_parse_num_decimal(text.data(), text.size(), false, false, nullptr);
        ASSERT_EQ(back, o) << text << " from bits " << std::hex << u;
    }
}

TEST_F(FloatFormatTest, FixedPrecisionsMatchCPython) {
    std::mt19937 rng(4669);
    struct Case {
        float f;
        char fmt;
        int prec;
    };
    std::vector<Case> cases;
    const char fmts[] = {'e', 'f', 'g', 'E', 'G'};
    for (int i = 0; i < 600; i++) {
        // Values from 1e-7 to 1e9, with a few exact ties (0.5, 2.5, 0.125...).
        float f = stored((float)std::ldexp((double)(rng() % 100000 + 1), (int)(rng() % 40) - 40 + 13));
        if (rng() % 2) {
            f = -f;
        }
        char fmt = fmts[rng() % 5];
        int prec = (int)(rng() % 9);
        if ((fmt | 0x20) == 'f') {
            // Only as many decimals as the 9 computed digits cover.
            int e = (int)std::floor(std::log10(std::fabs(f)));
            prec = std::max(0, std::min(prec, 8 - e));
        }
        cases.push_back({f, fmt, prec});
    }
    std::string body = "for f, spec in [";
    for (auto &c : cases) {
        body += "(" + ftest::py_f32(c.f) + ",'%." + std::to_string(c.prec) + c.fmt + "'),";
    }
    body += "]:\n    print(spec % float(f))\n";
    std::vector<std::string> lines = ftest::numpy_lines(body);
    ASSERT_EQ(lines.size(), cases.size()) << "oracle";
    for (size_t i = 0; i < cases.size(); i++) {
        EXPECT_EQ(format(cases[i].f, cases[i].fmt, cases[i].prec), lines[i])
            << cases[i].f << " %." << cases[i].prec << cases[i].fmt;
    }
}

TEST_F(FloatFormatTest, FormatRules) {
    EXPECT_EQ(format(1.5f, 'e', -1), "1.500000e+00");
    EXPECT_EQ(format(0.25f, 'f', 1), "0.2");  // the exact tie rounds to even
    EXPECT_EQ(format(0.0001f, 'g', -1), "0.0001");
    EXPECT_EQ(format(0.00001f, 'g', -1), "1e-05");
    EXPECT_EQ(format(1.0f, 'e', 12), "1.000000000000e+00");  // digits beyond 9 are zeros
    EXPECT_EQ(format(1.0f / 3.0f, 'f', 12), "0.333333343000");
    EXPECT_EQ(format(2.5f, 'g', 0), "2");
    EXPECT_EQ(format(1.0f, 'f', 2, '+'), "+1.00");
    EXPECT_EQ(format(1.0f, 'f', 2, ' '), " 1.00");
    EXPECT_EQ(format(-1.0f, 'f', 2, '+'), "-1.00");
    EXPECT_EQ(format(NAN, 'F', 2, '+'), "+NAN");
    EXPECT_EQ(format(-INFINITY, 'e', 2), "-inf");
    EXPECT_EQ(format(1e30f, 'f', 2), "1e+30");  // too wide for the buffer: the g form
    EXPECT_EQ(printed(3.0f, 'g', XO_PRINT_FLAG_DECIMAL_POINT, 99), "3.0");
    EXPECT_EQ(printed(0.5f, 'f', XO_PRINT_FLAG_PERCENT, 1), "0.5%");
}

// Regression: precisions whose text cannot fit the buffer were cut at the buffer's end
// ('%.40e' % 1.0 lost its exponent) or, with a fixed buffer, written past it. Every format's
// precision is now lowered to the largest that fits.
TEST_F(FloatFormatTest, PrecisionIsClampedToTheBuffer) {
    struct {
        float f;
        char fmt;
        int prec;
        const char *text;  // in a 30-byte buffer (the printer's 33 less its 3 spare)
    } cases[] = {
        {1.0f, 'e', 40, "1.00000000000000000000000e+00"},
        {1e38f, 'g', 45, "9.99999968e+37"},
        {1e38f, 'e', 98, "9.99999968000000000000000e+37"},
        {1.0f, 'f', 40, "1.000000000000000000000000000"},
        {-1.0f, 'E', 40, "-1.0000000000000000000000E+00"},
        {123.0f, 'g', 98, "123"},
    };
    for (auto &c : cases) {
        char buf[40];
        std::memset(buf, '#', sizeof buf);
        int len = xo_format_float(c.f, buf, 30, c.fmt, c.prec, 0);
        EXPECT_LT(len, 30) << c.fmt << c.prec;
        EXPECT_EQ(std::string(buf, (size_t)len), c.text) << c.fmt << c.prec;
        EXPECT_EQ(buf[len], '\0');
        for (size_t i = 30; i < sizeof buf; i++) {
            ASSERT_EQ(buf[i], '#') << "written past the buffer";
        }
    }
    EXPECT_EQ(printed(1.0f, 'e', 0, 40), "1.00000000000000000000000e+00");
    EXPECT_EQ(printed(1e38f, 'g', XO_PRINT_FLAG_PERCENT, 45), "9.99999968e+37%");
}

}  // namespace
