// Parsing number text: integers in any base for int(), and literals for the compiler.
#pragma once

#include <cstddef>

#include "py/obj.h"

struct _xo_lexer_t;

// Returns the int of the [len] bytes of text at [str] in [base] (0: from the prefix, as a
// literal; else 2 to 36). Leading and trailing whitespace, a sign, a 0x/0o/0b prefix that
// matches the base and underscores between digits are allowed. Raises ValueError "invalid
// syntax for integer with base %d"; when [lex] is given (a literal in source code) the
// error is a SyntaxError with a traceback entry at the lexer's line.
xo_obj_t xo_parse_num_integer(const char *str, size_t len, int base, struct _xo_lexer_t *lex);

// Applies the prefix rule to the [len] bytes at [str] with [*base] 0, 2, 8 or 16: a
// matching 0x, 0o or 0b prefix sets [*base] and is skipped; a base of 0 otherwise becomes
// 10, or the special base 1 for text of 2 or more characters starting with 0 (under which
// only the digit 0 is accepted). Returns the number of prefix characters to skip.
size_t xo_parse_num_base(const char *str, size_t len, int *base);

// Returns the float of the [len] bytes of decimal text at [str]: whitespace around it, a
// sign, `inf`, `infinity` or `nan` in any case, or digits with at most one point and an
// optional exponent; underscores are skipped. With [allow_imag] a final `j` or `J` makes
// the number imaginary (a bare `j` is 1j); with [force_complex] the text may hold a real
// and an imaginary part and the result is always complex. Raises ValueError "invalid syntax
// for number"; when [lex] is given (a literal in source code) the error is a SyntaxError
// with a traceback entry at the lexer's line.
xo_obj_t xo_parse_num_decimal(const char *str, size_t len, bool allow_imag, bool force_complex,
                              struct _xo_lexer_t *lex);
