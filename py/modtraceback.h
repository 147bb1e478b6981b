// The traceback module: printing and formatting an exception with its traceback.
#pragma once

#include "py/obj.h"
#include "py/print.h"

// The work of traceback.print_exception and format_exception once the arguments are
// parsed: prints [value] (or [exc] when [value] is null) to [print] as an uncaught
// exception. [limit] is None or an int (at most that many entries: the outermost when
// positive, the innermost when negative; 0 and None mean all, and 0 also drops a given
// [tb]). [tb], when not null, is printed instead of the exception's own traceback: None
// for no entries, else a traceback object. [chain] false leaves out the cause and context
// chain. Raises TypeError "invalid exception" when the exception to print is not an
// exception instance, and the type-validation TypeError naming "tb" for a bad [tb]. The
// exception's own traceback is restored afterwards, also when printing raises.
void xo_traceback_print_exception(const xo_print_t *print, xo_obj_t exc, xo_obj_t value,
                                  xo_obj_t tb, xo_obj_t limit, bool chain);

// The module's globals: __name__, format_exception and print_exception.
extern const xo_obj_dict_t xo_module_traceback_globals;

// traceback.format_exception(exc, /, value=..., tb=..., limit=None, chain=True): a list
// holding one str with the whole text. Native function of [n_args] positional [args]
// followed by [n_kw] keyword pairs.
xo_obj_t xo_traceback_format_exception(size_t n_args, const xo_obj_t *args, xo_map_t *kw_args);
// traceback.print_exception(exc, /, value=..., tb=..., limit=None, file=None,
// chain=True): prints the text to the console; returns None.
xo_obj_t xo_traceback_print_exception_fun(size_t n_args, const xo_obj_t *args, xo_map_t *kw_args);
