// The random generator and the colour wheel.
#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "shared-module/random/random.h"
#include "tests/support/cpython.h"

// A separate transcription of the yasmarang steps, so that the C++ generator is checked
// against an independent reading of the algorithm rather than against itself.
static const char *reference_generator = R"(
M = 0xFFFFFFFF
def rotl(x, r): return ((x << r) | (x >> (32 - r))) & M
class Gen:
    def __init__(self, seed): self.pad, self.n, self.d, self.dat = seed & M, 69, 233, 0
    def draw(self):
        a = (self.dat + self.d * self.n + self.pad) & M
        self.pad = rotl(a, 3)
        self.n = self.pad | 2
        self.d = self.d ^ rotl(a, 2)
        self.dat = (self.dat ^ (self.d >> 8) ^ self.pad ^ 1) & 0xFF
        return (self.pad ^ (self.pad >> 18) ^ (self.d << 5) ^ (self.dat << 1)) & M
)";

// The script prints 20 numbers for each seed, and the stream reads them on across line ends. The
// seeds below must therefore stay in the same order as in the script, with the same number of
// draws.
TEST(Random, SeededSequenceMatchesTheReferenceSteps) {
    std::string script = std::string(reference_generator) +
                         "for seed in (1, 0, 12345, 0xFFFFFFFF):\n"
                         "    g = Gen(seed)\n"
                         "    print(' '.join(str(g.draw()) for _ in range(20)))\n";
    std::istringstream expected(cpython_run(script));
    for (uint32_t seed : {1u, 0u, 12345u, 0xFFFFFFFFu}) {
        shared_modules_random_seed(seed);
        for (int i = 0; i < 20; i++) {
            uint32_t want;
            // Stops at once if the Python output is short or empty, so no draw is compared with a
            // value that was never read.
            ASSERT_TRUE(expected >> want);
            EXPECT_EQ(shared_modules_random_getrandbits(32), want) << "seed " << seed << " draw " << i;
        }
    }
}

TEST(Random, SameSeedSameFloats) {
    shared_modules_random_seed(1);
    float a = shared_modules_random_random(), b = shared_modules_random_random();
    shared_modules_random_seed(1);
    // Exact equality is right here, since reseeding must replay the same bits.
    EXPECT_EQ(shared_modules_random_random(), a);
    EXPECT_EQ(shared_modules_random_random(), b);
    for (int i = 0; i < 1000; i++) {
        float f = shared_modules_random_random();
        ASSERT_GE(f, 0.0f);
        ASSERT_LT(f, 1.0f);
        float u = shared_modules_random_uniform(-2.0f, 3.0f);
        ASSERT_GE(u, -2.0f);
        // The upper bound is inclusive for uniform, while random stays strictly below 1.
        ASSERT_LE(u, 3.0f);
    }
}

TEST(Random, RandrangeStaysOnTheSteppedRange) {
    shared_modules_random_seed(7);
    std::set<int32_t> seen;
    for (int i = 0; i < 400; i++) {
        seen.insert(shared_modules_random_randrange(10, 0, -3));
    }
    // Stop is excluded, so 10 down to 0 by -3 has four values and never gives 0. With 400 draws
    // each value should turn up, so the set catches missing values as well as stray ones.
    EXPECT_EQ(seen, (std::set<int32_t>{10, 7, 4, 1}));
    seen.clear();
    for (int i = 0; i < 400; i++) {
        seen.insert(shared_modules_random_randrange(-5, 6, 5));
    }
    EXPECT_EQ(seen, (std::set<int32_t>{-5, 0, 5}));
    // The widest range: stop - start does not fit 32 bits.
    for (int i = 0; i < 100; i++) {
        int32_t r = shared_modules_random_randrange(INT32_MIN, INT32_MAX, 1);
        // Only the excluded stop needs a check, because an int32_t can't fall below INT32_MIN.
        ASSERT_LT(r, INT32_MAX);
    }
    for (int i = 0; i < 100; i++) {
        // Masking off the low three bits must leave zero, which means a draw from 0 to 7.
        EXPECT_EQ(shared_modules_random_getrandbits(3) & ~7u, 0u);
    }
}
