// The colour wheel: red to green to blue and back over 256 positions.
#include "shared-module/rainbowio/colorwheel.h"

#include <cmath>

#include "py/floatconv.h"

// Returns the rising channel's value for [p] steps into a 85-step segment.
static uint32_t ramp(float p) {
    uint32_t v = xo_float_trunc_to_uint32(3.0f * p);
    return v > 255 ? 255 : v;
}

uint32_t colorwheel(float pos) {
    // Wrap into [0, 256) first: the wheel repeats, and negative or huge positions must not
    // reach an unsigned conversion.
    float p = std::fmod(pos, 256.0f);
    if (p < 0.0f) {
        p += 256.0f;
    }
    if (!(p >= 0.0f)) {
        p = 0.0f;  // NaN and infinities
    }
    if (p < 85.0f) {
        uint32_t v = ramp(p);
        return ((255 - v) << 16) | (v << 8);
    }
    if (p < 170.0f) {
        uint32_t v = ramp(p - 85.0f);
        return ((255 - v) << 8) | v;
    }
    uint32_t v = ramp(p - 170.0f);
    return ((255 - v)) | (v << 16);
}
