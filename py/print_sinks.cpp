// The predefined sinks: the console and sys.stdout, both through the console's
// newline-translating output.
#include "py/print.h"

static void console_strn(void *data, const char *str, size_t len) {
    (void)data;
    xo_hal_stdout_tx_strn_cooked(str, len);
}

const xo_print_t xo_plat_print = {nullptr, console_strn};
const xo_print_t xo_sys_stdout_print = {nullptr, console_strn};
