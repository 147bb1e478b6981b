// The struct module: calcsize, pack, pack_into, unpack and unpack_from.
#pragma once

#include "py/obj.h"

extern const xo_obj_dict_t xo_module_struct_globals;
