// The execution status shown in the status bar.
#include "supervisor/shared/execution_status.h"

#include <cstdio>

#include "py/qstr.h"
#include "supervisor/shared/serial.h"

// Chooses one of three texts for the console: a running file's name takes precedence over the last
// result, and "Done" covers whatever is left.
pyexec_result_t supervisor_exec_result;
const char *supervisor_current_filename;

void supervisor_execution_status(void) {
    if (supervisor_current_filename != nullptr) {
        serial_write(supervisor_current_filename);
        return;
    }
    const pyexec_result_t *r = &supervisor_exec_result;
    // An error without a positive line number or an exception object falls through to "Done",
    // because the text below needs both.
    if ((r->return_code == PYEXEC_RESULT_ERROR || r->return_code == PYEXEC_RESULT_INTERRUPTED) &&
        r->exception_line > 0 && r->exception != XO_OBJ_NULL) {
        char text[96];
        std::snprintf(text, sizeof text, "%d@%s %s", r->exception_line, r->exception_filename,
                      qstr_str(xo_obj_get_type(r->exception)->name));
        serial_write(text);
        return;
    }
    serial_write("Done");
}
