// TEMPORARY: the services of other files that the parser calls but that are not yet in the
// tree (str and bytes construction), declared with their final names.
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
