// The colour wheel used by light effects: a position on the wheel to a 0xRRGGBB colour.
#pragma once

#include <cstdint>

// Returns the colour at [pos] on a wheel of 256 steps: red at 0, green at 85, blue at 170,
// blending between them. Any position is taken modulo 256, negative ones too.
uint32_t colorwheel(float pos);
