// The random and rainbowio modules from Python code: the draws of every function for a
// fixed seed against a separate transcription of the generator's steps, the argument
// checks and their errors, and the colour wheel's fixed points.
#include <sstream>

#include "tests/vm/vm_support.h"

namespace {

using vmtest::VmTest;

// The generator and the draws built on it, transcribed from their description (32-bit
// arithmetic made explicit with masks), independent of the C++ code under test.
const char *kReference = R"(
import struct
M = 0xFFFFFFFF
def rotl(x, r): return ((x << r) | (x >> (32 - r))) & M
class Gen:
    def seed(self, a): self.pad, self.n, self.d, self.dat = a & M, 69, 233, 0
    def draw(self):
        a = (self.dat + self.d * self.n + self.pad) & M
        self.pad = rotl(a, 3)
        self.n = self.pad | 2
        self.d = self.d ^ rotl(a, 2)
        self.dat = (self.dat ^ (self.d >> 8) ^ self.pad ^ 1) & 0xFF
        return (self.pad ^ (self.pad >> 18) ^ ((self.d << 5) & M) ^ (self.dat << 1)) & M
    def getrandbits(self, k): return self.draw() & ((1 << k) - 1) if k else 0
    def core_randrange(self, start, stop, step):
        span = stop - start
        count = int((span + step - 1) / step) if step > 0 else int((span + step + 1) / step)
        mask = 1
        while (count & mask) < count: mask = (mask << 1) | 1
        while True:
            r = self.draw() & mask
            if r < count: return start + step * r
    def randrange(self, *a):
        if len(a) == 1: return self.core_randrange(0, a[0], 1)
        return self.core_randrange(a[0], a[1], a[2] if len(a) == 3 else 1)
    def randint(self, a, b): return self.core_randrange(a, b + 1, 1)
    def choice(self, s): return s[self.core_randrange(0, len(s), 1)]
    def random(self):
        f = struct.unpack('<f', struct.pack('<I', (self.draw() & 0x7FFFFF) | 0x3F800000))[0]
        return f - 1.0
random = Gen()
)";

// Every result is an int, so the two runs print alike. The floats are scaled by 2**21: a
// boxed float keeps the top 21 bits of its mantissa exactly, which covers every bit of the
// scaled value's integer part.
const char *kDraws = R"(
for s in (1, 0, 12345, 2**32 + 7, -1):
    random.seed(s)
    print([random.getrandbits(32) for i in range(4)], random.getrandbits(0), random.getrandbits(7),
          random.getrandbits(31))
    print([random.randrange(100) for i in range(5)], [random.randrange(-7, 9) for i in range(5)])
    print([random.randrange(10, 0, -3) for i in range(6)], [random.randrange(5, 50, 7) for i in range(5)])
    print([random.randint(-5, 5) for i in range(6)], random.randint(3, 3), random.randint(0, 2**31 - 1))
    print(random.randint(-2**31 + 1, 2**31 - 1), random.randrange(-2**30, 2**30, 3))
    print([random.choice('abcdefg') for i in range(5)], random.choice([None]), random.choice((1, 2)))
    print([int(random.random() * 2**21) for i in range(4)])
)";

TEST_F(VmTest, RandomDrawsFollowTheGeneratorsSteps) {
    std::string expected = cpython_run(std::string(kReference) + kDraws);
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(run(std::string("import random\n") + kDraws), expected);
}

TEST_F(VmTest, RandomUniformAndRandomStayInRange) {
    EXPECT_EQ(run("import random\nrandom.seed(3)\nok = True\n"
                  "for i in range(2000):\n"
                  "    f = random.random()\n"
                  "    u = random.uniform(-2, 3)\n"
                  "    ok = ok and 0 <= f < 1 and -2 <= u <= 3 and tname(u) == 'float'\n"
                  "print(ok)\n"
                  "random.seed(9)\nu = random.uniform(10, 20)\nrandom.seed(9)\nf = random.random()\n"
                  "print(u == 10 + 10 * f)\n"),
              "True\nTrue\n");
}

struct Case {
    const char *code;
    const char *expected;
};

const Case kErrorCases[] = {
    {"random.getrandbits(33)", "! ValueError\n"},
    {"random.getrandbits(-1)", "! ValueError\n"},
    {"random.getrandbits(1.0)", "! TypeError: can't convert float to int\n"},
    {"random.randrange(5, 5)", "! ValueError: stop not reachable from start\n"},
    {"random.randrange(0)", "! ValueError: stop not reachable from start\n"},
    {"random.randrange(7, 2)", "! ValueError: stop not reachable from start\n"},
    {"random.randrange(1, 2, 0)", "! ValueError: randrange step cannot be zero\n"},
    {"random.randrange(0, 10, -1)", "! ValueError: invalid step\n"},
    {"random.randrange(5, 5, 1)", "! ValueError: invalid step\n"},
    {"random.randrange(1.5)", "! TypeError: can't convert float to int\n"},
    {"random.randrange()", "! TypeError: function missing 1 required positional arguments\n"},
    {"random.randrange(1, 2, 3, 4)", "! TypeError: function expected at most 3 arguments, got 4\n"},
    {"random.randint(3, 2)", "! ValueError\n"},
    {"random.choice([])", "! IndexError: empty sequence\n"},
    {"random.choice('')", "! IndexError: empty sequence\n"},
    {"random.choice(5)", "! TypeError: object of type 'int' has no len()\n"},
    {"random.uniform('a', 1)", "! TypeError: can't convert str to float\n"},
    {"print(random.seed(5))", "None\n"},
    {"print(random.getrandbits(0))", "0\n"},
    {"random.seed(2**40 + 4)\na = random.random()\nrandom.seed(4)\nprint(a == random.random())", "True\n"},
    {"print(rainbowio.colorwheel(0) == 0xFF0000, rainbowio.colorwheel(85) == 0x00FF00)", "True True\n"},
    {"print(rainbowio.colorwheel(170) == 0x0000FF, rainbowio.colorwheel(42.5) == 0x807F00)", "True True\n"},
    {"print(rainbowio.colorwheel(256) == rainbowio.colorwheel(0), rainbowio.colorwheel(300) == rainbowio.colorwheel(44))",
     "True True\n"},
    // A negative position wraps around the wheel instead of reaching an unsigned conversion.
    {"print(rainbowio.colorwheel(-1) == rainbowio.colorwheel(255), rainbowio.colorwheel(-86) == rainbowio.colorwheel(170))",
     "True True\n"},
    {"print(rainbowio.colorwheel(-256.0) == 0xFF0000, rainbowio.colorwheel(True) == 0xFC0300)", "True True\n"},
    {"rainbowio.colorwheel('x')", "! TypeError: can't convert str to float\n"},
};

TEST_F(VmTest, RandomAndRainbowioErrorsAndFixedPoints) {
    for (const Case &c : kErrorCases) {
        EXPECT_EQ(run(std::string("import random, rainbowio\n") + c.code + "\n"), c.expected) << c.code;
    }
}

}  // namespace
