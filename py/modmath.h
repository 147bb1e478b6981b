// The math module: the constants e and pi and the single-precision mathematics functions.
#pragma once

#include "py/obj.h"

struct _xo_obj_dict_t;

// The module's globals: __name__, e, pi, then sqrt, pow, exp, log, cos, sin, tan, acos,
// asin, atan, atan2, ceil, copysign, fabs, floor, fmod, frexp, ldexp, modf, isfinite,
// isinf, isnan, trunc, radians and degrees. Every argument goes through the float
// conversion; results are single-precision floats except where noted at each function.
extern const struct _xo_obj_dict_t xo_module_math_globals;
