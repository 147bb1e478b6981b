// The builtins namespace (py/modbuiltins.cpp): its constant table is declared with the
// runtime (xo_module_builtins_globals in py/runtime.h); these are the helpers other parts
// of the system share with the built-in functions.
#pragma once

#include <cstddef>

#include "py/misc.h"
#include "py/obj.h"

// repr([x]): the repr-kind print of [x] as a new str.
xo_obj_t xo_builtin_repr_of(xo_obj_t x);

// round([x], [ndigits]) for a float: rint(x * 10^ndigits) / 10^ndigits, except where that
// formula breaks down in single precision: [x] itself when it is not finite, when
// 10^ndigits overflows or when x * 10^ndigits is 2^24 or more (already whole); a zero of x's sign when 10^ndigits
// underflows to zero (or the result rounds to zero).
xo_float_t xo_builtin_round_float(xo_float_t x, xo_int_t ndigits);

// The attribute probe of dir() and name completion: as xo_load_method_maybe, with every
// exception of the lookup swallowed (dest[0] left null) except KeyboardInterrupt, the
// reload exception and MemoryError, which propagate.
void xo_builtin_probe_attr(xo_obj_t obj, qstr attr, xo_obj_t *dest);

// The number of interned strings in the system (the next free number).
size_t xo_builtin_qstr_count();

// When set, input() reads its line through this instead of the console's line editor:
// host tools that run programs without a board console (tarnlight-run reads its stdin).
// Appends the line, without its line end, to [line]; returns 0, or 4 at the end of input.
extern int (*xo_builtin_input_redirect)(vstr_t *line);
