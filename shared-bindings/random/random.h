// The random module: the yasmarang generator's Python interface.
#pragma once

#include "py/obj.h"

// The module's globals: __name__, seed, getrandbits, randrange, randint, choice, random,
// uniform.
extern const xo_obj_dict_t xo_module_random_globals;
