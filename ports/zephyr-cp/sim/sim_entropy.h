// The entropy driver of the simulated board: cryptographically strong random bytes.
#pragma once

#include <cstddef>
#include <cstdint>

// Fills [buffer] with [length] random bytes. Returns 0, or a negative error number
// (-XO_EIO) when the host's source fails.
[[nodiscard]] int sim_entropy_get(uint8_t *buffer, size_t length);
