// The complex type through its slots: construction, printing, arithmetic against CPython's
// complex rounded to single precision, the zero-division and power rules, attributes.
#include <algorithm>
#include <array>
#include <cmath>
#include <random>

#include "py/objcomplex.h"
#include "py/objfloat.h"
#include "py/objstr.h"
#include "py/runtime.h"
#include "tests/core/float_test_support.h"
#include "tests/core/value_test_support.h"

namespace {

using ComplexTest = vtest::Interp;
using ftest::text_of;

xo_obj_t cx(float re, float im) { return xo_obj_new_complex(re, im); }

// Calls the constructor slot with [n] positional arguments and no keywords; with n = 0, [args] may
// be null.
xo_obj_t make(size_t n, const xo_obj_t *args) {
    return xo_type_get_slot(&xo_type_complex, make_new)(&xo_type_complex, n, 0, args);
}

// Going straight to the slot keeps an XO_OBJ_NULL reply visible and lets a test name a reflected
// operator itself. For those, [lhs] is still the complex operand that owns the slot.
xo_obj_t binop(xo_binary_op_t op, xo_obj_t lhs, xo_obj_t rhs) {
    return xo_type_get_slot(&xo_type_complex, binary_op)(op, lhs, rhs);
}

TEST_F(ComplexTest, ConstructionAndPrinting) {
    xo_obj_t one = xo_obj_new_small_int(1), two = xo_obj_new_small_int(2);
    xo_obj_t a12[] = {one, two};
    EXPECT_EQ(text_of(make(2, a12)), "(1+2j)");
    xo_obj_t a02[] = {xo_obj_new_small_int(0), two};
    // A zero real part is left out together with the parentheses, whereas a zero imaginary part is
    // still printed, as in (2.5+0j).
    EXPECT_EQ(text_of(make(2, a02)), "2j");
    EXPECT_EQ(text_of(make(0, nullptr)), "0j");
    xo_obj_t z = cx(1.5f, -2.0f);
    // A lone complex argument is returned as the same object, not as an equal copy.
    EXPECT_EQ(make(1, &z), z);
    xo_obj_t f = xo_obj_new_float(2.5f);
    EXPECT_EQ(text_of(make(1, &f)), "(2.5+0j)");
    // A complex imaginary argument: complex(1, 2j) is 1 + 2j*1j = -1.
    xo_obj_t a1z[] = {one, cx(0.0f, 2.0f)};
    EXPECT_EQ(text_of(make(2, a1z)), "(-1+0j)");
    xo_obj_t text = xo_obj_new_str(" 1.5-2j ", 8);
    EXPECT_EQ(text_of(make(1, &text)), "(1.5-2j)");
    xo_obj_t bad = xo_obj_new_str("1+", 2);
    // The sign promises a second part that is missing, so the text is rejected as a whole rather
    // than read as 1.
    EXPECT_EQ(raised_by([&] { make(1, &bad); }).type, &xo_type_ValueError);
    xo_obj_t none = xo_const_none;
    EXPECT_EQ(raised_by([&] { make(1, &none); }).type, &xo_type_TypeError);
    EXPECT_EQ(text_of(binop(XO_BINARY_OP_MULTIPLY, cx(0, 1), cx(0, 1))), "(-1+0j)");
    EXPECT_EQ(text_of(cx(-0.5f, 1e20f)), "(-0.5+1e+20j)");
    EXPECT_EQ(text_of(cx(NAN, -INFINITY)), "(nan-infj)");
}

// The script prints one line per pair and operator, and the loops below read them back in the same
// order. Results are compared within a tolerance because Python works in double precision.
TEST_F(ComplexTest, ArithmeticMatchesCPython) {
    struct Op {
        xo_binary_op_t op;
        const char *python;
    } ops[] = {
        {XO_BINARY_OP_ADD, "a + b"}, {XO_BINARY_OP_SUBTRACT, "a - b"},
        {XO_BINARY_OP_MULTIPLY, "a * b"}, {XO_BINARY_OP_TRUE_DIVIDE, "a / b"},
        {XO_BINARY_OP_POWER, "a ** b"}, {XO_BINARY_OP_REVERSE_SUBTRACT, "b - a"},
    };
    std::mt19937 rng(1414);
    // Steps of 1/64 up to 15.625 in magnitude are exact in binary, so Python and the slot start
    // from the same numbers.
    auto part = [&] { return (float)((int)(rng() % 2001) - 1000) / 64.0f; };
    std::vector<std::array<float, 4>> cases;
    std::string body = "for a, b in [";
    for (int i = 0; i < 200; i++) {
        // The second operand is scaled down to at most about 0.244 and 0.061 in its parts. As an
        // exponent it then keeps the powers moderate.
        std::array<float, 4> c = {part(), part(), part() / 64.0f, part() / 256.0f};
        // Every fifth case has one of its four parts cleared. Clearing c[2], for example, gives a
        // purely imaginary divisor.
        if (i % 5 == 0) {
            c[rng() % 4] = 0.0f;  // real and imaginary divisors, zero parts
        }
        cases.push_back(c);
        char item[128];
        // Nine significant digits are enough for a float32 to be read back exactly.
        std::snprintf(item, sizeof item, "(complex(%.9g,%.9g),complex(%.9g,%.9g)),", c[0], c[1], c[2], c[3]);
        body += item;
    }
    body += "]:\n";
    for (auto &op : ops) {
        // Catching the exception inside the loop keeps the output at one line per operation; an
        // uncaught one would end the script and lose the remaining cases.
        body += std::string("    try:\n        r = ") + op.python +
                "\n        print(repr(float(r.real)), repr(float(r.imag)))\n"
                "    except ZeroDivisionError:\n        print('zero')\n";
    }
    std::vector<std::string> lines = ftest::numpy_lines(body);
    ASSERT_EQ(lines.size(), cases.size() * (sizeof ops / sizeof ops[0])) << "oracle";
    size_t line = 0;
    for (auto &c : cases) {
        for (auto &op : ops) {
            const std::string &want = lines[line++];
            xo_obj_t a = cx(c[0], c[1]), b = cx(c[2], c[3]);
            if (want == "zero") {
                EXPECT_EQ(raised_by([&] { binop(op.op, a, b); }).type, &xo_type_ZeroDivisionError);
                continue;
            }
            // A normal line holds the real and the imaginary part with one space between them.
            double re = std::stod(want.substr(0, want.find(' ')));
            double im = std::stod(want.substr(want.find(' ') + 1));
            float got_re, got_im;
            xo_obj_complex_get(binop(op.op, a, b), &got_re, &got_im);
            // Single precision against double: a relative error of a few float steps, scaled
            // by the larger part (cancellation in one part is relative to the other).
            double tol = 2e-5 * std::max({std::fabs(re), std::fabs(im), 1e-30}) *
                         (op.op == XO_BINARY_OP_POWER ? 50 : 1);
            // The limit of 1e30 stays well below the float32 maximum of about 3.4e38, leaving room
            // for larger intermediate values.
            if (!std::isfinite(re) || !std::isfinite(im) || std::fabs(re) > 1e30 || std::fabs(im) > 1e30) {
                continue;  // beyond single precision: not comparable
            }
            // For an expected 3+4j, both parts may be off by 2e-5 * 4 = 8e-5, or by 50 times that,
            // 4e-3, for a power. The 1e-30 term keeps the tolerance above zero when both parts are
            // zero.
            EXPECT_NEAR(got_re, re, tol) << op.python << " " << want;
            EXPECT_NEAR(got_im, im, tol) << op.python << " " << want;
        }
    }
}

TEST_F(ComplexTest, ErrorsAndPowerRules) {
    Raised r = raised_by([&] { binop(XO_BINARY_OP_TRUE_DIVIDE, cx(1, 2), xo_obj_new_small_int(0)); });
    EXPECT_EQ(r.type, &xo_type_ZeroDivisionError);
    EXPECT_EQ(r.message, "complex divide by zero");
    r = raised_by([&] { binop(XO_BINARY_OP_FLOOR_DIVIDE, cx(1, 2), xo_obj_new_small_int(1)); });
    EXPECT_EQ(r.type, &xo_type_TypeError);
    EXPECT_EQ(r.message, "can't truncate-divide a complex number");
    // A zero base fails when the exponent has an imaginary part or is negative. Exponent 0 gives 1
    // and a positive real exponent gives 0, as the checks below show.
    r = raised_by([&] { binop(XO_BINARY_OP_POWER, cx(0, 0), cx(1, 1)); });
    EXPECT_EQ(r.type, &xo_type_ZeroDivisionError);
    EXPECT_EQ(r.message, "0.0 to a complex power");
    r = raised_by([&] { binop(XO_BINARY_OP_POWER, cx(0, 0), xo_obj_new_small_int(-1)); });
    EXPECT_EQ(r.message, "0.0 to a complex power");
    EXPECT_EQ(text_of(binop(XO_BINARY_OP_POWER, cx(0, 0), xo_obj_new_small_int(0))), "(1+0j)");
    EXPECT_EQ(text_of(binop(XO_BINARY_OP_POWER, cx(0, 0), xo_obj_new_float(2.0f))), "0j");
    // A complex equals a real number only if its imaginary part is zero, so 1+0j matches 1 and
    // 1+1j does not.
    EXPECT_EQ(text_of(binop(XO_BINARY_OP_EQUAL, cx(1, 0), xo_obj_new_small_int(1))), "True");
    EXPECT_EQ(text_of(binop(XO_BINARY_OP_EQUAL, cx(1, 1), xo_obj_new_small_int(1))), "False");
    // Complex numbers have no ordering, so the slot declines even when both operands are equal.
    EXPECT_EQ(binop(XO_BINARY_OP_LESS, cx(1, 1), cx(1, 1)), XO_OBJ_NULL);
    EXPECT_EQ(binop(XO_BINARY_OP_ADD, cx(1, 1), xo_const_none), XO_OBJ_NULL);
    // A float left operand meets a complex through the complex slot's reflected operator.
    EXPECT_EQ(xo_obj_float_binary_op(XO_BINARY_OP_ADD, 1.0f, cx(1, 1)), XO_OBJ_NULL);
    // The reflected form divides the right operand by the left: 1.0 / 2j is -0.5j.
    EXPECT_EQ(text_of(binop(XO_BINARY_OP_REVERSE_TRUE_DIVIDE, cx(0, 2), xo_obj_new_float(1.0f))), "-0.5j");
}

TEST_F(ComplexTest, UnaryOperationsAndAttributes) {
    auto unary = xo_type_get_slot(&xo_type_complex, unary_op);
    EXPECT_EQ(text_of(unary(XO_UNARY_OP_NEGATIVE, cx(1, -2))), "(-1+2j)");
    EXPECT_EQ(text_of(unary(XO_UNARY_OP_ABS, cx(3, 4))), "5.0");
    EXPECT_EQ(unary(XO_UNARY_OP_BOOL, cx(0, 0)), xo_const_false);
    // One non-zero part is enough to make the value true.
    EXPECT_EQ(unary(XO_UNARY_OP_BOOL, cx(0, -1)), xo_const_true);
    // The parts are cut to 2 and 3 and combined by XOR, which gives 1.
    EXPECT_EQ(unary(XO_UNARY_OP_HASH, cx(2.5f, 3.5f)), xo_obj_new_small_int(3 ^ 2));
    xo_obj_t z = cx(1.5f, -2.5f);
    EXPECT_EQ(unary(XO_UNARY_OP_POSITIVE, z), z);
    auto attr = xo_type_get_slot(&xo_type_complex, attr);
    // XO_OBJ_NULL in dest[0] asks for a load, and the slot puts the attribute there.
    xo_obj_t dest[2] = {XO_OBJ_NULL, XO_OBJ_NULL};
    attr(z, XO_QSTR_real, dest);
    EXPECT_EQ(text_of(dest[0]), "1.5");
    // The previous answer must be cleared, or the slot would no longer see a load request.
    dest[0] = XO_OBJ_NULL;
    attr(z, XO_QSTR_imag, dest);
    EXPECT_EQ(text_of(dest[0]), "-2.5");
    // Stores are refused: the slot leaves the request untouched.
    xo_obj_t store[2] = {XO_OBJ_SENTINEL, xo_obj_new_small_int(1)};
    attr(z, XO_QSTR_real, store);
    EXPECT_EQ(store[0], XO_OBJ_SENTINEL);
    float re, im;
    xo_obj_complex_get(z, &re, &im);
    // Reading the object again confirms that the refused store left its real part alone.
    EXPECT_EQ(re, 1.5f);
}

}  // namespace
