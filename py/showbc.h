// The bytecode disassembler, for developers: prints a compiled function's prelude, line
// table and instructions, then those of the functions nested in it.
#pragma once

#include "py/emitglue.h"

// Prints the compiled function [rc] and, recursively, its children to [print]. Names are
// resolved through [constants] (interned-string table; constant objects are shown by
// index). Each instruction line gives its offset, its bytes in hex and its decoded form.
void xo_bytecode_print(const xo_print_t *print, const xo_raw_code_t *rc,
                       const xo_module_constants_t *constants);

// Prints the instructions from [ip] up to [ip_top] (one per line); offsets count from
// [code_start].
void xo_bytecode_print_code(const xo_print_t *print, const byte *code_start, const byte *ip,
                            const byte *ip_top, const xo_module_constants_t *constants);
