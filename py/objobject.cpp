// The object type: the root of every class; object() makes a plain object with no
// attributes of its own, and object's __init__, __new__, __setattr__ and __delattr__ give
// classes of the program the plain behaviour to fall back on.
#include "py/argcheck.h"
#include "py/map.h"
#include "py/obj.h"
#include "py/objdict.h"
#include "py/objfun_native.h"
#include "py/objstr.h"
#include "py/objtype.h"
#include "py/runtime.h"
#include "supervisor/shared/translate/translate.h"

// Supplies the root type's constructor and printer, and the four methods in its locals table. A
// direct call allocates a bare header, whereas __new__ asks for a full instance record of a
// program class. __setattr__ and __delattr__ both go through members_of, which checks the receiver
// and interns the name, and then work on the instance's member map directly.
static xo_obj_t object_make_new(const xo_obj_type_t *type, size_t n_args, size_t n_kw,
                                const xo_obj_t *args) {
    (void)args;
    xo_arg_check_num_sig(n_args, n_kw, XO_OBJ_FUN_MAKE_SIG(0, 0, false));
    return xo_obj_malloc(xo_obj_base_t, type);
}

static void object_print(const xo_print_t *print, xo_obj_t o, xo_print_kind_t kind) {
    (void)kind;
    // The name comes from the object's own type, so another type that uses this printer shows its
    // own name.
    xo_printf(print, "<%q object at %p>", (qstr)xo_obj_get_type(o)->name, o);
}

static bool is_user_class(xo_obj_t o) {
    // The order matters: o may be read as a type record only once its own type is known to be
    // xo_type_type.
    return xo_obj_type_is(o, &xo_type_type) && (((const xo_obj_type_t *)o)->flags & XO_TYPE_FLAG_USER_CLASS);
}

static xo_obj_t object___init__(xo_obj_t self) {
    (void)self;
    return xo_const_none;
}
static XO_DEFINE_CONST_FUN_OBJ_1(object___init___obj, object___init__);

static xo_obj_t object___new__(xo_obj_t cls) {
    if (!is_user_class(cls)) {
        xo_raise_TypeError(XO_ERROR_TEXT("__new__ arg must be a user-type"));
    }
    const xo_obj_type_t *native = nullptr;
    return (xo_obj_t)xo_obj_new_instance((const xo_obj_type_t *)cls, &native);
}
static XO_DEFINE_CONST_FUN_OBJ_1(object___new___obj, object___new__);

// The member map of the instance [self] and the interned [name], checked.
static xo_map_t *members_of(xo_obj_t self, xo_obj_t name, xo_obj_t *key) {
    // This check must come before the cast at the end, which is valid only for instances of
    // program classes.
    if (!is_user_class((xo_obj_t)xo_obj_get_type(self))) {
        xo_raise_TypeError(XO_ERROR_TEXT("arg must be user-type"));
    }
    if (!xo_obj_is_str(name)) {
        xo_raise_TypeError(nullptr);
    }
    *key = xo_obj_new_qstr(xo_obj_str_get_qstr(name));
    // Points into the instance itself, so additions and removals by the callers change the object.
    return &((xo_obj_instance_t *)self)->members;
}

static xo_obj_t object___setattr__(xo_obj_t self, xo_obj_t name, xo_obj_t value) {
    xo_obj_t key;
    xo_map_t *members = members_of(self, name, &key);
    // One lookup serves both cases: it finds the existing entry or adds one, and the value is then
    // written into it.
    xo_map_lookup(members, key, XO_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = value;
    xo_obj_class_note_member_name(xo_obj_get_type(self), xo_obj_qstr_value(key));
    return xo_const_none;
}
static XO_DEFINE_CONST_FUN_OBJ_3(object___setattr___obj, object___setattr__);

static xo_obj_t object___delattr__(xo_obj_t self, xo_obj_t name) {
    xo_obj_t key;
    xo_map_t *members = members_of(self, name, &key);
    // The lookup removes the entry as it finds it; null means there was nothing to remove.
    if (xo_map_lookup(members, key, XO_MAP_LOOKUP_REMOVE_IF_FOUND) == nullptr) {
        xo_raise_AttributeError(XO_ERROR_TEXT("no such attribute"));
    }
    return xo_const_none;
}
static XO_DEFINE_CONST_FUN_OBJ_2(object___delattr___obj, object___delattr__);

static const xo_rom_map_elem_t object_locals_table[] = {
    {XO_ROM_QSTR(XO_QSTR___init__), XO_ROM_PTR(&object___init___obj)},
    {XO_ROM_QSTR(XO_QSTR___new__), XO_ROM_PTR(&object___new___obj)},
    {XO_ROM_QSTR(XO_QSTR___setattr__), XO_ROM_PTR(&object___setattr___obj)},
    {XO_ROM_QSTR(XO_QSTR___delattr__), XO_ROM_PTR(&object___delattr___obj)},
};
static XO_DEFINE_CONST_DICT(object_locals, object_locals_table);

XO_DEFINE_CONST_OBJ_TYPE(xo_type_object, XO_QSTR_object, 0,
                         make_new, object_make_new, print, object_print, locals_dict, &object_locals);
