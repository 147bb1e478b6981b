// Simulated entropy driver over the host kernel's random source.
#include "sim/sim_entropy.h"

#include <cerrno>
#include <sys/random.h>

#include "py/xoerrno.h"

// Fills the buffer by calling getrandom until every byte is in, since one call may return fewer or
// be interrupted by a signal; length 0 succeeds at once.
int sim_entropy_get(uint8_t *buffer, size_t length) {
    size_t done = 0;
    while (done < length) {
        ssize_t got = getrandom(buffer + done, length - done, 0);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return -XO_EIO;
        }
        done += static_cast<size_t>(got);
    }
    return 0;
}
