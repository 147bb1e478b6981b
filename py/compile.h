// The compiler: turns a parse tree into bytecode for a module, an expression or one
// interactive statement, and returns the function that runs it.
#pragma once


#include "py/emitglue.h"
#include "py/parse.h"
#include "supervisor/shared/translate/translate.h"

// What one compilation produced, for callers that keep the compiled code instead of running
// it (precompiled files, the disassembler, tests).
struct xo_compiled_module_t {
    xo_raw_code_t *rc;                // the module's code; null after an error
    xo_module_constants_t constants;  // its interned-string and constant tables
    size_t n_qstr, n_obj;             // their lengths
    xo_rom_error_text_t error;        // the first SyntaxError's message, or null
    size_t error_line;
    qstr error_block;                 // name of the scope being compiled at the error
};

// Compiles [parse_tree] (consumed: cleared before returning) from source [source_file] into
// [out]; with [is_repl] bare expressions at module level are printed. Errors found in the
// code are reported in [out] (not raised); MemoryError and RuntimeError "bytecode overflow"
// propagate.
void xo_compile_to_raw_code(xo_parse_tree_t *parse_tree, qstr source_file, bool is_repl,
                            xo_compiled_module_t *out);

// Compiles [parse_tree] (consumed) and returns a function that runs it with the current
// globals (defined in py/runtime_exec.cpp, with the modules it makes). Raises the first
// SyntaxError found, with a traceback entry (source file, line, scope name).
xo_obj_t xo_compile(xo_parse_tree_t parse_tree, qstr source_file, bool is_repl);
