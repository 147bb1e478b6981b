// os.urandom on this board: the platform's entropy driver.
#include "shared-bindings/os/urandom.h"

#include "sim/sim_entropy.h"

bool common_hal_os_urandom(uint8_t *buffer, size_t length) {
    return sim_entropy_get(buffer, length) == 0;
}
