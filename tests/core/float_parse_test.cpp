// Parsing decimal text into floats and complex numbers: a table of texts against numpy's
// float32 of CPython's value, invalid texts, exponents far outside the float range, and
// results outside the normal range.
#include <cmath>
#include <cstdio>
#include <random>
#include <string>

#include "py/lexer.h"
#include "py/objcomplex.h"
#include "py/parsenum.h"
#include "tests/core/float_test_support.h"
#include "tests/core/value_test_support.h"

namespace {

using FloatParseTest = vtest::Interp;
using ftest::bits;
using ftest::stored;

// Passes no lexer, so a malformed text raises ValueError; the last test hands over a lexer to get
// SyntaxError instead. The length goes in separately, so the parser is told where the text ends.
xo_obj_t parse(const std::string &text, bool imag = false, bool complex = false) {
    return xo_parse_num_decimal(text.data(), text.size(), imag, complex, nullptr);
}

TEST_F(FloatParseTest, TextsMatchFloat32OfCPython) {
    const char *texts[] = {
        "0", "1", "-1", "+2.5", "  3.25  ", ".5", "5.", "1e3", "1E3", "1e+3", "1e-3", "-0.0",
        "0.1", "0.2", "0.3", "123.456", "3.14159265358979", "2.718281828459045", "1_000.000_1",
        "1e38", "3.4028234e38", "1.17549435e-38", "1e-38", "1e-40", "1.4e-45", "7e-46", "1e-45",
        "2e-44", "123456789e-50", "0.000000000000000000000000000000000000000001",
        "1e39", "-1e39", "1e-50", "16777217", "16777219", "4294967295", "4294967296",
        "99999999999999999999", "12345678901234567890123456789e-10", "0.1234567890123456789",
        "1000000000000000000000000000000", "0e0", "0e999", "0.0e-999", "000123", "1.5e00010",
        "1e9", "1e10", "1e-5", "6.02214076e23", "1.602176634e-19", "9.999999e37", "inf",
        "-inf", "INF", "Infinity", "-iNfInItY", "nan", "-NaN", "NAN",
    };
    std::string body = "for t in [";
    for (const char *t : texts) {
        // Each text is pasted raw between single quotes, so an entry holding a quote or backslash
        // would reach Python as something else.
        body += "'" + std::string(t) + "',";
    }
    // Python rounds twice, to a double and then to float32. 16777217 lies halfway between 16777216
    // and 16777218 and goes to the even 16777216.
    body += "]:\n    out(np.float32(float(t)))\n";
    std::vector<std::string> lines = ftest::numpy_lines(body);
    // Stops the test before the loop can pair texts with the wrong lines, or index past the table,
    // if the oracle printed too few or too many.
    ASSERT_EQ(lines.size(), sizeof texts / sizeof texts[0]) << "numpy oracle";
    for (size_t i = 0; i < lines.size(); i++) {
        // A float handle doesn't keep the two lowest significand bits, so the oracle's value takes
        // the same trip through a handle before comparing.
        float want = stored(ftest::line_float(lines[i]));
        xo_obj_t got = parse(texts[i]);
        ASSERT_TRUE(xo_obj_is_float(got)) << texts[i];
        // NaNs are checked by handle: each spelling and sign, "-NaN" included, must give the one
        // constant.
        if (std::isnan(want)) {
            EXPECT_EQ(got, XO_OBJ_FLOAT_NAN) << texts[i];
        } else {
            // Comparing bits rather than values tells -0.0 from 0.0.
            EXPECT_EQ(bits(xo_obj_float_get(got)), bits(want))
                << texts[i] << ": got " << xo_obj_float_get(got) << " want " << want;
        }
    }
}

TEST_F(FloatParseTest, RandomTextsMatchFloat32OfCPython) {
    // The fixed seed makes each run produce the same texts, so a failure can be repeated.
    std::mt19937 rng(577);
    std::vector<std::string> texts;
    std::string body = "for t in [";
    for (int i = 0; i < 2000; i++) {
        // Any finite float, written with 6 to 17 significant digits.
        uint32_t u = rng() & 0xFF7FFFFFu;
        char text[40];
        // The precision is 6 plus 0 to 11. The mask above clears the lowest exponent bit, so the
        // exponent field is at most 254 and neither infinity nor NaN can turn up.
        std::snprintf(text, sizeof text, "%.*g", 6 + (int)(rng() % 12), (double)ftest::from_bits(u));
        texts.push_back(text);
        body += "'" + std::string(text) + "',";
    }
    body += "]:\n    out(np.float32(float(t)))\n";
    std::vector<std::string> lines = ftest::numpy_lines(body);
    ASSERT_EQ(lines.size(), texts.size()) << "numpy oracle";
    for (size_t i = 0; i < texts.size(); i++) {
        float want = stored(ftest::line_float(lines[i]));
        EXPECT_EQ(bits(xo_obj_float_get(parse(texts[i]))), bits(want)) << texts[i];
    }
}

TEST_F(FloatParseTest, InvalidTextsRaise) {
    // "1j" and "j" belong here because parse() leaves both imaginary flags off. The last entry is
    // split in two so that the hex escape doesn't swallow the digit 1.
    const char *texts[] = {"", " ", "-", "+", ".", "e5", "1e", "1e+", "1e-", "1.2.3", "1 2",
                           "0x10", "1f", "--1", "+-1", "in", "infx", "nana", "1j", "j", "1e5x",
                           "1,5", "1e 5", "\x01" "1"};
    for (const char *t : texts) {
        Raised r = raised_by([&] { parse(t); });
        EXPECT_EQ(r.type, &xo_type_ValueError) << "'" << t << "'";
        EXPECT_EQ(r.message, "invalid syntax for number") << "'" << t << "'";
    }
}

// Regression: the exponent was applied by adding to the float's exponent field, which
// corrupts every result whose scaled mantissa leaves the normal range, and a huge exponent
// was applied digit by digit. Such results now come from scalbnf, and exponents beyond the
// float range give infinity or zero at once.
TEST_F(FloatParseTest, ExponentsOutsideTheNormalRange) {
    // 2147483648 is one more than a signed 32-bit integer holds, so a wrapped exponent would show.
    // The last text has digits worth 1e39, above the largest float, yet its result is 1.
    struct {
        const char *text;
        float value;
    } cases[] = {
        {"1e-40", 1e-40f},
        {"123456789e-50", 1.23456789e-42f},
        {"4000000000e-54", 4e-45f},
        {"1e999999999999999999999", INFINITY},
        {"-1e2147483648", -INFINITY},
        {"1e-999999999999999999999", 0.0f},
        {"0e999999999999", 0.0f},  // a zero mantissa stays zero (not inf * 0)
        {"0.000001e999999999", INFINITY},
        {"1000000000000000000000000000000000000000e-39", 1.0f},
    };
    for (auto &c : cases) {
        xo_obj_t got = parse(c.text);
        EXPECT_EQ(bits(xo_obj_float_get(got)), bits(stored(c.value))) << c.text;
    }
    // A long digit string: the digits beyond the mantissa scale the value, those after the
    // point are dropped.
    std::string ones(500, '1');
    // 500 ones are about 1.111e499, and e-490 brings that down to 1111111111.1.
    EXPECT_EQ(xo_obj_float_get(parse(ones + "e-490")), stored(1111111111.0f));
    // The 1 stands at the 301st decimal place, so e301 cancels it exactly.
    EXPECT_EQ(xo_obj_float_get(parse("0." + std::string(300, '0') + "1e301")), stored(1.0f));
}

TEST_F(FloatParseTest, ImaginaryAndComplexTexts) {
    struct {
        const char *text;
        bool imag, complex;
        float re, im;
    } cases[] = {
        {"2j", true, false, 0.0f, 2.0f},       {"1.5J", true, false, 0.0f, 1.5f},
        {"1+2j", false, true, 1.0f, 2.0f},     {"-1.5-2.5j", false, true, -1.5f, -2.5f},
        {"3", false, true, 3.0f, 0.0f},        {"j", false, true, 0.0f, 1.0f},
        {"-j", false, true, 0.0f, -1.0f},      {"1+j", false, true, 1.0f, 1.0f},
        {" 1e1-1e-1j ", false, true, 10.0f, -0.1f}, {"infj", false, true, 0.0f, INFINITY},
    };
    for (auto &c : cases) {
        xo_obj_t z = parse(c.text, c.imag, c.complex);
        ASSERT_TRUE(xo_obj_type_is(z, &xo_type_complex)) << c.text;
        float re, im;
        xo_obj_complex_get(z, &re, &im);
        // Unlike the float tests, this compares without stored(), so complex parts must keep full
        // precision: -0.1f ends in bits 1101, which a float handle would turn into 1111.
        EXPECT_EQ(re, c.re) << c.text;
        EXPECT_EQ(im, c.im) << c.text;
    }
    // Two real parts, an imaginary part before the real one, and anything but spaces after the j
    // are refused.
    const char *bad[] = {"1+2", "1+2jj", "1j+2", "1+2j3", "+", "1e+j", "2j 3"};
    for (const char *t : bad) {
        EXPECT_EQ(raised_by([&] { parse(t, false, true); }).type, &xo_type_ValueError) << t;
    }
}

TEST_F(FloatParseTest, BadLiteralIsASyntaxErrorAtTheLexersLine) {
    xo_lexer_t lex = {};
    lex.source_name = XO_QSTR__lt_stdin_gt_;
    lex.tok_line = 7;
    xo_obj_t exc = XO_OBJ_NULL;
    nlr_buf_t nlr;
    // A raise comes back here as a non-zero return with the exception in ret_val, so nlr_pop() is
    // reached only if nothing was raised.
    if (nlr_push(&nlr) == 0) {
        xo_parse_num_decimal("1e+", 3, true, false, &lex);
        nlr_pop();
    } else {
        exc = nlr.ret_val;
    }
    ASSERT_NE(exc, XO_OBJ_NULL);
    EXPECT_EQ(xo_obj_get_type(exc), &xo_type_SyntaxError);
    EXPECT_EQ(exception_message(exc), "invalid syntax for number");
    const xo_obj_traceback_t *tb = ((xo_obj_exception_t *)exc)->traceback;
    // One traceback entry takes three words, of which the first two, source name and line, are
    // checked against the lexer's fields.
    ASSERT_EQ(tb->len, 3u);
    EXPECT_EQ(tb->data[0], (size_t)XO_QSTR__lt_stdin_gt_);
    EXPECT_EQ(tb->data[1], 7u);
}

}  // namespace
