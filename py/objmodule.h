// Module objects and the tables of built-in modules.
#pragma once

#include "py/obj.h"
#include "py/objdict.h"

// A module: its globals dictionary. Built-in modules are constant records whose globals
// are constant tables; modules loaded from files have heap dictionaries.
typedef struct _xo_obj_module_t {
    xo_obj_base_t base;
    xo_obj_dict_t *globals;
} xo_obj_module_t;

extern const xo_obj_type_t xo_type_module;

// Defines the constant built-in module [module_name] over the constant dictionary
// [globals_name] (whose first entry is __name__). Register it in the table in
// py/objmodule.cpp.
#define XO_DEFINE_BUILTIN_MODULE(module_name, globals_name) \
    const xo_obj_module_t module_name = {{&xo_type_module}, (xo_obj_dict_t *)&globals_name}

// The module registered as [name] in the module cache, or a new one (globals holding
// only __name__ = [name]) registered there before it is returned. Raises MemoryError.
xo_obj_t xo_obj_new_module(qstr name);

// The built-in module [name] from the extensible table ([extensible]) or the
// non-extensible one; `usys` gives `sys` when it is in neither. Calls the module's
// __init__, when it has one, at every fetch. Null when there is no such module.
xo_obj_t xo_module_get_builtin(qstr name, bool extensible);

// The extensible ([extensible]) or non-extensible table of built-in modules, from interned
// name to module, for listing them (help, name completion).
const xo_map_t *xo_module_builtin_table(bool extensible);

// Attribute access over the zero-terminated interned names [keys] and the parallel
// handles [values] (dest protocol of the attr slot): a load sets dest[0] from values[i],
// a store or delete writes dest[1] into values[i] and clears dest[0]. Does nothing when
// [attr] is not in [keys].
void xo_module_generic_attr(qstr attr, xo_obj_t *dest, const uint16_t *keys, xo_obj_t *values);

// Whether [module] is a built-in module whose globals are a constant table.
static inline bool xo_module_has_fixed_globals(const xo_obj_module_t *module) {
    return module->globals->map.is_fixed;
}

// The module objects of the language core, for other tables that name them.
extern const xo_obj_module_t xo_module_builtins;
extern const xo_obj_module_t xo_module_sys;
extern const xo_obj_module_t xo_module___main__;
