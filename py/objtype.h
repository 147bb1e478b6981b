// Type objects and classes (py/objtype.cpp): type(obj), the subclass test, isinstance and
// issubclass, and the classes of the program: class creation, the attribute lookup through
// the bases, special-method dispatch, construction, native bases and super().
#pragma once

#include "py/obj.h"

// Whether [a] is [b] or derives from it: [a] must be a type for anything but identity;
// its parents are followed through single parents and bases tuples.
bool xo_obj_is_subclass_fast(xo_const_obj_t a, xo_const_obj_t b);

// isinstance(obj, classinfo) and issubclass(cls, classinfo). issubclass raises TypeError
// "issubclass() arg 1 must be a class" and "issubclass() arg 2 must be a class or a tuple
// of classes"; object in classinfo always answers True.
extern const struct _xo_obj_fun_builtin_fixed_t xo_builtin_isinstance_obj;
extern const struct _xo_obj_fun_builtin_fixed_t xo_builtin_issubclass_obj;


// An instance of a class of the program. [members] holds its own attributes (keys are
// interned strings). [subobj] has one word when the class derives from a native type: the
// native base object, or the placeholder native_base_init_wrapper_obj until that object is
// built (by super().__init__() or after __init__ returns).
typedef struct _xo_obj_instance_t {
    xo_obj_base_t base;
    xo_map_t members;
    xo_obj_t subobj[];
} xo_obj_instance_t;

// A class of the program: its type record with room for every slot, then what the
// interpreter learns while it runs (py/objtype.cpp keeps these up to date).
// [member_names]: bit (q & 63) is set once an instance of exactly this class held a member
// named q; setting a bit retires cached class answers, so that an answer cached while the
// bit was clear may skip the instance's member map.
// [members_alloc]: the member-map size instances of this class grew to, for new instances.
// [ctor_version], [ctor_init]: when ctor_version is the current class version, the class
// has no __new__ and no native base, and ctor_init is its __init__ (XO_OBJ_NULL for
// none); 0 means not known.
typedef struct _xo_obj_class_t {
    xo_obj_full_type_t type;
    uint32_t member_names[2];
    size_t members_alloc;
    uint32_t ctor_version;
    xo_obj_t ctor_init;
    bool native_base;  // the class derives from a built-in type other than object
} xo_obj_class_t;

// Whether an instance of the class [cls] may ever have held a member named [q].
static inline bool xo_obj_class_may_hold(const xo_obj_type_t *cls, qstr q) {
    return (((const xo_obj_class_t *)cls)->member_names[(q >> 5) & 1] >> (q & 31)) & 1;
}

// A class lookup: the instance (with [is_type]: the class the lookup started from), the name, the
// native slot to check on native types (the slot's index byte offset in the type record, 0
// for none), where the result goes ([dest][0..1] as for a method load), and whether the
// lookup is made on the class.
typedef struct _xo_obj_class_lookup_t {
    xo_obj_instance_t *obj;
    qstr attr;
    size_t slot_offset;
    xo_obj_t *dest;
    bool is_type;
} xo_obj_class_lookup_t;

// Depth-first, left-to-right search of [attr] through [type] and its bases (object
// excluded). Leaves dest[0] null when not found; XO_OBJ_SENTINEL when a native base
// provides the slot of [slot_offset] (the operation goes to the native object).
void xo_obj_class_lookup(xo_obj_class_lookup_t *lookup, const xo_obj_type_t *type);

// type(name, bases, dict): a new class. Raises TypeError as described with the class rules.
xo_obj_t xo_obj_new_type(qstr name, xo_obj_t bases_tuple, xo_obj_t locals_dict);

// A new instance of [cls] with an empty members map; [*native_base] is set to the native
// base type, or null when there is none.
xo_obj_instance_t *xo_obj_new_instance(const xo_obj_type_t *cls, const xo_obj_type_t **native_base);

// Records that an instance of [cls] now holds a member named [q] (the stores of
// object.__setattr__ and of attribute assignment call it).
void xo_obj_class_note_member_name(const xo_obj_type_t *cls, qstr q);

// Whether instances of the class [cls] are made by allocating them and calling [*init]
// (XO_OBJ_NULL: no __init__) with the arguments: true for a class without __new__ and
// without a native base.
bool xo_obj_class_quick_construction(const xo_obj_type_t *cls, xo_obj_t *init);

// A new instance of [cls], for which xo_obj_class_quick_construction said yes, without
// calling anything; its member map is sized for what earlier instances held.
xo_obj_t xo_obj_new_plain_instance(const xo_obj_type_t *cls);

// Raises TypeError "__init__() should return None, not '%s'" unless [res] is None.
void xo_obj_check_init_result(xo_obj_t res);

// The slots of classes of the program.
xo_obj_t xo_obj_instance_make_new(const xo_obj_type_t *cls, size_t n_args, size_t n_kw,
                                  const xo_obj_t *args);
void xo_obj_instance_attr(xo_obj_t self_in, qstr attr, xo_obj_t *dest);
xo_obj_t xo_obj_instance_call(xo_obj_t self_in, size_t n_args, size_t n_kw, const xo_obj_t *args);
xo_obj_t xo_obj_instance_getiter(xo_obj_t self_in, xo_obj_iter_buf_t *iter_buf);
// Whether the instance's class has a __call__.
bool xo_obj_instance_is_callable(xo_obj_t self_in);

// [obj] itself when its type is [native_type], its native base part when its type derives
// from [native_type], else null.
xo_obj_t xo_obj_cast_to_native_base(xo_obj_t obj, xo_const_obj_t native_type);
// Raises NotImplementedError "Call super().__init__() before accessing native object." when
// [native_obj] is the placeholder of a native base not yet built.
void xo_obj_assert_native_inited(xo_obj_t native_obj);

// The method [attr] of super([dest][1], [dest][2]) (argument-less super() in a method;
// [dest][0] holds the super type) into [dest][0..1] as for a method load. Raises
// AttributeError when no base has it.
void xo_load_super_method(qstr attr, xo_obj_t *dest);

// __build_class__(body, name, *bases), the super, property types.
extern const struct _xo_obj_fun_builtin_var_t xo_builtin___build_class___obj;
extern const xo_obj_type_t xo_type_super;
extern const xo_obj_type_t xo_type_property;

// A property: getter, setter, deleter (None where absent).
typedef struct _xo_obj_property_t {
    xo_obj_base_t base;
    xo_obj_t proxy[3];
} xo_obj_property_t;

// A constant property of a native type (whose flags must include XO_TYPE_FLAG_ACCESSORS):
// [getter], [setter] and [deleter] are function objects or xo_const_none.
#define XO_DEFINE_CONST_PROPERTY(obj_name, getter, setter, deleter) \
    const xo_obj_property_t obj_name = {{&xo_type_property}, {getter, setter, deleter}}
#define XO_DEFINE_CONST_PROPERTY_GET(obj_name, getter_obj) \
    XO_DEFINE_CONST_PROPERTY(obj_name, (xo_obj_t)&getter_obj, xo_const_none, xo_const_none)
#define XO_DEFINE_CONST_PROPERTY_GETSET(obj_name, getter_obj, setter_obj) \
    XO_DEFINE_CONST_PROPERTY(obj_name, (xo_obj_t)&getter_obj, (xo_obj_t)&setter_obj, xo_const_none)
