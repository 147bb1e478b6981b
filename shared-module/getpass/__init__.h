// Password input: a line read from the console without echo.
#pragma once

#include "py/obj.h"
#include "py/print.h"

// When set, password bytes come from here instead of the console (host tools that run
// programs without a board console); a negative result is the end of the input, read as
// CTRL-D on an empty line and as the line's end otherwise.
extern int (*shared_module_getpass_input_redirect)(void);

// Writes [prompt] to [print] (the console when null), then reads console bytes without
// echoing them until a carriage return, after which "\r\n" goes to the console. Backspace
// and DEL remove the last byte; other control bytes are ignored. Returns the line as a str.
// Raises KeyboardInterrupt for CTRL-C and EOFError for CTRL-D on an empty line.
xo_obj_t shared_module_getpass_getpass(const char *prompt, const xo_print_t *print);
