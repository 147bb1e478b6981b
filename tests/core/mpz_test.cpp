// The big-integer digit layer, checked against CPython's integers on random operands of
// every sign and size, plus the edge cases of floor division, shifts and two's complement.
#include <algorithm>
#include <cstdio>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "py/mpz.h"
#include "tests/core/value_test_support.h"
#include "tests/support/cpython.h"

namespace {

using MpzTest = vtest::Interp;

// An operand as hex text, built from random digits without going through the code under
// test: "-0x1f", "0x0".
std::string random_hex(std::mt19937 &rng) {
    static const char hex[] = "0123456789abcdef";
    // A count of 0 leaves the text empty, which becomes "0x0" below, so zero turns up as an
    // operand about once in fourteen draws.
    int digits = rng() % 14;  // 16-bit digits, up to 13 of them
    std::string text;
    for (int i = 0; i < digits * 4; i++) {
        text += hex[rng() % 16];
    }
    // Sprinkle the top digits with zeros and ones, where carries and borrows are decided.
    if (!text.empty() && rng() % 3 == 0) {
        // Only the first hex character changes: 'f' fills the top four bits, and '0' makes the
        // number shorter once the leading zeros are stripped.
        text[0] = rng() % 2 ? 'f' : '0';
    }
    // Leading zeros go so that zero has the single spelling "0", which the sign test below relies
    // on: "0000" would otherwise pass it and become "-0x0000". An empty text finds no character
    // either and also ends as "0".
    size_t nz = text.find_first_not_of('0');
    text = nz == std::string::npos ? "0" : text.substr(nz);
    bool neg = rng() % 2 && text != "0";
    return std::string(neg ? "-" : "") + "0x" + text;
}

// A value from hex text like random_hex's.
struct Value {
    // Owned by the Value: both constructors initialise it and the destructor ends it, so the tests
    // pass Values by reference and never by copy.
    mpz_t z;
    explicit Value(const std::string &text) {
        mpz_init_zero(&z);
        bool neg = text[0] == '-';
        // The parser takes bare digits and gets the sign as a separate argument, so the sign and
        // "0x" are skipped here: "-0x1f" starts at offset 3 and "0x1f" at offset 2, both leaving
        // "1f".
        const char *digits = text.c_str() + (neg ? 3 : 2);
        // The return value is the number of characters consumed. Comparing it with the length
        // catches a parse that stopped early, which would otherwise go on as a wrong operand.
        size_t used = mpz_set_from_str(&z, digits, std::strlen(digits), neg, 16);
        EXPECT_EQ(used, std::strlen(digits));
    }
    // A zero to be used as the destination of an operation.
    Value() { mpz_init_zero(&z); }
    ~Value() { mpz_deinit(&z); }
    std::string hex() const { return text(16, "0x", 0); }
    std::string text(unsigned base, const char *prefix, char comma) const {
        // The size is asked for first, with the same base, prefix and comma as the printing call,
        // because all three affect how long the text gets. It must exceed the length actually
        // written, which the check below demands, so the string is cut to n afterwards.
        std::string out(mpz_as_str_size(&z, base, prefix, comma), '\0');
        size_t n = mpz_as_str_inpl(&z, base, prefix, 'a', comma, out.data());
        EXPECT_LT(n, out.size());
        out.resize(n);
        return out;
    }
};

struct Case {
    std::string a, b;
    // The random test draws shifts from 0 to 69, so a shift can cross four whole 16-bit digits and
    // 5 bits more, and powers from 0 to 4, which keeps the power of a 208-bit operand within 832
    // bits.
    unsigned shift, power;
};

// What the operations give for one case, in the order the oracle prints them.
std::string results_of(const Case &c) {
    // One r serves nearly all the operations, so each must fully replace what the previous one
    // left there, whether that was longer, shorter or of the other sign.
    Value a(c.a), b(c.b), r, q;
    std::ostringstream out;
    // Each field ends in one space, as in the oracle's h(), because whole lines are compared as
    // text. A field added here needs its twin at the same place in the oracle.
    auto put = [&](const Value &v) { out << v.hex() << ' '; };
    mpz_add_inpl(&r.z, &a.z, &b.z), put(r);
    mpz_sub_inpl(&r.z, &a.z, &b.z), put(r);
    mpz_mul_inpl(&r.z, &a.z, &b.z), put(r);
    mpz_and_inpl(&r.z, &a.z, &b.z), put(r);
    mpz_or_inpl(&r.z, &a.z, &b.z), put(r);
    mpz_xor_inpl(&r.z, &a.z, &b.z), put(r);
    mpz_not_inpl(&r.z, &a.z), put(r);
    mpz_neg_inpl(&r.z, &a.z), put(r);
    mpz_abs_inpl(&r.z, &a.z), put(r);
    mpz_shl_inpl(&r.z, &a.z, c.shift), put(r);
    mpz_shr_inpl(&r.z, &a.z, c.shift), put(r);
    Value e;
    // The exponent has to be a big integer as well, hence the extra Value. Power 0 must give 1 for
    // every base, zero included, as Python's 0 ** 0 does.
    mpz_set_from_int(&e.z, c.power);
    mpz_pow_inpl(&r.z, &b.z, &e.z), put(r);
    // A zero divisor is left out here and by the oracle's "if b", so both lines are then two
    // fields shorter and still match.
    if (!mpz_is_zero(&b.z)) {
        mpz_divmod_inpl(&q.z, &r.z, &a.z, &b.z);
        put(q), put(r);
        Value q_only;
        // The quotient-only form is held against the divmod quotient, which the oracle line checks
        // in turn, so it needs no field of its own.
        mpz_floor_div_inpl(&q_only.z, &a.z, &b.z);
        EXPECT_EQ(q_only.hex(), q.hex()) << c.a << " // " << c.b << " alone";
    }
    int cmp = mpz_cmp(&a.z, &b.z);
    // Only the sign of the comparison counts, so it is reduced to -1, 0 or 1. The expected hash is
    // the low 32 bits of the magnitude, negated for negative values and wrapped to a signed word:
    // -0x100000005 keeps 5 and gives -5.
    out << (cmp < 0 ? -1 : cmp > 0 ? 1 : 0) << ' ' << mpz_hash(&a.z) << ' ';
    xo_int_t small;
    // The range is symmetric: a magnitude above 2**31 - 1 gives "none", so -2**31 does too
    // although it would fit the word.
    out << (mpz_as_int_checked(&a.z, &small) ? std::to_string(small) : "none") << ' ';
    // The group size follows the base, as in Python's format: commas stand after every three
    // decimal digits, underscores after every four binary ones, as in 0b1_0000. The sign goes
    // before the prefix. The last field has no trailing space.
    out << a.text(10, nullptr, 0) << ' ' << a.text(10, nullptr, ',') << ' '
        << a.text(2, "0b", '_') << ' ' << a.text(8, "0o", 0);
    return out.str();
}

// Reads the list CASES, which the test writes in front of it, and prints one line per case with
// the fields of results_of in the same order. wrap32 maps 0x80000000 to -2**31, as storing those
// bits in a signed 32-bit word would.
const char *oracle = R"(
def h(x): return hex(x) + ' '
def dec(x, comma):
    return format(x, ',' if comma else 'd')
def wrap32(x):
    x &= 0xFFFFFFFF
    return x - (1 << 32) if x >= 1 << 31 else x
for a, b, k, p in CASES:
    out = h(a + b) + h(a - b) + h(a * b) + h(a & b) + h(a | b) + h(a ^ b) + h(~a) + h(-a)
    out += h(abs(a)) + h(a << k) + h(a >> k) + h(b ** p)
    if b:
        out += h(a // b) + h(a % b)
    m = abs(a) & 0xFFFFFFFF
    out += '%d %d ' % ((a > b) - (a < b), wrap32(-m if a < 0 else m))
    out += (str(a) if abs(a) <= 2**31 - 1 else 'none') + ' '
    bits = ('-' if a < 0 else '') + '0b' + format(abs(a), '_b')
    octal = ('-' if a < 0 else '') + '0o' + format(abs(a), 'o')
    out += dec(a, False) + ' ' + dec(a, True) + ' ' + bits + ' ' + octal
    print(out)
)";

// Builds all cases first and sends them in one script, so Python starts once; its output lines
// then pair with the cases by position.
TEST_F(MpzTest, RandomOperandsMatchCPython) {
    // A fixed seed gives the same operands on every run, so a failing case can be repeated.
    std::mt19937 rng(20261220);
    std::vector<Case> cases;
    for (int i = 0; i < 400; i++) {
        // Braced initialisers are evaluated left to right, so the draws for a, b, shift and power
        // come in a fixed order for a given seed.
        Case c = {random_hex(rng), random_hex(rng), unsigned(rng() % 70), unsigned(rng() % 5)};
        if (i % 7 == 0) {
            c.b = c.a;  // equal magnitudes: quotient 1, bitwise identities
        } else if (i % 11 == 0) {
            // Opposite operands: the sum is zero, and the quotient is -1 with no remainder. Zero
            // turns into "-0x0" here, which Python reads as 0 and which Value must read as a plain
            // zero too.
            c.b = c.a[0] == '-' ? c.a.substr(1) : "-" + c.a;
        }
        cases.push_back(c);
    }
    std::ostringstream script;
    script << "CASES = [";
    for (const Case &c : cases) {
        // The hex operands are valid Python literals as they stand, sign included, so they are
        // pasted into the script unchanged.
        script << "(" << c.a << "," << c.b << "," << c.shift << "," << c.power << "),";
    }
    script << "]\n" << oracle;
    std::istringstream expected(cpython_run(script.str()));
    for (const Case &c : cases) {
        std::string want;
        // A missing line ends the test at once, since every later case would fail for the same
        // reason.
        ASSERT_TRUE(std::getline(expected, want)) << "the oracle printed too few lines";
        EXPECT_EQ(results_of(c), want) << "a=" << c.a << " b=" << c.b << " k=" << c.shift;
    }
}

// Checks quotient and remainder together and then each of the one-part forms against the same
// expected text.
TEST_F(MpzTest, LongDivisionMatchesCPythonOnWideOperands) {
    // Quotient digits whose first estimate is too large need the add-back step; operands
    // with many 0xffff and 0x8000 digits reach it.
    std::mt19937 rng(7);
    std::vector<std::pair<std::string, std::string>> cases;
    const char *patterns[] = {"ffff", "8000", "0000", "7fff", "0001", "ffffffff", "80000000"};
    for (int i = 0; i < 300; i++) {
        // Starting with 1 and adding groups of four or eight characters keeps the top 16-bit digit
        // at 1, so the divisor is never zero and needs no check, even when all the patterns drawn
        // are "0000".
        std::string a = "0x1", b = "0x1";
        int b_parts = 1 + rng() % 12;
        for (int d = b_parts; d > 0; d--) {
            b += patterns[rng() % 7];
        }
        // A third of the dividends are about as long as the divisor: quotients of one word.
        int a_parts = i % 3 == 0 ? b_parts + (int)(rng() % 3) : (int)(rng() % 40);
        // A part is one or two 16-bit digits, so part counts fix the lengths only roughly. In the
        // other two thirds a_parts may be 0, leaving the dividend 1, which is shorter than the
        // divisor and gives quotient 0 or -1.
        for (int d = a_parts; d > 0; d--) {
            // Half of the parts are an ordinary digit, which breaks up the runs of extreme ones.
            a += rng() % 2 ? patterns[rng() % 7] : "9c3e";
        }
        // The signs are drawn separately, so all four combinations occur; floor division corrects
        // the result when they differ and a remainder is left.
        cases.push_back({(rng() % 2 ? "-" : "") + a, (rng() % 2 ? "-" : "") + b});
    }
    // Operands whose word estimate is still one too large after the two-word check, so the
    // divisor must be added back.
    const char *add_back[][2] = {
        {"0x7fffffff00000000dc009da57fffffff133b6bab00000001fffffffe",
         "0xfffffffe00000001fffffffe7fffffff"},
        {"0xfffffffffffffffe7fffffff7fffffff000000000000000180125771",
         "0xfffffffffffffffefffffffeffffffff3f561038"},
        {"0xfffffffeffffffff9db483807ffffffffffffffe", "0x7fffffff7ffffffffffffffefffffffe80000000"},
        {"0xffffffffffffffff000000007ffffffffffffffefffffffe00000000", "0x1ffffffffffffffff7fffffff"},
    };
    for (auto &c : add_back) {
        cases.push_back({c[0], c[1]});
        // With the dividend negated, floor division moves a nonzero remainder r to d - r and the
        // quotient one further down, so the same magnitudes also test that correction after the
        // add-back.
        cases.push_back({std::string("-") + c[0], c[1]});
    }
    std::ostringstream script;
    script << "for a, b in [";
    for (auto &c : cases) {
        script << "(" << c.first << "," << c.second << "),";
    }
    script << "]:\n    print(hex(a // b), hex(a % b))\n";
    std::istringstream expected(cpython_run(script.str()));
    for (auto &c : cases) {
        std::string want_q, want_r;
        // Reading by whitespace fits the two fields that each print call writes; hex() text
        // contains no spaces.
        ASSERT_TRUE(expected >> want_q >> want_r);
        Value a(c.first), b(c.second), q, r;
        mpz_divmod_inpl(&q.z, &r.z, &a.z, &b.z);
        EXPECT_EQ(q.hex(), want_q) << c.first << " // " << c.second;
        EXPECT_EQ(r.hex(), want_r) << c.first << " % " << c.second;
        // The forms that keep one part only.
        Value q_only, r_only;
        mpz_floor_div_inpl(&q_only.z, &a.z, &b.z);
        mpz_mod_inpl(&r_only.z, &a.z, &b.z);
        EXPECT_EQ(q_only.hex(), want_q) << c.first << " // " << c.second << " alone";
        EXPECT_EQ(r_only.hex(), want_r) << c.first << " % " << c.second << " alone";
    }
}

// Operands of up to 40 digits built from runs of 0xffff and 0x0000 digits (so carries and
// borrows run across every word and four-digit boundary) and random digits, of equal and
// different lengths and both signs; each line gives a, b and CPython's a + b, a - b, a * b.
const char *carry_oracle = R"(
import random
random.seed(31337)
def operand():
    n = random.choice([1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 32, 33, 40])
    x = 0
    for _ in range(n):
        x = (x << 16) | random.choice([0xffff, 0xffff, 0, 1, 0x8000, random.getrandbits(16)])
    x |= 1 << (16 * n - 1 - random.getrandbits(4))
    return -x if random.random() < 0.4 else x
cases = []
for _ in range(600):
    a = operand()
    r = random.random()
    m = abs(a)
    s = -1 if a < 0 else 1
    if r < 0.15:
        b = -a + random.choice([-1, 0, 1])  # sums that cancel to nearly nothing
    elif r < 0.3:
        # The complement: the magnitudes add up to all ones, and a carry from the low
        # digits runs through every word.
        ones = (1 << m.bit_length()) - 1
        b = s * ((ones ^ m) + random.choice([0, 1, 2, 0x10000, random.getrandbits(20)]))
    elif r < 0.45:
        # Equal top digits: a borrow from the low digits runs through all of them.
        low = 16 * random.randint(1, 4)
        b = s * ((m >> low << low) | random.getrandbits(low))
    elif r < 0.55:
        b = random.choice([1, -1, 2 ** 16 - 1, 2 ** 32 - 1, 3, 10, 0xffff0001])
    else:
        b = operand()
    cases.append((a, b))
for a, b in cases:
    print(hex(a), hex(b), hex(a + b), hex(a - b), hex(a * b))
)";

