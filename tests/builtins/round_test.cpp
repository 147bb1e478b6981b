// round(x, ndigits) for floats at the edges of single precision: where 10^ndigits or
// x * 10^ndigits leaves the float range the formula rint(x * f) / f gave NaN; the language
// answers x itself (digits far to the right) or a zero of x's sign (far to the left).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "py/modbuiltins.h"

namespace {

struct round_case {
    float x;
    int ndigits;
    float expect;
};

// Expectations from CPython 3.11 (its doubles agree on these values).
const round_case cases[] = {
    {1.5f, 39, 1.5f},        {-1.5f, 40, -1.5f},         {2.0f, 1000, 2.0f},
    {1.5f, -39, 0.0f},       {-1.5f, -40, -0.0f},        {-2.0f, -1000, -0.0f},
    {1e30f, 20, 1e30f},      {123.456f, 30, 123.456f},   {0.0f, 50, 0.0f},
    {-0.0f, -50, -0.0f},     {2.5f, 0, 2.0f},            {3.5f, 0, 4.0f},
    {-2.5f, 0, -2.0f},       {1250.0f, -2, 1200.0f},     {1350.0f, -2, 1400.0f},
    {0.4f, 0, 0.0f},         {-0.4f, 0, -0.0f},          {3e7f, 2, 3e7f},
};

TEST(RoundFloat, EdgesOfTheRangeKeepTheValueOrGiveASignedZero) {
    for (const round_case &c : cases) {
        float r = xo_builtin_round_float(c.x, c.ndigits);
        EXPECT_FALSE(std::isnan(r)) << c.x << " " << c.ndigits;
        EXPECT_EQ(r, c.expect) << c.x << " " << c.ndigits;
        EXPECT_EQ(std::signbit(r), std::signbit(c.expect)) << c.x << " " << c.ndigits;
    }
}

TEST(RoundFloat, NonFiniteValuesPassThrough) {
    const float inf = std::numeric_limits<float>::infinity();
    const int digits[] = {-1000, -39, -1, 0, 2, 39, 1000};
    for (int d : digits) {
        EXPECT_EQ(xo_builtin_round_float(inf, d), inf);
        EXPECT_EQ(xo_builtin_round_float(-inf, d), -inf);
        EXPECT_TRUE(std::isnan(xo_builtin_round_float(std::nanf(""), d)));
    }
}

TEST(RoundFloat, OrdinaryDigitsRoundTheScaledValue) {
    EXPECT_NEAR(xo_builtin_round_float(1.2345f, 2), 1.23f, 1e-6f);
    EXPECT_NEAR(xo_builtin_round_float(-1.2355f, 3), -1.236f, 1e-6f);
    EXPECT_EQ(xo_builtin_round_float(15.0f, -1), 20.0f);
    EXPECT_EQ(xo_builtin_round_float(25.0f, -1), 20.0f);
}

}  // namespace
