// Source to running code: compiling a lexer's input into a module function and running it
// in given namespaces.
#pragma once

#include "py/lexer.h"
#include "py/nlr.h"
#include "py/obj.h"
#include "py/parse.h"

struct _xo_obj_dict_t;

// Parses [lex]'s input (consumed) as [kind], compiles it with the lexer's source name (REPL
// mode for single input) and returns the module function, bound to a module over [globals].
// With [dis] the code is disassembled to it first. Raises the first SyntaxError with a
// traceback entry (source, line, scope), MemoryError.
xo_obj_t xo_compile_lexer(xo_lexer_t *lex, xo_parse_input_kind_t kind, struct _xo_obj_dict_t *globals,
                          const xo_print_t *dis);

// Parses and compiles [lex]'s input as [kind]. With null [globals] returns the module
// function without running it (its module has the current globals); otherwise runs it with
// [globals] and [locals] installed and returns its result (the value for eval input). The
// caller's globals and locals are restored afterwards, also when an exception escapes.
xo_obj_t xo_parse_compile_execute(xo_lexer_t *lex, xo_parse_input_kind_t kind, struct _xo_obj_dict_t *globals,
                                  struct _xo_obj_dict_t *locals);
