// The supervisor module for programs.
#pragma once

#include "py/objmodule.h"

extern const xo_obj_module_t xo_module_supervisor;