TEST_F(MpzTest, CarriesAcrossEveryWordMatchCPython) {
    // Here Python makes up the operands as well, from its own fixed seed, so each line carries
    // them along with the answers.
    std::istringstream lines(cpython_run(carry_oracle));
    std::string a_hex, b_hex, sum, difference, product;
    int n_cases = 0;
    // The loop ends at the first incomplete line, so a script that breaks off runs fewer checks
    // without failing any; the count after the loop catches that.
    while (lines >> a_hex >> b_hex >> sum >> difference >> product) {
        n_cases++;
        Value a(a_hex), b(b_hex), r;
        mpz_add_inpl(&r.z, &a.z, &b.z);
        EXPECT_EQ(r.hex(), sum) << a_hex << " + " << b_hex;
        mpz_sub_inpl(&r.z, &a.z, &b.z);
        EXPECT_EQ(r.hex(), difference) << a_hex << " - " << b_hex;
        mpz_mul_inpl(&r.z, &a.z, &b.z);
        EXPECT_EQ(r.hex(), product) << a_hex << " * " << b_hex;
        // In place, over either operand.
        Value x(a_hex), y(b_hex);
        // Fresh Values are used for each aliased call, since the destination overwrites one of its
        // operands. Here it is the first one.
        mpz_add_inpl(&x.z, &x.z, &y.z);
        EXPECT_EQ(x.hex(), sum) << "a += " << b_hex;
        Value u(a_hex), v(b_hex);
        // Subtraction is not symmetric, so writing over the second operand is a separate case: v
        // must become u - v, with the old v still used in full.
        mpz_sub_inpl(&v.z, &u.z, &v.z);
        EXPECT_EQ(v.hex(), difference) << "b = " << a_hex << " - b";
        Value p(a_hex), q(b_hex);
        // Each digit of the product depends on many digits of both operands, so the result must
        // not replace q's digits while they are still needed.
        mpz_mul_inpl(&q.z, &p.z, &q.z);
        EXPECT_EQ(q.hex(), product) << "b = " << a_hex << " * b";
    }
    EXPECT_EQ(n_cases, 600) << "the oracle printed too few cases";
}

