// The build itself: the word sizes and float semantics that the value model relies on.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "py/xoconfig.h"

TEST(Build, WordsAndPointersAre32Bits) {
    EXPECT_EQ(sizeof(void *), 4u);
    EXPECT_EQ(sizeof(long), 4u);
    EXPECT_EQ(sizeof(uintptr_t), 4u);
}

TEST(Build, FloatArithmeticRoundsToSinglePrecision) {
    // With x87 arithmetic the intermediate keeps extended precision and the sum below
    // would not round away; SSE rounds every operation to float.
    volatile float big = 16777216.0f;  // 2^24: the next float up is 2^24 + 2
    volatile float one = 1.0f;
    float sum = big + one;
    EXPECT_EQ(sum, 16777216.0f);
    volatile float third = 1.0f / 3.0f;
    uint32_t bits;
    float t = third;
    std::memcpy(&bits, &t, 4);
    EXPECT_EQ(bits, 0x3eaaaaabu);
}

TEST(Build, SignedArithmeticWraps) {
    volatile int32_t max = INT32_MAX;
    EXPECT_EQ(max + 1, INT32_MIN);  // -fwrapv: hashes and word arithmetic wrap
}
