// The hardware information driver of the simulated board: the processor's unique id.
#pragma once

#include <cstddef>
#include <cstdint>

// The id is 16 bytes, the same on every run of this board.
constexpr size_t SIM_HWINFO_ID_SIZE = 16;

// Copies up to [length] bytes of the processor's unique id into [buffer]. Returns the
// number of bytes copied.
size_t sim_hwinfo_get_device_id(uint8_t *buffer, size_t length);
