// The board's cryptographic random source, behind os.urandom.
#pragma once

#include <cstddef>
#include <cstdint>

// Fills [buffer] with [length] random bytes from the entropy driver. Returns false when the
// driver is missing or fails (the buffer is then unspecified).
[[nodiscard]] bool common_hal_os_urandom(uint8_t *buffer, size_t length);
