// The gc module: control of the collector from programs.
#pragma once

#include "py/obj.h"

// The module's globals: __name__ and the functions collect, disable, enable, isenabled,
// mem_alloc and mem_free.
extern const xo_obj_dict_t xo_module_gc_globals;
