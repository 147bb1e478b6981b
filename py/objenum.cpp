// Constant enumerations: printing members and converting between members and values.
#include "py/objenum.h"

#include "py/objdict.h"
#include "py/runtime.h"
#include "supervisor/shared/translate/translate.h"

void xo_enum_value_print(const xo_print_t *print, xo_obj_t self_in, xo_print_kind_t kind) {
    (void)kind;
    const xo_obj_enum_value_t *self = (const xo_obj_enum_value_t *)self_in;
    // [kind] is ignored, so str and repr print alike.
    xo_printf(print, "%q.%q.%q", self->module_name, self->base.type->name, self->name);
}

xo_int_t xo_enum_value_get(xo_obj_t obj, const xo_obj_type_t *type, qstr arg_name) {
    // Exact match only: a derived type is refused. The cast below relies on this check.
    if (xo_obj_get_type(obj) != type) {
        xo_raise_TypeError_varg(XO_ERROR_TEXT("%q must be of type %q, not %q"), arg_name, type->name,
                                xo_obj_get_type(obj)->name);
    }
    return ((const xo_obj_enum_value_t *)obj)->value;
}

// Scans in table order, so the first of several members with equal values wins; [type] must have a
// locals dict.
xo_obj_t xo_enum_find(const xo_obj_type_t *type, xo_int_t value) {
    const xo_map_t *members = &xo_type_get_slot(type, locals_dict)->map;
    for (size_t i = 0; i < members->used; i++) {
        xo_obj_t member = members->table[i].value;
        // The type test must come first: entries of other types may lack the value field.
        if (xo_obj_get_type(member) == type && ((const xo_obj_enum_value_t *)member)->value == value) {
            return member;
        }
    }
    return XO_OBJ_NULL;
}
