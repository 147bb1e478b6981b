// The yasmarang pseudo-random generator and the draws built on it.
#include "shared-module/random/random.h"

#include <cstring>

#include "shared-module/random/entropy.h"

// The value of `pad` that marks a generator nobody has seeded yet.
static const uint32_t UNSEEDED_PAD = 0xEDA4BABAu;

static uint32_t yasmarang_pad = UNSEEDED_PAD;
static uint32_t yasmarang_n = 69;
static uint32_t yasmarang_d = 233;
static uint8_t yasmarang_dat = 0;

static uint32_t rotl(uint32_t x, unsigned r) {
    return (x << r) | (x >> (32 - r));
}

static uint32_t yasmarang(void) {
    while (yasmarang_pad == UNSEEDED_PAD) {
        yasmarang_pad = shared_modules_random_entropy_word();
    }
    uint32_t a = yasmarang_dat + yasmarang_d * yasmarang_n + yasmarang_pad;
    yasmarang_pad = rotl(a, 3);
    yasmarang_n = yasmarang_pad | 2;
    yasmarang_d ^= rotl(a, 2);
    yasmarang_dat ^= static_cast<uint8_t>((yasmarang_d >> 8) ^ yasmarang_pad ^ 1);
    return yasmarang_pad ^ (yasmarang_pad >> 18) ^ (yasmarang_d << 5) ^
           (static_cast<uint32_t>(yasmarang_dat) << 1);
}

void shared_modules_random_seed(uint32_t seed) {
    yasmarang_pad = seed;
    yasmarang_n = 69;
    yasmarang_d = 233;
    yasmarang_dat = 0;
}

uint32_t shared_modules_random_getrandbits(uint8_t n) {
    uint32_t mask = n >= 32 ? UINT32_MAX : (1u << n) - 1;
    return yasmarang() & mask;
}

int32_t shared_modules_random_randrange(int32_t start, int64_t stop, int32_t step) {
    // Count the values in 64 bits: stop - start overflows 32 bits for wide ranges, and
    // randint's stop may be one past the largest word.
    int64_t span = stop - start;
    uint64_t count = (uint64_t)(step > 0 ? (span + step - 1) / step : (span + step + 1) / step);
    uint64_t mask = 1;
    while ((count & mask) < count) {
        mask = (mask << 1) | 1;
    }
    uint64_t r;
    do {
        r = yasmarang() & mask;
    } while (r >= count);
    return static_cast<int32_t>(start + static_cast<int64_t>(step) * static_cast<int64_t>(r));
}

float shared_modules_random_random(void) {
    // Put 23 random bits under the exponent of 1.0: a float in [1, 2) without a division.
    uint32_t bits = (yasmarang() & 0x7FFFFFu) | 0x3F800000u;
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f - 1.0f;
}

float shared_modules_random_uniform(float a, float b) {
    return a + (b - a) * shared_modules_random_random();
}
