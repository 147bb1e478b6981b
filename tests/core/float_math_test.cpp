// The math module through its globals table: the table's order and constants, functions
// against CPython's results rounded to single precision, integer and tuple results, and
// the domain errors.
#include <cfloat>
#include <cmath>
#include <random>
#include <string>

#include "py/modmath.h"
#include "py/objdict.h"
#include "py/objtuple.h"
#include "py/runtime.h"
#include "tests/core/float_test_support.h"
#include "tests/core/value_test_support.h"

namespace {

using MathTest = vtest::Interp;
using ftest::bits;
using ftest::text_of;

// Scans the used entries in order and compares spelled names. A missing name is recorded with
// ADD_FAILURE because googletest's fatal assertions need a function returning void; None is
// returned so that the caller can go on.
xo_obj_t member(const char *name) {
    const xo_map_t &map = xo_module_math_globals.map;
    for (size_t i = 0; i < map.used; i++) {
        if (std::string(qstr_str(xo_obj_qstr_value(map.table[i].key))) == name) {
            return map.table[i].value;
        }
    }
    ADD_FAILURE() << "no math." << name;
    return xo_const_none;
}

// Leaving out [b] makes a one-argument call. XO_OBJ_NULL marks the absence, so None can still be
// passed as a real argument.
xo_obj_t call(const char *name, xo_obj_t a, xo_obj_t b = XO_OBJ_NULL) {
    xo_obj_t args[2] = {a, b};
    return xo_call_function_n_kw(member(name), b == XO_OBJ_NULL ? 1 : 2, 0, args);
}

xo_obj_t fl(float f) { return xo_obj_new_float(f); }

TEST_F(MathTest, TableOrderAndConstants) {
    const char *names[] = {"__name__", "e", "pi", "sqrt", "pow", "exp", "log", "cos", "sin",
                           "tan", "acos", "asin", "atan", "atan2", "ceil", "copysign", "fabs",
                           "floor", "fmod", "frexp", "ldexp", "modf", "isfinite", "isinf",
                           "isnan", "trunc", "radians", "degrees"};
    const xo_map_t &map = xo_module_math_globals.map;
    // The loop indexes names by table position, so the sizes must agree first. Adding or removing
    // a module member means changing this list at the same position.
    ASSERT_EQ(map.used, sizeof names / sizeof names[0]);
    for (size_t i = 0; i < map.used; i++) {
        EXPECT_STREQ(qstr_str(xo_obj_qstr_value(map.table[i].key)), names[i]);
    }
    EXPECT_EQ(text_of(member("__name__")), "'math'");
    // The stored single-precision values: float32 of CPython's constants, handle-rounded.
    EXPECT_EQ((double)xo_obj_float_get(member("e")), 2.7182819843292236);
    EXPECT_EQ((double)xo_obj_float_get(member("pi")), 3.141592502593994);
    EXPECT_EQ(member("pi"), fl(3.14159265f));
}

// Each of the 17 table rows gets 40 argument pairs, so the script prints 680 lines. The second
// pass repeats the same nesting, and k ties each line to its arguments.
TEST_F(MathTest, FunctionsMatchCPythonWithinOneStoredStep) {
    struct Fun {
        const char *name;
        int n_args;
        // The ranges keep clear of errors and extremes: tan stops short of its pole at about
        // 1.571, exp stays below the float32 overflow near 88.7, and the two-argument log starts
        // at 1.5 so that its base cannot be 1.
        float lo, hi;  // argument range (the second argument's too)
    } funs[] = {
        {"sqrt", 1, 0, 1e6f},     {"exp", 1, -80, 80},     {"log", 1, 1e-30f, 1e30f},
        {"cos", 1, -10, 10},      {"sin", 1, -10, 10},     {"tan", 1, -1.5f, 1.5f},
        {"acos", 1, -1, 1},       {"asin", 1, -1, 1},      {"atan", 1, -1e3f, 1e3f},
        {"fabs", 1, -1e9f, 1e9f}, {"radians", 1, -720, 720}, {"degrees", 1, -7, 7},
        {"pow", 2, 0.01f, 20},    {"atan2", 2, -5, 5},     {"copysign", 2, -9, 9},
        {"fmod", 2, 0.5f, 100},   {"log", 2, 1.5f, 1000},
    };
    std::mt19937 rng(9);
    std::string body;
    std::vector<std::pair<float, float>> args;
    for (auto &f : funs) {
        for (int i = 0; i < 40; i++) {
            // Picks one of 100000 evenly spaced points from lo towards hi. For acos, a draw of
            // 50000 gives -1 + 2 * 0.5 = 0.
            auto pick = [&] { return ftest::stored(f.lo + (f.hi - f.lo) * (float)(rng() % 100000) / 100000.0f); };
            // Both values are drawn even for one-argument functions, which ignore b, so args holds
            // exactly one pair per output line.
            float a = pick(), b = pick();
            args.push_back({a, b});
            std::string call = std::string("math.") + f.name;
            char expr[160];
            if (std::string(f.name) == "log" && f.n_args == 2) {
                // ln x / ln base, each step in single precision.
                std::snprintf(expr, sizeof expr, "out(np.log(%s) / np.log(%s))\n",
                              ftest::py_f32(a).c_str(), ftest::py_f32(b).c_str());
            } else if (std::string(f.name) == "radians" || std::string(f.name) == "degrees") {
                // The module multiplies by the single-precision factor.
                std::snprintf(expr, sizeof expr, "out(np.float32(%s) * np.float32(%s))\n",
                              ftest::py_f32(a).c_str(),
                              std::string(f.name) == "radians" ? "0.017453292" : "57.295776");
            } else if (f.n_args == 1) {
                // float() hands Python double-precision arguments, so the reference is computed in
                // double and rounded to a stored float afterwards.
                std::snprintf(expr, sizeof expr, "out(%s(float(%s)))\n", call.c_str(), ftest::py_f32(a).c_str());
            } else {
                std::snprintf(expr, sizeof expr, "out(%s(float(%s), float(%s)))\n", call.c_str(),
                              ftest::py_f32(a).c_str(), ftest::py_f32(b).c_str());
            }
            body += expr;
        }
    }
    std::vector<std::string> lines = ftest::numpy_lines(body);
    ASSERT_EQ(lines.size(), args.size()) << "oracle";
    size_t k = 0;
    for (auto &f : funs) {
        for (int i = 0; i < 40; i++, k++) {
            // Results are compared as bit patterns. With equal signs the difference counts ulps;
            // with opposite signs the patterns lie about 2^31 apart, so a wrong sign fails even
            // when both values are tiny.
            uint32_t want = ftest::stored_bits(ftest::line_float(lines[k]));
            xo_obj_t r = f.n_args == 1 ? call(f.name, fl(args[k].first))
                                       : call(f.name, fl(args[k].first), fl(args[k].second));
            uint32_t got = bits(xo_obj_float_get(r));
            // The library's single-precision results may differ in the last bits from a
            // double result rounded: allow one stored step (4 ulp), beyond the sign.
            EXPECT_LE(got > want ? got - want : want - got, 4u)
                << f.name << "(" << args[k].first << ", " << args[k].second << ")";
        }
    }
}

// floor, ceil and trunc return integers, so ceil(-0.5) prints 0 and not -0.0, and floor works
// beyond 32 bits. frexp splits 8 into 0.5 * 2^4, and both parts from modf keep the sign. acos
// outside its domain yields nan, unlike sqrt of a negative number, which raises.
TEST_F(MathTest, IntegerTupleAndTestResults) {
    struct {
        const char *name;
        float a;
        const char *text;
    } cases[] = {
        {"floor", -0.5f, "-1"},        {"ceil", -0.5f, "0"},        {"trunc", -2.7f, "-2"},
        {"floor", 4294967296.0f, "4294967296"}, {"ceil", 2.5f, "3"},       {"frexp", 8.0f, "(0.5, 4)"},
        {"frexp", 0.0f, "(0.0, 0)"},   {"modf", -2.5f, "(-0.5, -2.0)"}, {"isinf", INFINITY, "True"},
        {"isinf", FLT_MAX * 2.0f, "True"},    {"isnan", NAN, "True"},      {"isfinite", 1.0f, "True"},
        {"isfinite", -INFINITY, "False"}, {"isnan", 1.0f, "False"}, {"acos", 2.0f, "nan"},
        {"sqrt", -0.0f, "-0.0"},       {"fabs", -0.0f, "0.0"},
    };
    for (auto &c : cases) {
        EXPECT_EQ(text_of(call(c.name, fl(c.a))), c.text) << c.name << "(" << c.a << ")";
    }
    EXPECT_EQ(text_of(call("ldexp", fl(1.5f), xo_obj_new_small_int(4))), "24.0");
    // 2^-140 lies below the smallest normal float32, 2^-126, so this checks that a subnormal
    // result is not flushed to zero.
    EXPECT_EQ(xo_obj_float_get(call("ldexp", fl(1.0f), xo_obj_new_small_int(-140))), std::ldexp(1.0f, -140));
    EXPECT_EQ(text_of(call("isinf", xo_obj_new_small_int(7))), "False");
    // The sign comes from a negative zero, which a test for less than zero would miss.
    EXPECT_EQ(text_of(call("copysign", fl(3.0f), fl(-0.0f))), "-3.0");
    // The result is a quotient of two rounded logarithms, so it need not be exactly 3.
    EXPECT_NEAR(xo_obj_float_get(call("log", fl(8.0f), fl(2.0f))), 3.0f, 1e-6f);
}

// A logarithm needs a positive argument and a positive base, and base 1 is refused because ln 1 =
// 0 would be the divisor. Converting to an integer separates NaN, a ValueError, from the
// infinities, an OverflowError.
TEST_F(MathTest, DomainAndConversionErrors) {
    struct {
        const char *name;
        xo_obj_t a, b;
        const xo_obj_type_t *type;
    } cases[] = {
        {"sqrt", fl(-1.0f), XO_OBJ_NULL, &xo_type_ValueError},
        {"log", fl(0.0f), XO_OBJ_NULL, &xo_type_ValueError},
        {"log", fl(-1.0f), XO_OBJ_NULL, &xo_type_ValueError},
        {"log", fl(8.0f), fl(1.0f), &xo_type_ValueError},
        {"log", fl(8.0f), fl(0.0f), &xo_type_ValueError},
        {"log", fl(8.0f), fl(-2.0f), &xo_type_ValueError},
        {"floor", fl(NAN), XO_OBJ_NULL, &xo_type_ValueError},
        {"ceil", fl(INFINITY), XO_OBJ_NULL, &xo_type_OverflowError},
        {"trunc", fl(-INFINITY), XO_OBJ_NULL, &xo_type_OverflowError},
        {"sqrt", xo_const_none, XO_OBJ_NULL, &xo_type_TypeError},
    };
    for (auto &c : cases) {
        Raised r = raised_by([&] { call(c.name, c.a, c.b); });
        EXPECT_EQ(r.type, c.type) << c.name;
        // floor of NaN is a failed integer conversion rather than a domain error, so only its type
        // is checked.
        if (c.type == &xo_type_ValueError && std::string(c.name) != "floor") {
            EXPECT_EQ(r.message, "math domain error") << c.name;
        }
    }
}

}  // namespace
