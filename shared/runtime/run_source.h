// Running a source text end to end: lex, parse, compile and execute it in a namespace.
#pragma once

#include <cstddef>

#include "py/obj.h"
#include "py/qstr.h"

// Compiles the [len] bytes of Python source at [src] (file name [file]) as a module and
// runs it with [globals] as its globals and locals, restoring the caller's namespaces
// afterwards. Returns the exception that escaped (a SyntaxError with the file, line and
// block for a compile error), or null when the program ran to its end. With [dis] the
// module is disassembled to [dis] before it runs.
xo_obj_t xo_run_source(const char *src, size_t len, qstr file, xo_obj_dict_t *globals,
                       const xo_print_t *dis = nullptr);

// A fresh module namespace: a dict holding __name__ = [name].
xo_obj_dict_t *xo_run_new_namespace(qstr name);
