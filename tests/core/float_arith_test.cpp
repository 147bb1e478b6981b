// Float arithmetic through the float type's slots: results against numpy's float32 on
// CPython, the floor-division and modulo sign rules, powers, errors, unary operations and
// hashes that stay defined for NaN, infinities and out-of-range values.
#include <cmath>
#include <random>

#include "py/floatconv.h"
#include "py/objcomplex.h"
#include "py/objfloat.h"
#include "py/objstr.h"
#include "py/runtime.h"
#include "tests/core/float_test_support.h"
#include "tests/core/value_test_support.h"

namespace {

using FloatArithTest = vtest::Interp;
using ftest::bits;
using ftest::stored;
using ftest::text_of;

// The handle holds fewer mantissa bits than a float32, with neighbouring stored values 4 ulp
// apart, so a float can come back slightly changed. Tests that compare with an oracle pass their
// operands through stored() first.
xo_obj_t fl(float f) { return xo_obj_new_float(f); }

// The float of handle [o].
float value_of(xo_obj_t o) { return xo_obj_float_get(o); }

// Operands of every kind: ordinary values, tiny and huge ones, integers, zeros, specials.
float random_operand(std::mt19937 &rng) {
    // Both zeros are listed because the sign shows in results. 1e-40f is subnormal, 3.4e38f
    // overflows when doubled, and at 16777216 (2^24) adding 1 is lost to rounding.
    static const float edges[] = {0.0f, -0.0f, 1.0f, -1.0f, 0.5f, 3.0f, -7.5f, 2.0f,
                                  INFINITY, -INFINITY, 1e-40f, 3.4e38f, 1e-30f, 16777216.0f};
    // Two of the four draws reach the default case, so about half of the operands are wide-range
    // values and a quarter each are edges and integers.
    switch (rng() % 4) {
        case 0:
            return edges[rng() % (sizeof edges / sizeof edges[0])];
        case 1:
            // The remainder becomes an int before 1000 is subtracted; in unsigned arithmetic,
            // small draws would wrap to huge values. The range is -1000 to 1000.
            return (float)((int)(rng() % 2001) - 1000);
        default: {
            // Any finite value with an exponent in a wide band around 1.
            uint32_t exp = 127 - 40 + rng() % 80;
            // The biased exponent runs from 87 to 166, so magnitudes lie between 2^-40 and just
            // under 2^40. It reaches neither 0 nor 255, which keeps subnormals, infinities and NaN
            // out of this branch.
            return ftest::from_bits((rng() & 0x80000000u) | (exp << 23) | (rng() & 0x7FFFFF));
        }
    }
}

// One Python script evaluates each operator on each pair, and the comparison loops then walk pairs
// and operators in the same nesting. Reordering one side without the other would match results
// with the wrong expressions.
TEST_F(FloatArithTest, ArithmeticMatchesNumpyFloat32) {
    struct Op {
        // The first operand is passed as the left one even for the reverse operator, which is why
        // REVERSE_SUBTRACT pairs with "b - a".
        xo_binary_op_t op;
        const char *python;
        // Set where a zero divisor must raise. numpy would return inf or nan there, so the script
        // prints the word zero instead; -0.0 takes that path too, as it compares equal to 0.
        bool needs_divisor;
    } ops[] = {
        {XO_BINARY_OP_ADD, "a + b", false},          {XO_BINARY_OP_SUBTRACT, "a - b", false},
        {XO_BINARY_OP_MULTIPLY, "a * b", false},     {XO_BINARY_OP_TRUE_DIVIDE, "a / b", true},
        {XO_BINARY_OP_FLOOR_DIVIDE, "a // b", true}, {XO_BINARY_OP_MODULO, "a % b", true},
        {XO_BINARY_OP_INPLACE_ADD, "a + b", false},  {XO_BINARY_OP_REVERSE_SUBTRACT, "b - a", false},
    };
    std::mt19937 rng(2718);
    std::vector<std::pair<float, float>> cases;
    std::string body = "for a, b in [";
    for (int i = 0; i < 300; i++) {
        // Rounding to stored values up front gives numpy and the slot identical inputs. Otherwise
        // the handle would alter the right operand after the script had been written.
        float a = stored(random_operand(rng)), b = stored(random_operand(rng));
        cases.push_back({a, b});
        body += "(" + ftest::py_f32(a) + "," + ftest::py_f32(b) + "),";
    }
    body += "]:\n";
    for (auto &op : ops) {
        if (op.needs_divisor) {
            body += std::string("    out(") + op.python + ") if b != 0 else print('zero')\n";
        } else {
            body += std::string("    out(") + op.python + ")\n";
        }
    }
    std::vector<std::string> lines = ftest::numpy_lines(body);
    // Indexing lines is only valid with the full count, 300 pairs times 8 operators or 2400 lines,
    // so a short reply must end the test here.
    ASSERT_EQ(lines.size(), cases.size() * (sizeof ops / sizeof ops[0])) << "numpy oracle";
    size_t line = 0;
    for (auto &c : cases) {
        for (auto &op : ops) {
            const std::string &want = lines[line++];
            if (want == "zero") {
                Raised r = raised_by([&] { xo_obj_float_binary_op(op.op, c.first, fl(c.second)); });
                EXPECT_EQ(r.type, &xo_type_ZeroDivisionError) << op.python << " " << c.first;
                continue;
            }
            // The expected value takes the same rounding as a result held in a handle, so an exact
            // comparison is possible.
            float expected = stored(ftest::line_float(want));
            float got = value_of(xo_obj_float_binary_op(op.op, c.first, fl(c.second)));
            // NaN has many bit patterns, so only its being NaN is compared. Other results are
            // compared by bits, which also tells -0.0 from 0.0.
            if (std::isnan(expected)) {
                EXPECT_TRUE(std::isnan(got)) << op.python << " a=" << c.first << " b=" << c.second;
            } else {
                EXPECT_EQ(bits(got), bits(expected))
                    << op.python << " a=" << c.first << " b=" << c.second << " got " << got
                    << " want " << expected;
            }
        }
    }
}

// Bases are not negative, so the results stay real. They span 0 to about 100.3, and exponents span
// about -10.3 to 10.3.
TEST_F(FloatArithTest, PowerMatchesCPythonWithinOneStoredStep) {
    std::mt19937 rng(31415);
    std::vector<std::pair<float, float>> cases;
    std::string body = "for a, b in [";
    for (int i = 0; i < 200; i++) {
        float a = stored((float)(rng() % 100000) / 997.0f);
        float b = stored(((float)(rng() % 2000) - 1000.0f) / 97.0f);
        cases.push_back({a, b});
        body += "(" + ftest::py_f32(a) + "," + ftest::py_f32(b) + "),";
    }
    // float() makes Python compute the power in double precision. The result is rounded to a
    // stored float only in the comparison below.
    body += "]:\n    out(float(a) ** float(b) if float(a) ** float(b) < 3.5e38 else math.inf)\n";
    std::vector<std::string> lines = ftest::numpy_lines(body);
    ASSERT_EQ(lines.size(), cases.size()) << "oracle";
    for (size_t i = 0; i < cases.size(); i++) {
        // Different libraries' powf may differ in the last bit: one stored step (4 ulp).
        uint32_t want = ftest::stored_bits(ftest::line_float(lines[i]));
        // For floats of equal sign, the bit patterns read as integers are ordered like the values,
        // so their difference counts ulps. The larger is the minuend because an unsigned
        // difference would otherwise wrap.
        uint32_t got = bits(value_of(xo_obj_float_binary_op(XO_BINARY_OP_POWER, cases[i].first,
                                                             fl(cases[i].second))));
        EXPECT_LE(got > want ? got - want : want - got, 4u) << cases[i].first << " ** " << cases[i].second;
    }
}

// Floor division rounds towards minus infinity and the remainder takes the divisor's sign: -7.5 //
// 2 is -4, leaving -7.5 + 8 = 0.5. A zero remainder also takes that sign, so 0.0 % -1.0 is -0.0.
TEST_F(FloatArithTest, FloorDivisionModuloAndPowerRules) {
    struct {
        float a;
        xo_binary_op_t op;
        float b;
        const char *text;
    } cases[] = {
        {7.5f, XO_BINARY_OP_FLOOR_DIVIDE, 2.0f, "3.0"},
        {-7.5f, XO_BINARY_OP_FLOOR_DIVIDE, 2.0f, "-4.0"},
        {-7.5f, XO_BINARY_OP_MODULO, 2.0f, "0.5"},
        {7.5f, XO_BINARY_OP_MODULO, -2.0f, "-0.5"},
        {0.0f, XO_BINARY_OP_MODULO, -1.0f, "-0.0"},
        {-0.0f, XO_BINARY_OP_MODULO, 1.0f, "0.0"},
        {7.5f, XO_BINARY_OP_DIVMOD, 2.0f, "(3.0, 1.5)"},
        {-7.5f, XO_BINARY_OP_DIVMOD, 2.0f, "(-4.0, 0.5)"},
        {1.0f, XO_BINARY_OP_FLOOR_DIVIDE, -3.0f, "-1.0"},
        {0.0f, XO_BINARY_OP_FLOOR_DIVIDE, -3.0f, "-0.0"},
        {0.0f, XO_BINARY_OP_POWER, 0.0f, "1.0"},
        {2.0f, XO_BINARY_OP_POWER, -1.0f, "0.5"},
        {-8.0f, XO_BINARY_OP_POWER, 2.0f, "64.0"},
        {1.0f, XO_BINARY_OP_LESS, 2.0f, "True"},
        {NAN, XO_BINARY_OP_EQUAL, NAN, "False"},
        {NAN, XO_BINARY_OP_NOT_EQUAL, NAN, "True"},
        {2.0f, XO_BINARY_OP_MORE_EQUAL, 2.0f, "True"},
    };
    for (auto &c : cases) {
        // Comparing text lets one table cover floats, tuples and booleans, and makes the sign of a
        // zero visible.
        EXPECT_EQ(text_of(xo_obj_float_binary_op(c.op, c.a, fl(c.b))), c.text) << c.a << " op " << (int)c.op;
    }
    // A negative base with a fractional exponent has a complex result: (-8) ** (1/3).
    xo_obj_t root = xo_obj_float_binary_op(XO_BINARY_OP_POWER, -8.0f, fl(1.0f / 3.0f));
    // The parts may be read only from a complex object, so any other result has to stop the test.
    ASSERT_TRUE(xo_obj_type_is(root, &xo_type_complex));
    float re, im;
    xo_obj_complex_get(root, &re, &im);
    // This is the principal root: magnitude 2 at 60 degrees, so the parts are 2 * cos 60 = 1 and 2
    // * sin 60 = 1.732.
    EXPECT_NEAR(re, 1.0f, 1e-5f);
    EXPECT_NEAR(im, 1.7320508f, 1e-5f);
    // Integers and booleans convert; anything else is unsupported.
    EXPECT_EQ(text_of(xo_obj_float_binary_op(XO_BINARY_OP_ADD, 0.5f, xo_obj_new_small_int(2))), "2.5");
    EXPECT_EQ(text_of(xo_obj_float_binary_op(XO_BINARY_OP_ADD, 0.5f, xo_const_true)), "1.5");
    // An unsupported case is reported by returning XO_OBJ_NULL, not by raising. The next check
    // shows that the operator alone can cause it, even with two floats.
    EXPECT_EQ(xo_obj_float_binary_op(XO_BINARY_OP_ADD, 0.5f, xo_const_none), XO_OBJ_NULL);
    EXPECT_EQ(xo_obj_float_binary_op(XO_BINARY_OP_OR, 0.5f, fl(1.0f)), XO_OBJ_NULL);
}

// A divisor of -0.0 counts as zero, and 0.0 / 0.0 raises rather than giving NaN. Zero to a finite
// negative power is included because it amounts to 1 / 0.
TEST_F(FloatArithTest, DivisionByZeroRaises) {
    struct {
        float a;
        xo_binary_op_t op;
        float b;
    } cases[] = {
        {1.0f, XO_BINARY_OP_TRUE_DIVIDE, 0.0f}, {1.0f, XO_BINARY_OP_FLOOR_DIVIDE, -0.0f},
        {1.0f, XO_BINARY_OP_MODULO, 0.0f},      {1.0f, XO_BINARY_OP_DIVMOD, 0.0f},
        {0.0f, XO_BINARY_OP_POWER, -1.0f},      {-0.0f, XO_BINARY_OP_POWER, -2.5f},
        {0.0f, XO_BINARY_OP_INPLACE_TRUE_DIVIDE, 0.0f},
    };
    for (auto &c : cases) {
        Raised r = raised_by([&] { xo_obj_float_binary_op(c.op, c.a, fl(c.b)); });
        EXPECT_EQ(r.type, &xo_type_ZeroDivisionError) << c.a << " op " << (int)c.op;
        EXPECT_EQ(r.message, "division by zero");
    }
    // An infinite negative exponent is no division: 0.0 ** -inf is inf.
    EXPECT_EQ(text_of(xo_obj_float_binary_op(XO_BINARY_OP_POWER, 0.0f, fl(-INFINITY))), "inf");
}

// The one-step path the interpreter takes gives the general operation's answer, or leaves
// the case to it (division by zero, equality with an int, operators it does not do).
TEST_F(FloatArithTest, QuickPathAgreesWithTheGeneralOperation) {
    const float floats[] = {0.0f, -0.0f, 1.5f, -2.25f, 3.0f, 16777216.0f, 1e-40f, 3.4e38f,
                            INFINITY, -INFINITY, NAN};
    // 16777217 is 2^24 + 1, which a float32 cannot hold, so both paths must round it alike when
    // they convert it.
    const xo_int_t ints[] = {0, 1, -3, 16777217, XO_SMALL_INT_MAX, XO_SMALL_INT_MIN};
    std::vector<xo_obj_t> operands;
    for (float f : floats) {
        operands.push_back(fl(f));
    }
    for (xo_int_t i : ints) {
        operands.push_back(xo_obj_new_small_int(i));
    }
    operands.push_back(xo_const_true);
    operands.push_back(xo_const_none);
    // Counts the answered pairs. Without the minimum checked after the loops, a quick path that
    // declined everything would pass by skipping every comparison.
    size_t quick = 0;
    for (unsigned op = 0; op <= XO_BINARY_OP_IS_NOT; op++) {
        for (xo_obj_t a : operands) {
            for (xo_obj_t b : operands) {
                xo_obj_t got = xo_obj_float_binary_quick(op, a, b);
                if (got == XO_OBJ_NULL) {
                    continue;
                }
                quick++;
                // Pairs without a float must be declined, so two integers have to give
                // XO_OBJ_NULL.
                EXPECT_TRUE(xo_obj_is_float(a) || xo_obj_is_float(b));
                xo_obj_t want = XO_OBJ_NULL;
                Raised r = raised_by([&] { want = xo_binary_op((xo_binary_op_t)op, a, b); });
                // A null type means nothing was raised. If the general operation raises, the quick
                // path should have declined the pair instead of answering.
                ASSERT_EQ(r.type, nullptr) << "op " << op << " " << text_of(a) << ", " << text_of(b);
                // Float handles carry the value itself, so equal handles mean equal stored bits,
                // the sign of zero included.
                EXPECT_EQ(got, want) << "op " << op << " " << text_of(a) << ", " << text_of(b);
            }
        }
    }
    // Every arithmetic operator and ordering in both forms was taken on the quick path.
    EXPECT_GT(quick, 14u * 100u);
    EXPECT_EQ(xo_obj_float_binary_quick(XO_BINARY_OP_TRUE_DIVIDE, fl(1.0f), fl(0.0f)), XO_OBJ_NULL);
    EXPECT_EQ(xo_obj_float_binary_quick(XO_BINARY_OP_INPLACE_TRUE_DIVIDE, fl(1.0f), xo_obj_new_small_int(0)), XO_OBJ_NULL);
    EXPECT_EQ(xo_obj_float_binary_quick(XO_BINARY_OP_EQUAL, fl(1.0f), xo_obj_new_small_int(1)), XO_OBJ_NULL);
}

// Calling the slot directly exposes its XO_OBJ_NULL reply for an unsupported operator.
xo_obj_t unary(xo_unary_op_t op, xo_obj_t o) {
    return xo_type_get_slot(&xo_type_float, unary_op)(op, o);
}

TEST_F(FloatArithTest, UnaryOperationsAndHashes) {
    EXPECT_EQ(text_of(unary(XO_UNARY_OP_NEGATIVE, fl(0.0f))), "-0.0");
    EXPECT_EQ(text_of(unary(XO_UNARY_OP_ABS, fl(-0.0f))), "0.0");
    EXPECT_EQ(text_of(unary(XO_UNARY_OP_ABS, fl(-2.5f))), "2.5");
    // NaN is true because it is not equal to zero, while both zeros are false.
    EXPECT_EQ(unary(XO_UNARY_OP_BOOL, fl(NAN)), xo_const_true);
    EXPECT_EQ(unary(XO_UNARY_OP_BOOL, fl(-0.0f)), xo_const_false);
    EXPECT_EQ(unary(XO_UNARY_OP_INVERT, fl(1.0f)), XO_OBJ_NULL);
    // A whole float hashes to its integer value. Fractions are cut towards zero, so -2.5 gives -2
    // where rounding down would give -3.
    EXPECT_EQ(unary(XO_UNARY_OP_HASH, fl(2.0f)), xo_obj_new_small_int(2));
    EXPECT_EQ(unary(XO_UNARY_OP_HASH, fl(2.5f)), xo_obj_new_small_int(2));
    EXPECT_EQ(unary(XO_UNARY_OP_HASH, fl(-2.5f)), xo_obj_new_small_int(-2));
    // Regression: NaN, infinities and values beyond 32 bits were converted with a plain cast,
    // undefined behaviour that gives INT32_MIN for all of them on x86. They saturate.
    EXPECT_EQ(unary(XO_UNARY_OP_HASH, fl(NAN)), xo_obj_new_small_int(0));
    EXPECT_EQ(unary(XO_UNARY_OP_HASH, fl(INFINITY)), XO_OBJ_NEW_SMALL_INT(INT32_MAX));
    EXPECT_EQ(unary(XO_UNARY_OP_HASH, fl(1e30f)), XO_OBJ_NEW_SMALL_INT(INT32_MAX));
    EXPECT_EQ(unary(XO_UNARY_OP_HASH, fl(-INFINITY)), XO_OBJ_NEW_SMALL_INT(INT32_MIN));
    EXPECT_NE(unary(XO_UNARY_OP_HASH, fl(INFINITY)), unary(XO_UNARY_OP_HASH, fl(-INFINITY)));
    xo_obj_t z = xo_obj_new_complex(NAN, INFINITY);
    // The complex hash is the XOR of its parts' hashes: NaN contributes 0 and infinity INT32_MAX.
    EXPECT_EQ(xo_type_get_slot(&xo_type_complex, unary_op)(XO_UNARY_OP_HASH, z),
              XO_OBJ_NEW_SMALL_INT(INT32_MAX ^ 0));
}

xo_obj_t make_float(size_t n, const xo_obj_t *args) {
    return xo_type_get_slot(&xo_type_float, make_new)(&xo_type_float, n, 0, args);
}

TEST_F(FloatArithTest, Construction) {
    EXPECT_EQ(text_of(make_float(0, nullptr)), "0.0");
    xo_obj_t args[] = {xo_obj_new_small_int(3), xo_const_true, fl(1.5f), xo_const_none};
    EXPECT_EQ(text_of(make_float(1, &args[0])), "3.0");
    EXPECT_EQ(text_of(make_float(1, &args[1])), "1.0");
    // A float argument comes back as the same handle.
    EXPECT_EQ(make_float(1, &args[2]), args[2]);
    // Surrounding spaces and an underscore between digits are accepted: -15.25e1 is -152.5.
    xo_obj_t text = xo_obj_new_str(" -1_5.25e1 ", 11);
    EXPECT_EQ(text_of(make_float(1, &text)), "-152.5");
    EXPECT_EQ(raised_by([&] { make_float(1, &args[3]); }).type, &xo_type_TypeError);
    EXPECT_EQ(raised_by([&] { make_float(2, &args[0]); }).type, &xo_type_TypeError);
    // An imaginary literal is a number but not a float, so it is a ValueError; the wrong argument
    // type or count above is a TypeError.
    xo_obj_t bad = xo_obj_new_str("1j", 2);
    Raised r = raised_by([&] { make_float(1, &bad); });
    EXPECT_EQ(r.type, &xo_type_ValueError);
    EXPECT_EQ(r.message, "invalid syntax for number");
}

}  // namespace
