// property(fget=None, fset=None, fdel=None, doc=None): the record is xo_obj_property_t and
// the type xo_type_property, declared with the classes in py/objtype.h; instances of
// classes of the program call the accessors (py/objtype.cpp).
#pragma once

#include "py/objtype.h"
