// The builtins namespace: the constant table that name lookup falls back to after the
// globals and the override dictionary, and the built-in next().
#include "py/objdict.h"
#include "py/objfun_native.h"
#include "py/runtime.h"

// next(iterator[, default]): the next item; at the end the default, else StopIteration
// carrying the end's value.
static xo_obj_t builtin_next(size_t n_args, const xo_obj_t *args) {
    xo_obj_t item = xo_iternext(args[0]);
    if (item != XO_OBJ_STOP_ITERATION) {
        return item;
    }
    if (n_args > 1) {
        return args[1];
    }
    xo_raise_StopIteration(XO_STATE_THREAD(stop_iteration_arg));
}
XO_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(xo_builtin_next_obj, 1, 2, builtin_next);

// The table grows with the built-in functions and types; lookups go through the map, so the
// order is free.
static const xo_rom_map_elem_t builtins_globals_table[] = {
    {XO_ROM_QSTR(XO_QSTR___name__), XO_ROM_QSTR(XO_QSTR_builtins)},
    {XO_ROM_QSTR(XO_QSTR_next), XO_ROM_PTR(&xo_builtin_next_obj)},
};
XO_DEFINE_CONST_DICT(xo_module_builtins_globals, builtins_globals_table);
