// Password input: reads one console line without echoing it.
#include "shared-module/getpass/__init__.h"

#include "py/objexcept.h"
#include "py/objstr.h"
#include "py/runtime.h"
#include "supervisor/shared/serial.h"

int (*shared_module_getpass_input_redirect)(void);

static constexpr int CHAR_CTRL_C = 3, CHAR_CTRL_D = 4, CHAR_BACKSPACE = 8, CHAR_CR = 13, CHAR_DEL = 127;
static constexpr int END_OF_INPUT = -1;

// The next console byte; background work runs and pending exceptions arrive while waiting.
static int next_byte() {
    if (shared_module_getpass_input_redirect != nullptr) {
        int c = shared_module_getpass_input_redirect();
        return c < 0 ? END_OF_INPUT : c;
    }
    return xo_hal_stdin_rx_chr();
}

// Reads until the line ends, into [line]; raises for CTRL-C and for CTRL-D on an empty line.
static void read_line(vstr_t *line) {
    for (;;) {
        int c = next_byte();
        if (c == CHAR_CTRL_C) {
            xo_raise_msg(&xo_type_KeyboardInterrupt, nullptr);
        }
        if (c == CHAR_CTRL_D || c == END_OF_INPUT) {
            if (line->len == 0) {
                xo_raise_msg(&xo_type_EOFError, nullptr);
            }
            if (c == END_OF_INPUT) {
                return;
            }
        } else if (c == CHAR_BACKSPACE || c == CHAR_DEL) {
            if (line->len > 0) {
                vstr_cut_tail_bytes(line, 1);
            }
        } else if (c == CHAR_CR) {
            return;
        } else if (c >= 32) {
            vstr_add_byte(line, (byte)c);  // a UTF-8 sequence arrives byte by byte
        }
    }
}

xo_obj_t shared_module_getpass_getpass(const char *prompt, const xo_print_t *print) {
    xo_print_str(print != nullptr ? print : &xo_plat_print, prompt);
    vstr_t line;
    vstr_init(&line, 16);
    read_line(&line);
    xo_print_str(&xo_plat_print, "\r\n");
    return xo_obj_new_str_from_vstr(&line);
}
