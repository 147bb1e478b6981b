// The random generator's seed source: the entropy driver, or the clock without one.
#include "shared-module/random/entropy.h"

#include <cstring>

#include "shared-bindings/os/urandom.h"
#include "supervisor/shared/tick.h"

uint32_t shared_modules_random_entropy_word(void) {
    uint8_t bytes[4];
    uint32_t word;
    if (common_hal_os_urandom(bytes, sizeof bytes)) {
        std::memcpy(&word, bytes, sizeof word);
        return word;
    }
    return supervisor_ticks_ms32();
}
