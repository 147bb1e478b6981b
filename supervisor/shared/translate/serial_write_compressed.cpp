// Printing a compressed message on the console through sys.stdout.
#include "supervisor/shared/translate/translate.h"

#include "py/print.h"

void serial_write_compressed(xo_rom_error_text_t message) {
    xo_printf(&xo_sys_stdout_print, "%S", message);
}
