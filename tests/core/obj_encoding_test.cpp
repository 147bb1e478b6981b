// The one-word handle encodings: small ints, interned strings, immediates and floats.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "py/obj.h"

namespace {

// Handles are compared as 32-bit words; the step through uintptr_t makes the conversion between
// pointer and integer valid.
uint32_t word(xo_const_obj_t o) { return (uint32_t)(uintptr_t)o; }
xo_obj_t handle(uint32_t w) { return (xo_obj_t)(uintptr_t)w; }
uint32_t float_bits(float f) {
    uint32_t u;
    // Copying the bytes reads the float's bits without breaking the aliasing rules, as a pointer
    // cast would.
    std::memcpy(&u, &f, 4);
    return u;
}
float bits_float(uint32_t u) {
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}

// A small int keeps its value above a tag bit of 1, which leaves 31 bits: 1073741823 becomes
// 0x7FFFFFFF and -1 becomes 0xFFFFFFFF. For 1073741824 the shift would set the sign bit, and it
// would read back as -1073741824.
TEST(Encoding, SmallIntBoundaries) {
    struct Case { xo_int_t v; bool fits; };
    const Case cases[] = {
        {0, true}, {1, true}, {-1, true}, {1073741823, true}, {-1073741824, true},
        {1073741824, false}, {-1073741825, false}, {INT32_MAX, false}, {INT32_MIN, false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(xo_small_int_fits(c.v), c.fits) << c.v;
        if (c.fits) {
            xo_obj_t o = xo_obj_new_small_int(c.v);
            // The cast to unsigned comes before the shift so that negative values shift as plain
            // bit patterns.
            EXPECT_EQ(word(o), ((uint32_t)c.v << 1) | 1u);
            EXPECT_TRUE(xo_obj_is_small_int(o));
            EXPECT_FALSE(xo_obj_is_obj(o) || xo_obj_is_qstr(o) || xo_obj_is_immediate(o) ||
                         xo_obj_is_float(o));
            EXPECT_EQ(xo_obj_small_int_value(o), c.v);
        }
    }
    EXPECT_TRUE(xo_small_int_fits_unsigned(0x3FFFFFFFu));
    EXPECT_FALSE(xo_small_int_fits_unsigned(0x40000000u));
    EXPECT_EQ(XO_SMALL_INT_MAX, 1073741823);
    EXPECT_EQ(XO_SMALL_INT_MIN, -1073741824);
}

TEST(Encoding, QstrAndImmediatePatterns) {
    // Each word must satisfy exactly one of the four flags, and none is a small int because the
    // lowest bit is clear in all of them.
    struct Case { uint32_t w; bool qstr, imm, flt, obj; };
    const Case cases[] = {
        {0x00000006, true, false, false, false},   // qstr 0
        {0x00000016, true, false, false, false},   // qstr 1
        {0x007FFFF6, true, false, false, false},   // qstr 524287, the largest
        {0x00800006, false, false, true, false},   // top nine bits not clear: a float
        {0x0000000E, false, true, false, false},   // None
        {0x0000001E, false, true, false, false},   // False
        {0x0000003E, false, true, false, false},   // True
        {0x0080000E, false, false, true, false},
        {0x00000002, false, false, true, false},   // +inf
        {0x00400002, false, false, true, false},   // NaN
        {0x00000000, false, false, false, true},   // the null handle has the pointer pattern
        {0x00000004, false, false, false, true},   // the sentinel too
        {0x08000010, false, false, false, true},
    };
    for (const Case &c : cases) {
        xo_obj_t o = handle(c.w);
        EXPECT_EQ(xo_obj_is_qstr(o), c.qstr) << std::hex << c.w;
        EXPECT_EQ(xo_obj_is_immediate(o), c.imm) << std::hex << c.w;
        EXPECT_EQ(xo_obj_is_float(o), c.flt) << std::hex << c.w;
        EXPECT_EQ(xo_obj_is_obj(o), c.obj) << std::hex << c.w;
        EXPECT_FALSE(xo_obj_is_small_int(o));
    }
    // A string handle is its index shifted left by four with 6 in the low bits: 1 gives 0x16, and
    // 524287 gives 0x007FFFF6.
    EXPECT_EQ(word(xo_obj_new_qstr(1)), 0x16u);
    EXPECT_EQ(xo_obj_qstr_value(handle(0x007FFFF6)), 524287u);
    EXPECT_EQ(word(xo_const_none), 0x0Eu);
    EXPECT_EQ(word(xo_const_false), 0x1Eu);
    EXPECT_EQ(word(xo_const_true), 0x3Eu);
    EXPECT_EQ(xo_obj_new_bool(true), xo_const_true);
    EXPECT_EQ(xo_obj_new_bool(false), xo_const_false);
    EXPECT_EQ(word(XO_OBJ_NULL), 0u);
    EXPECT_EQ(XO_OBJ_STOP_ITERATION, XO_OBJ_NULL);
    EXPECT_EQ(word(XO_OBJ_SENTINEL), 4u);
}

// Bits of each value from CPython: struct.unpack('<I', struct.pack('<f', x)); the handle is
// ((bits & ~3) | 2) - 0x7F800000 and decoding refills the two low mantissa bits with the two
// above them.
TEST(Encoding, FloatRoundTrips) {
    struct Case { float value; uint32_t bits, handle, decoded; };
    const Case cases[] = {
        {0.0f, 0x00000000u, 0x80800002u, 0x00000000u},
        {-0.0f, 0x80000000u, 0x00800002u, 0x80000000u},
        {1.0f, 0x3F800000u, 0xC0000002u, 0x3F800000u},
        {-1.0f, 0xBF800000u, 0x40000002u, 0xBF800000u},
        {0.1f, 0x3DCCCCCDu, 0xBE4CCCCEu, 0x3DCCCCCFu},  // refilled bits 11
        {1.0f / 3.0f, 0x3EAAAAABu, 0xBF2AAAAAu, 0x3EAAAAAAu},  // refilled bits 10
        {3.14159265f, 0x40490FDBu, 0xC0C90FDAu, 0x40490FDAu},
        {1e-45f, 0x00000001u, 0x80800002u, 0x00000000u},  // smallest subnormal
        {1.17549435e-38f, 0x00800000u, 0x81000002u, 0x00800000u},
        {3.40282347e38f, 0x7F7FFFFFu, 0xFFFFFFFEu, 0x7F7FFFFFu},
        {-2.5f, 0xC0200000u, 0x40A00002u, 0xC0200000u},
        {16777215.0f, 0x4B7FFFFFu, 0xCBFFFFFEu, 0x4B7FFFFFu},
        {INFINITY, 0x7F800000u, 0x00000002u, 0x7F800000u},
        {-INFINITY, 0xFF800000u, 0x80000002u, 0xFF800000u},
    };
    for (const Case &c : cases) {
        // Confirms that the compiler's literal has the bits CPython reported, so a later mismatch
        // points at the encoding.
        EXPECT_EQ(float_bits(c.value), c.bits) << c.value;
        xo_obj_t o = xo_obj_new_float(c.value);
        // For 0.1f, 0x3DCCCCCD turns into 0x3DCCCCCE with the low bits set to 10, and subtracting
        // 0x7F800000 gives 0xBE4CCCCE with wraparound. Decoding copies the 11 above into the low
        // bits, hence 0x3DCCCCCF.
        EXPECT_EQ(word(o), c.handle) << c.value;
        EXPECT_TRUE(xo_obj_is_float(o)) << c.value;
        EXPECT_FALSE(xo_obj_is_qstr(o) || xo_obj_is_immediate(o) || xo_obj_is_small_int(o) ||
                     xo_obj_is_obj(o));
        EXPECT_EQ(float_bits(xo_obj_float_get(o)), c.decoded) << c.value;
    }
    EXPECT_EQ(XO_OBJ_FLOAT_INF, xo_obj_new_float(INFINITY));
}

// Sign and payload are dropped, because a NaN encoded like other floats could collide with another
// kind of handle: 0x7F800006 would give 0x00000006, which is string 0.
TEST(Encoding, EveryNanIsTheCanonicalHandle) {
    const uint32_t nans[] = {0x7FC00000u, 0x7F800001u, 0x7FA00000u, 0x7FFFFFFFu,
                             0xFFC00000u, 0xFF800001u, 0xFFFFFFFFu, 0x7F800006u};
    for (uint32_t bits : nans) {
        xo_obj_t o = xo_obj_new_float(bits_float(bits));
        EXPECT_EQ(word(o), 0x00400002u) << std::hex << bits;
        EXPECT_EQ(float_bits(xo_obj_float_get(o)), 0x7FC00000u);
    }
    EXPECT_TRUE(std::isnan(xo_obj_float_get(xo_obj_new_float(NAN))));
}

// A float whose handle would otherwise land on a string or immediate pattern must be a NaN:
// sweep every pattern with the top nine bits clear and low bits 0110/1110.
TEST(Encoding, NoFiniteFloatLooksLikeAStringOrImmediate) {
    for (uint32_t hi = 0; hi < 0x00800000u; hi += 0x1235u) {
        for (uint32_t low : {0x6u, 0xEu}) {
            // The low four bits are replaced by the string or immediate tag, while the bits above
            // them come from the stride.
            uint32_t w = (hi & ~0xFu) | low;
            // Adding the offset back undoes the last step of encoding. As the top nine bits of w
            // are clear, the sum has all exponent bits set and the sign clear.
            uint32_t v = w + 0x7F800000u;
            // Refills the two low bits as decoding does: for w = 6, v is 0x7F800006 and the result
            // 0x7F800005. Both tags have bit 2 set, so the mantissa is never zero and the value is
            // a NaN, not infinity.
            float f = bits_float((v & ~3u) | ((v >> 2) & 3u));
            EXPECT_TRUE(std::isnan(f)) << std::hex << w;
        }
    }
}

}  // namespace
