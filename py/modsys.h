// The sys module: the interpreter's version, arguments, module cache and search path.
#pragma once

#include "py/obj.h"

// The module's attribute delegation: `path`, the interpreter state's sys.path list, read,
// assigned or deleted (a delete leaves no list; imports then search nothing).
void xo_module_sys_attr(xo_obj_t module, qstr attr, xo_obj_t *dest);

// exit([arg]): raises SystemExit(arg), or SystemExit() without an argument.
xo_obj_t xo_sys_exit(size_t n_args, const xo_obj_t *args);