// Quotients of one word whose remainder is tiny against the divisor (or just below it), so
// that the top words of dividend and divisor alone cannot tell whether the estimate is
// right: n = q * d + r for divisors of 3 to 12 words.
const char *one_word_quotient_oracle = R"(
import random
random.seed(2718)
for _ in range(500):
    words = random.randint(3, 12)
    d = random.getrandbits(32 * words) | (1 << (32 * words - 1 - random.getrandbits(5)))
    if random.random() < 0.3:
        d = (d >> 64 << 64) | random.choice([0, 1, 2 ** 64 - 1])
    q = random.choice([1, 2, 9, 2 ** 32 - 1, 2 ** 31, random.getrandbits(32) or 1])
    low = 32 * (words - 3)
    r = random.choice([0, 1, 2 ** low - 1, 2 ** low, 2 ** (low + 32) - 1, 2 ** (low + 32),
                       d - 1, d - 2 ** low, random.getrandbits(max(low, 1))])
    r %= d
    n = q * d + r
    if n >= d * 2 ** 32:
        continue
    sa, sd = random.choice([1, -1]), random.choice([1, -1])
    print(hex(sa * n), hex(sd * d), hex((sa * n) // (sd * d)), hex((sa * n) % (sd * d)))
)";

// A remainder of 0 puts n exactly on q * d and one of d - 1 puts it one short of (q + 1) * d, so a
// quotient that is off by one in either direction shows up.
TEST_F(MpzTest, OneWordQuotientsWithTinyRemaindersMatchCPython) {
    std::istringstream lines(cpython_run(one_word_quotient_oracle));
    std::string n_hex, d_hex, quo, rem;
    int n_cases = 0;
    while (lines >> n_hex >> d_hex >> quo >> rem) {
        n_cases++;
        Value n(n_hex), d(d_hex), q, r, q_only;
        // This form returns no remainder but still has to know whether there is one when the signs
        // differ: -6 // 2 is -3 and -7 // 2 is -4, though both magnitudes divide to 3. Tiny
        // remainders are where that is easiest to miss.
        mpz_floor_div_inpl(&q_only.z, &n.z, &d.z);
        EXPECT_EQ(q_only.hex(), quo) << n_hex << " // " << d_hex;
        mpz_divmod_inpl(&q.z, &r.z, &n.z, &d.z);
        EXPECT_EQ(q.hex(), quo) << n_hex << " // " << d_hex;
        EXPECT_EQ(r.hex(), rem) << n_hex << " % " << d_hex;
    }
    EXPECT_GT(n_cases, 400) << "the oracle printed too few cases";
}

// Divisors of one word (one or two digits, with and without the top bit set) against
// dividends of odd and even lengths up to 200 digits: each line gives n, d and CPython's
// n // d and n % d.
const char *word_divisor_oracle = R"(
import random
random.seed(1618)
divisors = [1, 3, 10, 0xffff, 0x10000, 0x10001, 0x7fffffff, 0x80000000, 0xffffffff]
for _ in range(300):
    digits = random.choice([2, 3, 4, 5, 63, 64, 65, 130, 200])
    n = random.getrandbits(16 * digits) | (1 << (16 * digits - 1))
    d = random.choice(divisors + [random.getrandbits(random.choice([8, 16, 24, 32])) or 7])
    n, d = random.choice([1, -1]) * n, random.choice([1, -1]) * d
    print(hex(n), hex(d), hex(n // d), hex(n % d))
)";

// The oracle sets the top bit of every dividend, so its length is exact: odd counts such as 63 or
// 65 digits leave the top two-digit word half filled. Divisors up to 0xffff take one digit, and
// larger ones two.
TEST_F(MpzTest, DivisionByOneWordMatchesCPython) {
    std::istringstream lines(cpython_run(word_divisor_oracle));
    std::string n_hex, d_hex, quo, rem;
    int n_cases = 0;
    while (lines >> n_hex >> d_hex >> quo >> rem) {
        n_cases++;
        Value n(n_hex), d(d_hex), q, r, q_only, r_only;
        mpz_divmod_inpl(&q.z, &r.z, &n.z, &d.z);
        EXPECT_EQ(q.hex(), quo) << n_hex << " // " << d_hex;
        EXPECT_EQ(r.hex(), rem) << n_hex << " % " << d_hex;
        mpz_floor_div_inpl(&q_only.z, &n.z, &d.z);
        EXPECT_EQ(q_only.hex(), quo) << n_hex << " // " << d_hex << " alone";
        mpz_mod_inpl(&r_only.z, &n.z, &d.z);
        EXPECT_EQ(r_only.hex(), rem) << n_hex << " % " << d_hex << " alone";
        // In place: the quotient over the dividend.
        mpz_floor_div_inpl(&n.z, &n.z, &d.z);
        // From here on n holds the quotient, which is why this form comes last; the message still
        // names the dividend through n_hex.
        EXPECT_EQ(n.hex(), quo) << n_hex << " //= " << d_hex;
    }
    EXPECT_EQ(n_cases, 300) << "the oracle printed too few cases";
}

// Parses random text and compares the value with Python's int(), then prints it again in the same
// base.
TEST_F(MpzTest, TextInEveryBaseRoundTrips) {
    std::mt19937 rng(99);
    static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::vector<std::pair<unsigned, std::string>> cases;
    for (int i = 0; i < 200; i++) {
        // Gives bases 2 to 36, the range that the ten digits and 26 letters can express.
        unsigned base = 2 + rng() % 35;
        // The first digit is never 0, because printing drops leading zeros and the text would not
        // come back. In base 2 the only choice is '1'.
        std::string text = std::string(1, digits[1 + rng() % (base - 1)]);
        for (int n = rng() % 60; n > 0; n--) {
            text += digits[rng() % base];
            // An underscore always follows a digit, so none starts the text and no two are
            // adjacent, but one may end it. The count returned by the parser must include that one
            // too.
            if (rng() % 9 == 0) {
                text += '_';  // underscores are skipped
            }
        }
        cases.push_back({base, text});
    }
    std::ostringstream script;
    script << "for b, t in [";
    for (auto &c : cases) {
        script << "(" << c.first << ",'" << c.second << "'),";
    }
    // Python's int() rejects a trailing underscore, so all of them are removed before it sees the
    // text.
    script << "]:\n    print(hex(int(t.replace('_', ''), b)))\n";
    std::istringstream expected(cpython_run(script.str()));
    for (auto &c : cases) {
        std::string want;
        ASSERT_TRUE(expected >> want);
        Value v;
        EXPECT_EQ(mpz_set_from_str(&v.z, c.second.c_str(), c.second.size(), false, c.first),
                  c.second.size());
        EXPECT_EQ(v.hex(), want) << c.second << " in base " << c.first;
        // Printing in the same base gives the digits back, without the underscores.
        std::string plain = c.second;
        plain.erase(std::remove(plain.begin(), plain.end(), '_'), plain.end());
        // Bases 33 to 36 are only parsed here; the test of long values prints in those as well.
        if (c.first <= 32) {
            EXPECT_EQ(v.text(c.first, nullptr, 0), plain);
        }
    }
}

// Values of 1 to 5000 digits in every base, and the powers of the base (and their
// neighbours) at which long numbers are split for printing: parsing and printing must both
// agree with CPython, with and without grouping characters.
const char *text_oracle = R"(
import random, sys
sys.set_int_max_str_digits(0)
random.seed(4242)
D = '0123456789abcdefghijklmnopqrstuvwxyz'
powers = {}
def power(b, n):
    if (b, n) not in powers:
        powers[(b, n)] = b ** n
    return powers[(b, n)]
def exact(x, b, n):
    if n <= 40:
        s = []
        for _ in range(n):
            x, d = divmod(x, b)
            s.append(D[d])
        return ''.join(reversed(s))
    hi, lo = divmod(x, power(b, n // 2))
    return exact(hi, b, n - n // 2) + exact(lo, b, n // 2)
def to_base(x, b):
    if x < 0:
        return '-' + to_base(-x, b)
    n = 1
    while power(b, n) <= x:
        n *= 2
    return exact(x, b, n).lstrip('0') or '0'
def chunk_chars(b):
    k = 1
    while b ** (k + 1) < 2 ** 32:
        k += 1
    return k
cases = [(10, 0), (10, -1), (2, 1), (36, 35), (36, 36), (3, 3 ** 20), (10, 10 ** 9)]
for digits in (1, 2, 5, 50, 500, 5000):
    bases = range(2, 37) if digits <= 50 else (2, 3, 7, 10, 16, 36) if digits == 500 else (3, 10, 36)
    for b in bases:
        x = random.getrandbits(16 * digits) | (1 << (16 * digits - 1))
        cases.append((b, -x if random.random() < 0.5 else x))
for b in (3, 10, 36):
    e = chunk_chars(b)
    while b ** e < 2 ** (16 * 3000):
        for d in (-1, 0, 1):
            cases.append((b, b ** e + d))
        cases.append((b, -b ** e))
        e *= 2
for b, x in cases:
    grouped = format(x, ',') if b == 10 else format(x, '_x') if b == 16 else '-'
    print(b, hex(x), to_base(x, b), grouped)
)";

// Each value arrives as hex and as text in its base. The hex form is the reference: the text must
// parse to it, and the value built from it must print as the text.
TEST_F(MpzTest, TextOfLongValuesMatchesCPythonInEveryBase) {
    std::istringstream lines(cpython_run(text_oracle));
    unsigned base;
    std::string hex, text, grouped;
    int n_cases = 0;
    while (lines >> base >> hex >> text >> grouped) {
        n_cases++;
        Value v(hex);
        // Everything below compares through hex, so a value that does not survive the hex round
        // trip ends the test here.
        ASSERT_EQ(v.hex(), hex);
        bool neg = text[0] == '-';
        Value parsed;
        // The flag counts as 0 or 1, so it steps over the minus sign: "-12" leaves "12" with
        // length 2, and the sign is passed on as the argument.
        const char *digits = text.c_str() + neg;
        size_t len = text.size() - neg;
        EXPECT_EQ(mpz_set_from_str(&parsed.z, digits, len, neg, base), len);
        EXPECT_EQ(parsed.hex(), hex) << "parsing in base " << base;
        EXPECT_EQ(v.text(base, nullptr, 0), text) << "printing " << hex << " in base " << base;
        // The oracle prints a lone '-' as the grouped text of other bases, so only two are
        // compared: 10**9 gives 1,000,000,000 in base 10, and 0x12345 gives 1_2345 in base 16.
        if (base == 10) {
            EXPECT_EQ(v.text(10, nullptr, ','), grouped) << hex;
        } else if (base == 16) {
            EXPECT_EQ(v.text(16, nullptr, '_'), grouped) << hex;
        }
    }
    // The first list has 7 cases and the random values add 4 * 35 + 6 + 3 = 149, so 156 come
    // before the powers of the base.
    EXPECT_GT(n_cases, 150) << "the oracle printed too few cases";
}

TEST_F(MpzTest, ParsingStopsAtTheFirstForeignCharacter) {
    Value v;
    const char *text = "12_34z9";
    // 'z' is no digit in base 10, so parsing ends there and the 9 behind it is not picked up. The
    // count is 5 because the skipped underscore is included.
    EXPECT_EQ(mpz_set_from_str(&v.z, text, std::strlen(text), true, 10), 5u);
    EXPECT_EQ(v.text(10, nullptr, 0), "-1234");
    EXPECT_EQ(mpz_set_from_str(&v.z, "0", 1, true, 10), 1u);
    // The prefix is plain text supplied by the caller and is not tied to the base, so "0x" appears
    // in front of a base 10 number.
    EXPECT_EQ(v.text(10, "0x", 0), "0x0");  // zero is never negative
}

TEST_F(MpzTest, FloorDivisionAndShiftEdgeCases) {
    struct {
        const char *a, *b, *quo, *rem;
    } divisions[] = {
        {"-0x7", "0x2", "-0x4", "0x1"},
        {"0x7", "-0x2", "-0x4", "-0x1"},
        {"-0x56bc75e2d63100000", "0x3", "-0x1ce97ca0f21055556", "0x2"},  // -10**20 // 3
        {"0x3", "0x56bc75e2d63100000", "0x0", "0x3"},
        {"-0x3", "0x56bc75e2d63100000", "-0x1", "0x56bc75e2d630ffffd"},
    };
    for (auto &d : divisions) {
        Value a(d.a), b(d.b), q, r;
        // The remainder takes the divisor's sign. For -7 and 2, truncation gives -3 with remainder
        // -1; the signs of remainder and divisor differ, so the quotient drops to -4 and the
        // remainder becomes -1 + 2 = 1. In the same way -3 by 10**20 gives -1 and 10**20 - 3.
        mpz_divmod_inpl(&q.z, &r.z, &a.z, &b.z);
        EXPECT_EQ(q.hex(), d.quo) << d.a << " // " << d.b;
        EXPECT_EQ(r.hex(), d.rem) << d.a << " % " << d.b;
    }
    Value minus_one("-0x1"), r;
    // A right shift rounds towards minus infinity, so -1 stays -1 however far it is shifted, even
    // when no digit of the magnitude is left.
    mpz_shr_inpl(&r.z, &minus_one.z, 100);
    EXPECT_EQ(r.hex(), "-0x1");
    Value big("-0x10000000001");  // -2**40 - 1
    // Shifting the magnitude gives 1, but a set bit was lost, so the negative result is rounded
    // down to -2.
    mpz_shr_inpl(&r.z, &big.z, 40);
    EXPECT_EQ(r.hex(), "-0x2");
    // In place, the destination being the operand.
    mpz_shl_inpl(&big.z, &big.z, 17);
    EXPECT_EQ(big.hex(), "-0x200000000020000");
    // Both operands and the destination are one number: (2**57 + 2**17)**2 is 2**114 + 2**75 +
    // 2**34, and the sign turns positive.
    mpz_mul_inpl(&big.z, &big.z, &big.z);
    EXPECT_EQ(big.hex(), "0x40000000008000000000400000000");
}

TEST_F(MpzTest, BytesInTwosComplement) {
    struct {
        const char *value;
        size_t len;
        // fits is the expected return value. The low bytes are written even when it is false:
        // -0x8001 in two bytes gives 0x7fff, whose clear top bit would read back as positive.
        bool as_signed, fits;
        std::vector<uint8_t> little;
    } cases[] = {
        {"0x400", 2, false, true, {0x00, 0x04}},
        {"-0x1", 2, true, true, {0xff, 0xff}},
        {"-0x80", 1, true, true, {0x80}},
        {"0x80", 1, true, false, {0x80}},
        {"0x80", 2, true, true, {0x80, 0x00}},
        {"-0x8001", 2, true, false, {0xff, 0x7f}},
        {"0x100", 1, false, false, {0x00}},
        {"0x123456789abcdef01", 9, false, true, {0x01, 0xef, 0xcd, 0xab, 0x89, 0x67, 0x45, 0x23, 0x01}},
        {"-0x10000000000", 6, true, true, {0, 0, 0, 0, 0, 0xff}},
    };
    for (auto &c : cases) {
        Value v(c.value);
        std::vector<uint8_t> little(c.len), big(c.len);
        EXPECT_EQ(mpz_as_bytes(&v.z, false, c.as_signed, c.len, little.data()), c.fits) << c.value;
        EXPECT_EQ(little, c.little) << c.value;
        // The big-endian bytes must be the exact mirror of the little-endian ones, so one expected
        // list serves both orders.
        mpz_as_bytes(&v.z, true, c.as_signed, c.len, big.data());
        EXPECT_EQ(std::vector<uint8_t>(big.rbegin(), big.rend()), c.little) << c.value;
    }
    Value from;
    const uint8_t bytes[] = {0x01, 0x00};
    mpz_set_from_bytes(&from.z, false, 2, bytes);
    EXPECT_EQ(from.hex(), "0x1");
    mpz_set_from_bytes(&from.z, true, 2, bytes);
    EXPECT_EQ(from.hex(), "0x100");
    const uint8_t ones[8] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
    mpz_set_from_bytes(&from.z, true, 8, ones);
    // Bytes are read as an unsigned number, so eight bytes of 0xff give 2**64 - 1 and not -1.
    EXPECT_EQ(from.text(10, nullptr, 0), "18446744073709551615");
}

TEST_F(MpzTest, FloatsAndMachineWords) {
    Value v;
    mpz_set_from_float(&v.z, 1e10f);
    EXPECT_EQ(v.text(10, nullptr, 0), "10000000000");
    // Conversion from float drops the fraction towards zero, unlike the floor division above:
    // -3.99 gives -3, not -4.
    mpz_set_from_float(&v.z, -3.99f);
    EXPECT_EQ(v.text(10, nullptr, 0), "-3");
    mpz_set_from_float(&v.z, 0.5f);
    EXPECT_EQ(v.text(10, nullptr, 0), "0");
    mpz_set_from_float(&v.z, 3.4028235e38f);  // the largest float: 0xffffff << 104
    EXPECT_EQ(v.hex(), "0xffffff00000000000000000000000000");
    // The value has only 24 significant bits, which a float holds exactly, so the way back must
    // lose nothing.
    EXPECT_EQ(mpz_as_float(&v.z), 3.4028235e38f);
    // The last argument tells whether the word is signed. The magnitude of INT64_MIN is 2**63,
    // which a signed 64-bit word cannot hold; below, the bits of -1 taken as unsigned give 2**64 -
    // 1.
    mpz_set_from_ll(&v.z, INT64_MIN, true);
    EXPECT_EQ(v.text(10, nullptr, 0), "-9223372036854775808");
    mpz_set_from_ll(&v.z, -1, false);
    EXPECT_EQ(v.text(10, nullptr, 0), "18446744073709551615");

    xo_int_t word;
    Value max("0x7fffffff"), min("-0x80000000");
    EXPECT_TRUE(mpz_as_int_checked(&max.z, &word));
    EXPECT_EQ(word, INT32_MAX);
    EXPECT_FALSE(mpz_as_int_checked(&min.z, &word));  // -2**31 is refused too
    EXPECT_EQ(mpz_as_int_truncated(&min.z), INT32_MIN);

    // The digits of fixed live in this array, so it must outlast the number.
    mpz_dig_t buffer[MPZ_NUM_DIG_FOR_INT];
    mpz_t fixed;
    mpz_init_fixed_from_int(&fixed, buffer, MPZ_NUM_DIG_FOR_INT, INT32_MIN);
    // The magnitude 2**31 is 0x80000000, which takes two 16-bit digits.
    EXPECT_EQ(fixed.len, 2u);
    EXPECT_EQ(mpz_hash(&fixed), INT32_MIN);
    Value sum;
    // A number with caller-supplied digits works as an ordinary operand: -2**31 + (2**31 - 1) is
    // -1.
    mpz_add_inpl(&sum.z, &fixed, &max.z);
    EXPECT_EQ(sum.hex(), "-0x1");
}

}  // namespace
