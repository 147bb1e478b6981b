// help(): the welcome text, the list of built-in modules and the description of an object
// (py/builtinhelp.cpp).
#pragma once

#include "py/obj.h"

// The builtin help (a row of the builtins table).
extern const struct _xo_obj_fun_builtin_var_t xo_builtin_help_obj;

// Prints the [n] names [names] (interned strings, already in order) to [print] in 4
// columns filled column-first, each 18 wide, a newline after each row.
void xo_builtin_help_print_columns(const xo_print_t *print, const qstr *names, size_t n);
