// The colour wheel of light effects.
#include <gtest/gtest.h>

#include <cstring>

#include "shared-module/rainbowio/colorwheel.h"

// Positions wrap modulo 256: -2 and 510 both land on 254. At 42.5, green is 127 (42.5 * 3,
// truncated) and red is 255 - 127 = 128.
TEST(Rainbowio, WheelPositions) {
    struct {
        float pos;
        uint32_t colour;
    } cases[] = {
        {0, 0xFF0000},       {85, 0x00FF00},     {170, 0x0000FF},   {256, 0xFF0000},
        {42.5f, 0x807F00},   {127.5f, 0x00807F}, {254, 0xFC0003}, {-2, 0xFC0003},
        {-256, 0xFF0000},    {510, 0xFC0003},    {1e30f, 0xFF0000},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(colorwheel(c.pos), c.colour) << c.pos;
    }
    // Builds a quiet NaN from its bits; it must give red.
    float nan;
    uint32_t nan_bits = 0x7FC00000u;
    std::memcpy(&nan, &nan_bits, sizeof nan);
    EXPECT_EQ(colorwheel(nan), 0xFF0000u);
}
