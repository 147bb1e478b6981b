// Compiling and running source at run time (py/builtinevex.cpp): the code objects that
// compile() makes, and eval, exec and compile themselves.
#pragma once

#include "py/obj.h"

// What compile() returns: the compiled module function, not yet bound to a namespace.
typedef struct _xo_obj_code_t {
    xo_obj_base_t base;
    xo_obj_t module_fun;
} xo_obj_code_t;

extern const xo_obj_type_t xo_type_code;

// The builtins eval, exec and compile (rows of the builtins table).
extern const struct _xo_obj_fun_builtin_var_t xo_builtin_eval_obj;
extern const struct _xo_obj_fun_builtin_var_t xo_builtin_exec_obj;
extern const struct _xo_obj_fun_builtin_var_t xo_builtin_compile_obj;
