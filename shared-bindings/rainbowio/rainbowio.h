// The rainbowio module: the colour wheel for light effects.
#pragma once

#include "py/obj.h"

// The module's globals: __name__ and colorwheel(n), which returns the int colour 0xRRGGBB
// at position n (any number) of the 256-step wheel.
extern const xo_obj_dict_t xo_module_rainbowio_globals;
