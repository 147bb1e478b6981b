// struct: every code in the three standard byte orders and at its boundaries, native mode
// for the codes whose sizes agree with CPython's, formats with counts, strings and pads,
// the buffer forms with offsets (against CPython 3.11); half floats against numpy; and the
// refusals that are our own (messages, oversized formats, offsets past the buffer).
#include "tests/core/array_support.h"

#include <cmath>
#include <cstdio>
#include <sstream>

#include "py/binary.h"

namespace {

using atest::ArrayTest;

// Checks struct packing and the half-float conversions from two sides. The script tests give
// Python text to the interpreter and compare what it prints, either with CPython's output for the
// same text or with strings fixed here. The half-float tests call the C conversions directly on
// raw bit patterns and read numpy's answers, printed by a CPython run, back in the same order. The
// err function here turns an exception into the word 'err', so scripts that use it compare whether
// a call fails, not its type or wording.
const char *kErr =
    "def err(f):\n"
    "    try:\n"
    "        f()\n"
    "    except Exception:\n"
    "        return 'err'\n"
    "    return 'ok'\n";

TEST_F(ArrayTest, StandardModesMatchCpython) {
    // The good floats are exactly representable in their format, so the round trip must print
    // True; 65504.0 is the largest finite half. The lambda is called at once inside err, so it
    // sees the current v.
    expect_like_cpython(std::string(kErr) +
        "good = [('b', [-128, -1, 0, 1, 127]), ('B', [0, 1, 255]), ('h', [-32768, -2, 32767]),\n"
        "        ('H', [0, 65535]), ('i', [-2**31, -1, 2**31 - 1]), ('I', [0, 2**31, 2**32 - 1]),\n"
        "        ('l', [-2**31, 2**30]), ('L', [2**32 - 1]), ('q', [-2**63, -1, 0, 2**62, 2**63 - 1]),\n"
        "        ('Q', [0, 2**63, 2**64 - 1]), ('f', [0.0, 1.5, -2.25, 1024.0]),\n"
        "        ('d', [0.0, -0.125, 3.5]), ('e', [1.0, -2.0, 0.5, 65504.0, 0.25])]\n"
        "bad = [('b', [128, -129]), ('B', [-1, 256]), ('h', [32768, -32769]), ('H', [-1, 65536]),\n"
        "       ('i', [2**31, -2**31 - 1]), ('I', [-1, 2**32]), ('L', [-1, 2**32]),\n"
        "       ('q', [2**63, -2**63 - 1]), ('Q', [-1, 2**64]), ('i', [1.5, 'x'])]\n"
        "for mode in '<>!':\n"
        "    for code, vals in good:\n"
        "        for v in vals:\n"
        "            p = pack(mode + code, v)\n"
        "            print(mode, code, v, p, unpack(mode + code, p)[0] == v, calcsize(mode + code))\n"
        "    for code, vals in bad:\n"
        "        print(mode, code, [err(lambda: pack(mode + code, v)) for v in vals])\n");
}

TEST_F(ArrayTest, NativeModeAndFormatsMatchCpython) {
    // The leading b leaves the next field misaligned, which makes native padding visible: '@bhi'
    // takes 1 + 1 pad + 2 + 4 = 8 bytes, '<bhi' only 7. The two pack_into calls overlap on
    // purpose: '<hi' at 1 fills bytes 1 to 6, then '>H' at -2 counts from the end of the 8 bytes
    // and rewrites bytes 6 and 7.
    expect_like_cpython(std::string(kErr) +
        "for f in ['@bhi', '<bhi', 'bq', '@bd', '@hb', '@b3sh', '3s', '2x3s', '@bxh', '>5h', '@e', 'bB0h']:\n"
        "    print(f, calcsize(f))\n"
        "for code in 'bBhHiIqQfde':\n"
        "    p = pack('@b' + code, 1, 2)\n"
        "    print(code, p, unpack('@b' + code, p))\n"
        "print(pack('>h', -2), pack('<q', -1), pack('3s', b'a'), pack('2s', b'abc'))\n"
        "print(unpack('2x3s', b'xxabc'), unpack('>2H3x2b', b'\\x01\\x02\\x03\\x04xyz\\xff\\x01'))\n"
        "print(pack('<hH2b', -1, 2, 3, 4), pack('!I', 0x01020304), pack('<ff', 0.5, -1.0))\n"
        "print(unpack_from('<i', b'\\x00' * 5), unpack_from('<h', b'\\x01\\x02\\x03', 1))\n"
        "print(unpack_from('<h', b'\\x01\\x02\\x03', offset=-2), unpack_from('<b', buffer=b'\\x07'))\n"
        "print(unpack('<H', bytearray(b'\\x01\\x02')), unpack('<H', memoryview(b'\\x03\\x04')))\n"
        "b = bytearray(8)\n"
        "pack_into('<hi', b, 1, -1, 7)\n"
        "print(b)\n"
        "pack_into('>H', b, -2, 0x0102)\n"
        "print(b)\n"
        "print(err(lambda: pack('<ii', 1)), err(lambda: pack('<i', 1, 2)), err(lambda: unpack('<i', b'\\x00' * 5)))\n"
        "print(err(lambda: unpack_from('<i', b'\\x00' * 5, -2)), err(lambda: pack_into('<i', bytearray(3), 0, 1)))\n"
        "print(err(lambda: pack_into('<i', b'\\x00' * 8, 0, 1)), err(lambda: calcsize('y')), err(lambda: pack('<s', 5)))\n");
}

// Our own texts and the refusals CPython words differently.
TEST_F(ArrayTest, RefusalsAndMessages) {
    const char *src =
        "def msg(f):\n"
        "    try:\n"
        "        f()\n"
        "    except Exception as e:\n"
        "        return type(e).__name__ + ': ' + str(e)\n"
        "    return 'no error'\n"
        "print(msg(lambda: pack('<ii', 1)))\n"
        "print(msg(lambda: pack('<I', -1)))\n"
        "print(msg(lambda: pack('<b', 200)))\n"
        "print(msg(lambda: unpack('<i', b'\\x00' * 5)))\n"
        "print(msg(lambda: unpack_from('<i', b'\\x00' * 5, -2)))\n"
        "print(msg(lambda: pack_into('<i', bytearray(4), -5, 1)))\n"
        "print(msg(lambda: pack_into('<b', bytearray(4), 5, 1)))\n"
        "print(msg(lambda: unpack_from('<b', b'1234', 5)))\n"
        "print(msg(lambda: calcsize('=h')), msg(lambda: calcsize('=3s')), msg(lambda: calcsize('<\\x01')))\n"
        "print(msg(lambda: calcsize('99999999999b')))\n"
        "print(msg(lambda: calcsize('1073741823q')))\n"
        "print(msg(lambda: calcsize('3')))\n"
        "print(pack('<e', 1.0), pack('<e', 65520.0), pack('<e', 131072.0), unpack('<e', b'\\x01\\x00')[0] == 2.0**-24)\n"
        "print(pack('<e', float('inf')), pack('>e', -0.0), pack('<e', 2.0**-26), unpack('<e', pack('<e', float('nan')))[0] != 0)\n";
    // The two spellings differ by cause: "buffer too small" when the offset is inside the buffer
    // but too few bytes follow, "Buffer too small" when the offset itself falls outside, as -5 in
    // 4 bytes does. The count 1073741823 fits in 32 bits, but times 8 bytes it does not. In the
    // half rows 65520.0 lies midway between 65504 and 65536 and goes away from zero to infinity,
    // while 2.0**-26 is under half the smallest subnormal and becomes zero.
    EXPECT_EQ(run_lib(src),
              "ValueError: values length must be 2\n"
              "OverflowError: value must fit in 4 byte(s)\n"
              "OverflowError: value must fit in 1 byte(s)\n"
              "RuntimeError: buffer size must match format\n"
              "RuntimeError: buffer too small\n"
              "RuntimeError: Buffer too small\n"
              "RuntimeError: Buffer too small\n"
              "RuntimeError: Buffer too small\n"
              "ValueError: bad typecode no error ValueError: bad typecode\n"
              "OverflowError: struct format too large\n"
              "OverflowError: struct format too large\n"
              "ValueError: bad typecode\n"
              "b'\\x00<' b'\\x00|' b'\\x00|' True\n"
              "b'\\x00|' b'\\x80\\x00' b'\\x00\\x00' True\n");
}

// The single-precision values of [bits] for a CPython script.
std::string bits_list(const std::vector<uint32_t> &bits) {
    std::ostringstream out;
    out << "[";
    for (uint32_t b : bits) {
        // Python accepts the comma after the last element, so the end of the list needs no special
        // case.
        out << b << ",";
    }
    out << "]";
    return out.str();
}

// Packing rounds like numpy's float16 wherever the dropped bits are not exactly a half
// (numpy breaks ties to even, we away from zero), over the normal half range and beyond.
TEST_F(ArrayTest, HalfFloatsMatchNumpyOffTies) {
    std::vector<uint32_t> bits;
    // A fixed seed gives the same patterns on each run, so a reported mismatch can be reproduced.
    uint32_t seed = 12345;
    while (bits.size() < 4000) {
        seed = seed * 1103515245u + 12345u;
        uint32_t exp = 110 + (seed >> 8) % 36;  // subnormal halves to beyond the largest
        seed = seed * 1103515245u + 12345u;
        uint32_t b = ((seed & 1u) << 31) | (exp << 23) | ((seed >> 9) & 0x7FFFFF);
        // A float has 23 mantissa bits and a normal half 10, so 13 are dropped; a dropped part of
        // exactly 0x1000 is the midpoint.
        bool tie = (b & 0x1FFF) == 0x1000;
        // The mask above holds only from biased exponent 113, that is 2^-14, the smallest normal
        // half. Below it more than 13 bits are dropped and ties sit elsewhere.
        if (!tie && exp >= 113) {
            bits.push_back(b);
        }
    }
    // Exact subnormal and tiny halves, and the two infinities' neighbours.
    for (uint32_t m = 1; m < 1024; m += 37) {
        // m * 2^-24 is exactly the subnormal half whose pattern is m, so no rounding takes part: m
        // = 38 must give 0x0026.
        float f = std::ldexp((float)m, -24);
        uint32_t b;
        std::memcpy(&b, &f, 4);
        bits.push_back(b);
    }
    // Prints one decimal pattern per line in the order of bits, which the loop below relies on.
    // seterr silences the overflow warnings from values beyond the half range.
    std::string script = "import numpy as np\nnp.seterr(all='ignore')\nfor b in " + bits_list(bits) +
                         ":\n    print(int(np.array([b], dtype=np.uint32).view(np.float32).astype(np.float16).view(np.uint16)[0]))\n";
    std::istringstream expected(cpython_run(script));
    int mismatches = 0;
    for (uint32_t b : bits) {
        float f;
        std::memcpy(&f, &b, 4);
        unsigned want = 0;
        expected >> want;
        unsigned got = xo_binary_float_to_half(f);
        // The increment runs only on a mismatch, so all are counted but just the first four are
        // printed.
        if (got != want && ++mismatches < 5) {
            ADD_FAILURE() << std::hex << "bits 0x" << b << ": got 0x" << got << ", numpy 0x" << want;
        }
    }
    // Fails if numpy printed too few numbers. good() also rejects end of input, so it relies on
    // the newline that print leaves after the last number.
    EXPECT_TRUE(expected.good());
    EXPECT_EQ(mismatches, 0);
}

// Every binary16 pattern widens exactly to what numpy gives (NaNs stay NaNs).
TEST_F(ArrayTest, HalfFloatsWidenExactly) {
    std::string script =
        "import numpy as np\n"
        "v = np.arange(65536, dtype=np.uint32).astype(np.uint16).view(np.float16).astype(np.float32)\n"
        "print(' '.join(str(int(x)) for x in v.view(np.uint32)))\n";
    std::istringstream expected(cpython_run(script));
    int mismatches = 0;
    // The counter is wider than the pattern because a uint16_t would wrap from 65535 to 0 and the
    // loop would not end.
    for (uint32_t h = 0; h < 65536; h++) {
        uint32_t want = 0;
        expected >> want;
        float f = xo_binary_half_to_float((uint16_t)h);
        uint32_t got;
        std::memcpy(&got, &f, 4);
        // NaN payloads may differ, so two NaNs count as equal. Infinity has a zero mantissa and is
        // not excused: 0x7C00 must give exactly 0x7F800000.
        bool both_nan = std::isnan(f) && (want & 0x7F800000) == 0x7F800000 && (want & 0x7FFFFF) != 0;
        if (got != want && !both_nan && ++mismatches < 5) {
            ADD_FAILURE() << std::hex << "half 0x" << h << ": got 0x" << got << ", numpy 0x" << want;
        }
    }
    // After a failed read want stays 0, so short output has to be caught here as well as by the
    // count.
    EXPECT_FALSE(expected.fail());
    EXPECT_EQ(mismatches, 0);
}

}  // namespace
