// The getpass module: getpass(), a password prompt whose input is not echoed.
#pragma once

#include "py/obj.h"

// The module's globals: __name__ and getpass(prompt=None, stream=None).
extern const xo_obj_dict_t xo_module_getpass_globals;
