// The platform output sink until the serial console drives it: the host process's standard
// output, written as it stands (the console layer gives the real, cooked definition).
#include <unistd.h>

#include "py/print.h"

__attribute__((weak)) void xo_hal_stdout_tx_strn_cooked(const char *str, size_t len) {
    while (len > 0) {
        ssize_t n = write(1, str, len);
        if (n <= 0) {
            return;
        }
        str += n;
        len -= (size_t)n;
    }
}
