// Whether a value can be called.
#include "py/obj.h"

// The call slot of instances of classes, and whether such an instance's class defines
// __call__ (the class machinery, py/objtype.*).
xo_obj_t xo_obj_instance_call(xo_obj_t self_in, size_t n_args, size_t n_kw, const xo_obj_t *args);
bool xo_obj_instance_is_callable(xo_obj_t self_in);

bool xo_obj_is_callable(xo_obj_t o) {
    const xo_obj_type_t *type = xo_obj_get_type(o);
    if (!xo_type_has_slot(type, call)) {
        return false;
    }
    if (xo_type_get_slot(type, call) == xo_obj_instance_call) {
        return xo_obj_instance_is_callable(o);
    }
    return true;
}
