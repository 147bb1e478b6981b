// Printing a handle to sys.stdout.
#include "py/obj.h"

void xo_obj_print(xo_obj_t o, xo_print_kind_t kind) {
    xo_obj_print_helper(&xo_sys_stdout_print, o, kind);
}
