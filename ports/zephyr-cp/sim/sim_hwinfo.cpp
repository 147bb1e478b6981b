// Simulated hardware information: a fixed processor id.
#include "sim/sim_hwinfo.h"

#include <cstring>

// Copies a constant id into the caller's buffer; a request for 20 bytes gets 16 and leaves the
// last 4 untouched.
static const uint8_t device_id[SIM_HWINFO_ID_SIZE] = {0x52, 0x41, 0x38, 0x44, 0x31, 0x00, 0x45, 0x4b,
                                                      0x13, 0x57, 0x9b, 0xdf, 0x02, 0x46, 0x8a, 0xce};

size_t sim_hwinfo_get_device_id(uint8_t *buffer, size_t length) {
    size_t n = length < sizeof device_id ? length : sizeof device_id;
    std::memcpy(buffer, device_id, n);
    return n;
}
