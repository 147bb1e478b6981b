// Where the random generator gets its first seed.
#pragma once

#include <cstdint>

// Returns 4 bytes from the cryptographic random source, or the low 32 bits of the
// millisecond clock when the source fails.
uint32_t shared_modules_random_entropy_word(void);
