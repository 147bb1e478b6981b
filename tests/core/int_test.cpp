// The int type over both representations: arithmetic through its binary_op slot against
// CPython, the representation rule, parsing, and true division of big operands.
#include <cmath>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "py/objint.h"
#include "py/parsenum.h"
#include "py/runtime.h"
#include "tests/core/value_test_support.h"
#include "tests/support/cpython.h"

namespace {

using IntTest = vtest::Interp;

// The text of [o] as its print slot writes it.
std::string text_of(xo_obj_t o) {
    // The print object writes into the vstr, so running the ordinary repr printer collects its
    // output there; the result is then copied out by length rather than up to a terminator.
    vstr_t vstr;
    xo_print_t print;
    vstr_init_print(&vstr, 16, &print);
    xo_obj_print_helper(&print, o, PRINT_REPR);
    return std::string(vstr.buf, vstr.len);
}

// Malformed text raises instead of returning a marker, so a caller that expects failure has to
// wrap the call in raised_by.
xo_obj_t parse(const std::string &text, int base = 10) {
    return xo_parse_num_integer(text.c_str(), text.size(), base, nullptr);
}

// Decimal operands of every size around the small-int boundary and beyond.
std::string random_operand(std::mt19937 &rng) {
    // Small ints span -2**30 to 2**30 - 1, so the list holds both limits and the first value past
    // each, then the signed 32-bit limits and 2**32.
    static const char *edges[] = {"0", "1", "-1", "1073741823", "-1073741824", "1073741824",
                                  "-1073741825", "2147483647", "-2147483648", "4294967296"};
    if (rng() % 4 == 0) {
        // The 10 must equal the number of entries in edges.
        return edges[rng() % 10];
    }
    std::string text = rng() % 2 ? "-" : "";
    // The first digit is 1 to 9 because the text is also pasted into Python source, which rejects
    // a decimal literal such as 012. Up to 39 more digits follow, giving 1 to 40 in all.
    text += std::to_string(1 + rng() % 9);
    for (int n = rng() % 40; n > 0; n--) {
        text += std::to_string(rng() % 10);
    }
    return text;
}

// Each pair becomes one line of results on both sides, and whole lines are compared. The order of
// ops fixes the column order in the script and in the loop that builds got, so an entry added
// there reaches both.
TEST_F(IntTest, ArithmeticMatchesCPython) {
    struct Op {
        xo_binary_op_t op;
        const char *python;
    } ops[] = {
        {XO_BINARY_OP_ADD, "a + b"},        {XO_BINARY_OP_SUBTRACT, "a - b"},
        {XO_BINARY_OP_MULTIPLY, "a * b"},   {XO_BINARY_OP_AND, "a & b"},
        {XO_BINARY_OP_OR, "a | b"},         {XO_BINARY_OP_XOR, "a ^ b"},
        {XO_BINARY_OP_INPLACE_ADD, "a + b"}, {XO_BINARY_OP_LESS, "a < b"},
        {XO_BINARY_OP_EQUAL, "a == b"},     {XO_BINARY_OP_MORE_EQUAL, "a >= b"},
    };
    std::mt19937 rng(4242);
    // The fixed seed gives the same pairs on every run, so a reported failure can be repeated.
    std::vector<std::pair<std::string, std::string>> cases;
    for (int i = 0; i < 150; i++) {
        cases.push_back({random_operand(rng), random_operand(rng)});
    }
    std::ostringstream script;
    // All pairs go into one script, so CPython is started once rather than 150 times.
    script << "for a, b in [";
    for (auto &c : cases) {
        script << "(" << c.first << "," << c.second << "),";
    }
    script << "]:\n    print(' '.join(str(x) for x in [";
    for (auto &op : ops) {
        script << op.python << ",";
    }
    // The division columns are left out when b is zero; the sign check in the loop below must skip
    // the same three or the columns shift.
    script << "] + ([a // b, a % b, divmod(a, b)] if b else []) + [a << 5, a >> 3]))\n";
    std::istringstream expected(cpython_run(script.str()));
    for (auto &c : cases) {
        std::string want;
        // Stops the test if the script printed fewer lines than there are pairs, for example after
        // a syntax error.
        ASSERT_TRUE(std::getline(expected, want));
        xo_obj_t a = parse(c.first), b = parse(c.second);
        std::string got;
        for (auto &op : ops) {
            got += text_of(xo_obj_int_binary_op(op.op, a, b)) + " ";
        }
        if (xo_obj_int_sign(b) != 0) {
            got += text_of(xo_obj_int_binary_op(XO_BINARY_OP_FLOOR_DIVIDE, a, b)) + " ";
            got += text_of(xo_obj_int_binary_op(XO_BINARY_OP_MODULO, a, b)) + " ";
            got += text_of(xo_obj_int_binary_op(XO_BINARY_OP_DIVMOD, a, b)) + " ";
        }
        got += text_of(xo_obj_int_binary_op(XO_BINARY_OP_LSHIFT, a, xo_obj_new_small_int(5))) + " ";
        // No trailing space after the last column, since join puts spaces only between items.
        got += text_of(xo_obj_int_binary_op(XO_BINARY_OP_RSHIFT, a, xo_obj_new_small_int(3)));
        EXPECT_EQ(got, want) << c.first << " , " << c.second;
    }
}

TEST_F(IntTest, ResultsThatFitAreSmallAndEqualValuesHashAlike) {
    xo_obj_t big = parse("1073741824");  // 2**30
    EXPECT_FALSE(xo_obj_is_small_int(big));
    // 2**30 - 1 is the largest small int, so this subtraction must come back across the boundary
    // as a small int.
    xo_obj_t back = xo_obj_int_binary_op(XO_BINARY_OP_SUBTRACT, big, xo_obj_new_small_int(1));
    ASSERT_TRUE(xo_obj_is_small_int(back));
    EXPECT_EQ(xo_obj_small_int_value(back), 1073741823);

    // Negation of a big integer does not normalise: -(2**30) stays an object.
    xo_obj_t neg = xo_obj_int_unary_op(XO_UNARY_OP_NEGATIVE, big);
    EXPECT_FALSE(xo_obj_is_small_int(neg));
    xo_obj_t smallest = xo_obj_new_small_int(XO_SMALL_INT_MIN);
    EXPECT_EQ(xo_obj_int_binary_op(XO_BINARY_OP_EQUAL, neg, smallest), xo_const_true);
    // Equal values must hash alike whatever their form, or a dict key stored as one could not be
    // found through the other.
    EXPECT_EQ(xo_obj_int_unary_op(XO_UNARY_OP_HASH, neg), smallest);

    // The parts of divmod(10**20, 10**20) are objects holding 1 and 0.
    xo_obj_t e20 = parse("100000000000000000000");
    xo_obj_t parts = xo_obj_int_binary_op(XO_BINARY_OP_DIVMOD, e20, e20);
    xo_obj_t *items;
    xo_obj_get_array_fixed_n(parts, 2, &items);
    EXPECT_FALSE(xo_obj_is_small_int(items[0]));
    EXPECT_EQ(xo_obj_int_unary_op(XO_UNARY_OP_HASH, items[0]), xo_obj_new_small_int(1));
    EXPECT_EQ(xo_obj_int_unary_op(XO_UNARY_OP_HASH, items[1]), xo_obj_new_small_int(0));
}

TEST_F(IntTest, ParsingFollowsThePrefixAndUnderscoreRules) {
    // With base 0 the prefix picks the base, and a leading zero is accepted only when the value is
    // zero: "00" parses, "010" does not. "zz" in base 36 is 35 * 36 + 35 = 1295.
    struct {
        const char *text;
        int base;
        const char *value;  // null: ValueError
    } cases[] = {
        {"0x1F", 16, "31"},   {"0x1F", 0, "31"},   {"1f", 16, "31"},     {"0b101", 0, "5"},
        {"010", 0, nullptr},  {"00", 0, "0"},      {" -12 ", 10, "-12"}, {"1_000", 10, "1000"},
        {"1_000_000_000_000", 10, "1000000000000"}, {"", 10, nullptr},    {"-", 10, nullptr},
        {"0o17", 8, "15"},    {"0x", 16, nullptr}, {"12 3", 10, nullptr}, {"zz", 36, "1295"},
        {"-1073741824", 10, "-1073741824"},        {"99999999999999999999x", 10, nullptr},
        {"  +123456789012345678901234567890  ", 0, "123456789012345678901234567890"},
    };
    for (auto &c : cases) {
        xo_obj_t result = XO_OBJ_NULL;
        Raised r = raised_by([&] { result = parse(c.text, c.base); });
        if (c.value == nullptr) {
            EXPECT_EQ(r.type, &xo_type_ValueError) << c.text;
        } else {
            // Must be fatal: after a raise, result is still null and cannot be printed.
            ASSERT_EQ(r.type, nullptr) << c.text << ": " << r.message;
            EXPECT_EQ(text_of(result), c.value) << c.text;
        }
    }
    Raised bad = raised_by([] { parse("010", 0); });
    EXPECT_EQ(bad.message, "invalid syntax for integer with base 0");
    Raised base = raised_by([] { parse("12", 1); });
    EXPECT_EQ(base.message, "base must be 2-36");
}

// Above 2**24 floats are 2 apart, so 16777219 lies midway between 16777218 and 16777220 and goes
// to the one with the even significand.
TEST_F(IntTest, TrueDivisionOfBigOperandsIsExact) {
    // Converting both operands to float first gives inf / inf = NaN for these.
    struct {
        const char *a, *b;
        float quotient;
    } cases[] = {
        {"1606938044258990275541962092341162602522202993782792835301376",  // 2**200
         "803469022129495137770981046170581301261101496891396417650688", 2.0f},  // 2**199
        {"10000000000000000000000000000000000000000", "1000000000000000000000000000000000000000",
         10.0f},
        {"100000000000000000000", "10000000000", 1e10f},
        {"1", "3", 1.0f / 3.0f},
        {"-7", "2", -3.5f},
        {"16777217", "1", 16777216.0f},  // 2**24 + 1 rounds to even
        {"16777219", "1", 16777220.0f},
    };
    for (auto &c : cases) {
        xo_obj_t q = xo_obj_int_binary_op(XO_BINARY_OP_TRUE_DIVIDE, parse(c.a), parse(c.b));
        ASSERT_TRUE(xo_obj_is_float(q)) << c.a << " / " << c.b;
        // The expected value also passes through a float object, so any precision lost by storing
        // it is lost on both sides.
        EXPECT_EQ(xo_obj_float_get(q), xo_obj_float_get(xo_obj_new_float(c.quotient)))
            << c.a << " / " << c.b;
    }
    Raised zero = raised_by([] {
        xo_obj_int_binary_op(XO_BINARY_OP_TRUE_DIVIDE, parse("100000000000000000000"),
                             xo_obj_new_small_int(0));
    });
    EXPECT_EQ(zero.type, &xo_type_ZeroDivisionError);
}

TEST_F(IntTest, ConversionsAndErrors) {
    // 2**31 is one past the largest signed 32-bit word. The truncating getter keeps the low bits
    // instead, so 2**32 + 1 gives 1.
    Raised word = raised_by([] { xo_obj_int_get_checked(parse("2147483648")); });
    EXPECT_EQ(word.type, &xo_type_OverflowError);
    EXPECT_EQ(word.message, "overflow converting long int to machine word");
    EXPECT_EQ(xo_obj_int_get_truncated(parse("4294967297")), 1);
    Raised shift = raised_by([] {
        xo_obj_int_binary_op(XO_BINARY_OP_LSHIFT, parse("5"), xo_obj_new_small_int(-1));
    });
    EXPECT_EQ(shift.message, "negative shift count");
    Raised nan = raised_by([] { xo_obj_new_int_from_float(NAN); });
    EXPECT_EQ(nan.type, &xo_type_ValueError);
    EXPECT_EQ(nan.message, "can't convert NaN to int");
    Raised inf = raised_by([] { xo_obj_new_int_from_float(INFINITY); });
    EXPECT_EQ(inf.type, &xo_type_OverflowError);
    // Conversion drops the fraction towards zero; rounding down would give -4.
    EXPECT_EQ(text_of(xo_obj_new_int_from_float(-3.99f)), "-3");
    EXPECT_EQ(text_of(xo_obj_new_int_from_float(1e10f)), "10000000000");
    EXPECT_EQ(text_of(xo_obj_new_int_from_ll(INT64_MIN)), "-9223372036854775808");
    EXPECT_EQ(text_of(xo_obj_new_int_from_ull(UINT64_MAX)), "18446744073709551615");

    // Grouped and prefixed text, as format() asks for it.
    char stack[8];
    char *buf = stack;
    size_t size = sizeof stack, len = 0;
    // The 17 characters cannot fit the 8-byte stack buffer, so buf and size are passed by address
    // and can be replaced. Read the text from the returned pointer, not from buf.
    char *t = xo_obj_int_formatted(&buf, &size, &len, parse("1000000000000"), 10, nullptr, 'a', ',');
    EXPECT_EQ(std::string(t, len), "1,000,000,000,000");
    // 2**40 is a 1 and ten zeros in hex; digits are grouped in fours here, against threes for the
    // decimal comma.
    t = xo_obj_int_formatted(&buf, &size, &len, parse("1099511627776"), 16, nullptr, 'a', '_');
    EXPECT_EQ(std::string(t, len), "100_0000_0000");
    // The sign goes before the prefix, and 'A' raises the digits but leaves the prefix as given.
    t = xo_obj_int_formatted(&buf, &size, &len, xo_obj_new_small_int(-255), 16, "0x", 'A', 0);
    EXPECT_EQ(std::string(t, len), "-0xFF");
}

}  // namespace
