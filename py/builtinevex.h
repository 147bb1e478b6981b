// Compiling and running source at run time (py/builtinevex.cpp): the runtime's
// parse-compile-execute step, the code objects that compile() makes, and eval, exec and
// compile themselves.
#pragma once

#include "py/lexer.h"
#include "py/obj.h"
#include "py/parse.h"

// What compile() returns: the compiled module function, not yet bound to a namespace.
typedef struct _xo_obj_code_t {
    xo_obj_base_t base;
    xo_obj_t module_fun;
} xo_obj_code_t;

extern const xo_obj_type_t xo_type_code;

// Parses the input of [lex] (consumed) as [input_kind], compiles it under the lexer's
// source name (in interactive mode, printing expression statements, for single input) and,
// unless [globals] is null, runs it with [globals] and [locals] as the current
// namespaces. Returns the module function when [globals] is null, else what the run
// returned (the expression's value for eval input). The caller's namespaces are restored
// on every exit. Raises SyntaxError and whatever the code raises.
xo_obj_t xo_parse_compile_execute(xo_lexer_t *lex, xo_parse_input_kind_t input_kind,
                                  xo_obj_dict_t *globals, xo_obj_dict_t *locals);

// The builtins eval, exec and compile (rows of the builtins table).
extern const struct _xo_obj_fun_builtin_var_t xo_builtin_eval_obj;
extern const struct _xo_obj_fun_builtin_var_t xo_builtin_exec_obj;
extern const struct _xo_obj_fun_builtin_var_t xo_builtin_compile_obj;
