// Freeing a record that may live in the interpreter heap or in the supervisor heap.
#pragma once

#include "py/obj.h"

// Frees [obj]: None does nothing; an object in the interpreter heap (while one exists) is
// freed there; anything else goes back to the supervisor heap (port_free). Main thread.
void tarnlight_free_obj(xo_obj_t obj);
