// The io module: StringIO and BytesIO.
#pragma once

#include "py/obj.h"

extern const xo_obj_dict_t xo_module_io_globals;
