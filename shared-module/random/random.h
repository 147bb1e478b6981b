// The random generator behind the `random` module: the yasmarang algorithm over 32-bit words.
//
// The state is static and survives program runs; the first draw after power-up seeds itself
// from the entropy source. seed() makes a sequence repeatable.
#pragma once

#include <cstdint>

// Resets the generator to the sequence of [seed] (seed 0xEDA4BABA is replaced by entropy at
// the next draw, because that value marks an unseeded generator).
void shared_modules_random_seed(uint32_t seed);

// Returns [n] random bits (n in 1..32) as the low bits of the result.
uint32_t shared_modules_random_getrandbits(uint8_t n);

// Returns start + step * k for a random k with the result between [start] and [stop]
// (excluded); the caller checks that step is non-zero and that the range is not empty.
// [stop] is wider than a word so that a range may end just past the largest one.
int32_t shared_modules_random_randrange(int32_t start, int64_t stop, int32_t step);

// Returns a random float in [0, 1), built from 23 bits of one draw.
float shared_modules_random_random(void);

// Returns a random float between [a] and [b].
float shared_modules_random_uniform(float a, float b);
