// Direct access to the item arrays of tuples and lists, and the generic iterator over any
// object that has a length and a subscr load.
#include "py/obj.h"
#include "py/objexcept.h"
#include "py/objlist.h"
#include "py/objtuple.h"
#include "py/runtime.h"
#include "py/sequence.h"
#include "supervisor/shared/translate/translate.h"

// Whether [type] iterates with the tuple's getiter (tuple and the named-tuple types).
static bool iterates_as_tuple(const xo_obj_type_t *type) {
    return xo_type_has_slot(type, iter) &&
           !(type->flags & (XO_TYPE_FLAG_ITER_NEXT | XO_TYPE_FLAG_ITER_PAIR)) &&
           xo_type_get_slot(type, iter).getiter == xo_obj_tuple_getiter;
}

void xo_obj_get_array(xo_obj_t o, size_t *len, xo_obj_t **items) {
    const xo_obj_type_t *type = xo_obj_get_type(o);
    if (xo_obj_is_obj(o) && o != XO_OBJ_NULL && iterates_as_tuple(type)) {
        xo_obj_tuple_t *tuple = (xo_obj_tuple_t *)o;
        *len = tuple->len;
        *items = tuple->items;
    } else if (xo_obj_type_is(o, &xo_type_list)) {
        xo_obj_list_t *list = (xo_obj_list_t *)o;
        *len = list->len;
        *items = list->items;
    } else {
        xo_raise_TypeError_varg(XO_ERROR_TEXT("object '%s' isn't a tuple or list"), qstr_str(type->name));
    }
}

void xo_obj_get_array_fixed_n(xo_obj_t o, size_t len, xo_obj_t **items) {
    size_t actual;
    xo_obj_get_array(o, &actual, items);
    if (actual != len) {
        xo_raise_ValueError_varg(XO_ERROR_TEXT("requested length %d but object has length %d"),
                                 (int)len, (int)actual);
    }
}

// One step of the generic iterator: the length is asked anew, so a shrinking object ends
// the iteration early instead of raising.
static xo_obj_t generic_subscript_iternext(xo_obj_t self_in) {
    xo_obj_seq_iter_t *self = (xo_obj_seq_iter_t *)self_in;
    const xo_obj_type_t *type = xo_obj_get_type(self->obj);
    xo_obj_t len = xo_type_get_slot(type, unary_op)(XO_UNARY_OP_LEN, self->obj);
    if (len == XO_OBJ_NULL || self->cur >= (size_t)xo_obj_small_int_value(len)) {
        return XO_OBJ_STOP_ITERATION;
    }
    xo_obj_t index = XO_OBJ_NEW_SMALL_INT(self->cur);
    self->cur++;
    return xo_type_get_slot(type, subscr)(self->obj, index, XO_OBJ_SENTINEL);
}

xo_obj_t xo_obj_generic_subscript_getiter(xo_obj_t o, xo_obj_iter_buf_t *iter_buf) {
    return xo_seq_iter_new(iter_buf, generic_subscript_iternext, o);
}
