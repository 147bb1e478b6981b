// The import statement: the default __import__ and the interpreter's import operations.
#pragma once

#include "py/obj.h"
#include "py/objfun_native.h"

// __import__(name, globals=None, locals=None, fromlist=None, level=0) without an override:
// searches the module cache, the built-in modules and sys.path, loading what it finds.
// Returns the top-level module, or the last component's module when [fromlist] is given.
// Raises ImportError "no module named '%q'", ImportError "can't perform relative import",
// ValueError (negative level, empty name), TypeError (globals not a dict), RuntimeError
// (a path longer than 96 bytes), and whatever the module's own code raises.
xo_obj_t xo_builtin___import___default(size_t n_args, const xo_obj_t *args);

extern const xo_obj_fun_builtin_var_t xo_builtin___import___obj;

// The IMPORT_NAME operation: __import__(name, current globals, None, fromlist, level),
// through an override of __import__ in builtins when there is one.
xo_obj_t xo_import_name(qstr name, xo_obj_t fromlist, xo_obj_t level);

// The IMPORT_FROM operation: attribute [name] of [module], else the sub-module
// module.name. Raises ImportError "can't import name %q".
xo_obj_t xo_import_from(xo_obj_t module, qstr name);

// The IMPORT_STAR operation: stores every global of [module] whose name does not begin
// with an underscore into the current locals.
void xo_import_all(xo_obj_t module);
