// Float-to-integer conversions of the language: the one saturating home for all of them.
//
// Converting NaN or an out-of-range float to an integer is undefined in C++ and gives
// different results on x86 and Arm, so every such conversion in the firmware goes through
// these: the value is truncated toward zero, NaN gives 0, and values beyond the target's
// range give its nearest bound.
#pragma once

#include <cstdint>

// Truncates [f] toward zero into a signed 32-bit integer, saturating; NaN gives 0.
constexpr int32_t xo_float_trunc_to_int32(float f) {
    if (!(f == f)) {
        return 0;
    }
    if (f >= 2147483648.0f) {
        return INT32_MAX;
    }
    if (f <= -2147483648.0f) {
        return INT32_MIN;
    }
    return static_cast<int32_t>(f);
}

// Truncates [f] toward zero into an unsigned 32-bit integer, saturating; NaN and negative
// values give 0.
constexpr uint32_t xo_float_trunc_to_uint32(float f) {
    if (!(f > 0.0f)) {
        return 0;
    }
    if (f >= 4294967296.0f) {
        return UINT32_MAX;
    }
    return static_cast<uint32_t>(f);
}

// Truncates [f] toward zero into a signed 64-bit integer, saturating; NaN gives 0.
constexpr int64_t xo_float_trunc_to_int64(float f) {
    if (!(f == f)) {
        return 0;
    }
    if (f >= 9223372036854775808.0f) {
        return INT64_MAX;
    }
    if (f <= -9223372036854775808.0f) {
        return INT64_MIN;
    }
    return static_cast<int64_t>(f);
}
