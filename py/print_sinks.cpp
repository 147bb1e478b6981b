// The predefined sinks: the console and sys.stdout, both through the console's
// newline-translating output.
#include "py/print.h"

void (*xo_print_console_redirect)(const char *str, size_t len);

static void console_strn(void *data, const char *str, size_t len) {
    (void)data;
    if (xo_print_console_redirect != nullptr) {
        xo_print_console_redirect(str, len);
        return;
    }
    xo_hal_stdout_tx_strn_cooked(str, len);
}

const xo_print_t xo_plat_print = {nullptr, console_strn};
const xo_print_t xo_sys_stdout_print = {nullptr, console_strn};
