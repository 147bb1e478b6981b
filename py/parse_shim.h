// TEMPORARY: the services of other files that the parser calls but that are not yet in the
// tree (str and bytes construction, number parsing), declared with their final names.
// parse.cpp gives weak stand-in definitions, which the real ones replace as they land; the
// include goes away with them.
#pragma once

#include "py/misc.h"
#include "py/obj.h"

struct _xo_lexer_t;

// A str object holding a copy of [len] bytes at [data]. Raises MemoryError.
xo_obj_t xo_obj_new_str(const char *data, size_t len);
// A bytes object holding a copy of [len] bytes at [data]. Raises MemoryError.
xo_obj_t xo_obj_new_bytes(const byte *data, size_t len);
// The float, or imaginary number with [allow_imag], of [len] bytes of text at [str].
xo_obj_t xo_parse_num_decimal(const char *str, size_t len, bool allow_imag, bool force_complex,
                              struct _xo_lexer_t *lex);
