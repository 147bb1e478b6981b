// The property type: a getter, setter and deleter that attribute access on instances calls;
// getter(), setter() and deleter() (usable as decorators) give a copy with one replaced.
#include "py/objproperty.h"

#include "py/argcheck.h"
#include "py/objdict.h"
#include "py/objfun_native.h"
#include "py/runtime.h"

// Builds property records that hold three accessors in a fixed order: 0 getter, 1 setter, 2
// deleter. The constructor fills them from its parsed arguments, and the getter, setter and
// deleter methods each pass their index to property_with, which copies the record and swaps one
// entry. The original stays unchanged, so a chain of decorators makes a new property at each step.
static xo_obj_t property_make_new(const xo_obj_type_t *type, size_t n_args, size_t n_kw,
                                  const xo_obj_t *args) {
    // The first three entries must stay in the order of the proxy indexes, because the values are
    // copied by position.
    static const xo_arg_t allowed[] = {
        {XO_QSTR_fget, XO_ARG_OBJ, {.u_rom_obj = XO_ROM_NONE}},
        {XO_QSTR_fset, XO_ARG_OBJ, {.u_rom_obj = XO_ROM_NONE}},
        {XO_QSTR_fdel, XO_ARG_OBJ, {.u_rom_obj = XO_ROM_NONE}},
        {XO_QSTR_doc, XO_ARG_OBJ, {.u_rom_obj = XO_ROM_NONE}},
    };
    xo_arg_val_t vals[4];
    xo_arg_parse_all_kw_array(n_args, n_kw, args, 4, allowed, vals);
    xo_obj_property_t *p = xo_obj_malloc(xo_obj_property_t, type);
    // Stops before the fourth value: doc is accepted as an argument but not stored.
    for (size_t i = 0; i < 3; i++) {
        p->proxy[i] = vals[i].u_obj;
    }
    return p;
}

// A copy of [self] with accessor [which] replaced by [fun].
static xo_obj_t property_with(xo_obj_t self, size_t which, xo_obj_t fun) {
    xo_obj_property_t *p = xo_obj_malloc(xo_obj_property_t, &xo_type_property);
    *p = *(xo_obj_property_t *)self;
    // Must follow the copy of the whole record, which would otherwise overwrite the new accessor.
    p->proxy[which] = fun;
    return p;
}

static xo_obj_t property_getter(xo_obj_t self, xo_obj_t fun) { return property_with(self, 0, fun); }
static XO_DEFINE_CONST_FUN_OBJ_2(property_getter_obj, property_getter);
static xo_obj_t property_setter(xo_obj_t self, xo_obj_t fun) { return property_with(self, 1, fun); }
static XO_DEFINE_CONST_FUN_OBJ_2(property_setter_obj, property_setter);
static xo_obj_t property_deleter(xo_obj_t self, xo_obj_t fun) { return property_with(self, 2, fun); }
static XO_DEFINE_CONST_FUN_OBJ_2(property_deleter_obj, property_deleter);

static const xo_rom_map_elem_t property_locals_table[] = {
    {XO_ROM_QSTR(XO_QSTR_getter), XO_ROM_PTR(&property_getter_obj)},
    {XO_ROM_QSTR(XO_QSTR_setter), XO_ROM_PTR(&property_setter_obj)},
    {XO_ROM_QSTR(XO_QSTR_deleter), XO_ROM_PTR(&property_deleter_obj)},
};
static XO_DEFINE_CONST_DICT(property_locals, property_locals_table);

XO_DEFINE_CONST_OBJ_TYPE(xo_type_property, XO_QSTR_property, 0,
                         make_new, property_make_new, locals_dict, &property_locals);
