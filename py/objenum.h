// Constant enumerations of the built-in modules: each member is a constant object of the
// enumeration's own type, found as an attribute of that type.
#pragma once

#include "py/obj.h"

// A member: its type is the enumeration type, whose locals dict lists the members.
typedef struct _xo_obj_enum_value_t {
    xo_obj_base_t base;
    uint16_t module_name;  // qstr of the module that holds the enumeration
    uint16_t name;         // qstr of the member
    xo_int_t value;
} xo_obj_enum_value_t;

// Defines the member [c_name] of [enum_type] in module [module_q] named [name_q].
#define XO_DEFINE_ENUM_VALUE(enum_type, c_name, module_q, name_q, v) \
    const xo_obj_enum_value_t c_name = {{&enum_type}, module_q, name_q, v}

// The print slot of enumeration types: "<module>.<Type>.<member>".
void xo_enum_value_print(const xo_print_t *print, xo_obj_t self_in, xo_print_kind_t kind);

// The value of the member [obj] of [type]; raises TypeError "%q must be of type %q, not %q"
// with [arg_name] otherwise.
xo_int_t xo_enum_value_get(xo_obj_t obj, const xo_obj_type_t *type, qstr arg_name);

// The member of [type] whose value is [value] (searched in the type's locals dict), or
// null.
xo_obj_t xo_enum_find(const xo_obj_type_t *type, xo_int_t value);
