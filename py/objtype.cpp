// The type of type records: "type" prints a type as <class 'name'>, type(obj) gives an
// object's type, the subclass test behind isinstance and issubclass, and the __name__ of a
// type.
#include "py/objtype.h"

#include "py/argcheck.h"
#include "py/attrcache.h"
#include "py/map.h"
#include "py/objdict.h"
#include "py/objcell.h"
#include "py/nlr.h"
#include "py/objfun_native.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/pystack.h"
#include "py/runtime.h"
#include "supervisor/shared/translate/translate.h"

// Implements classes defined by the program, along with type, super, isinstance, issubclass and
// class building. xo_obj_new_type turns a name, bases and a dict into a class record whose slots
// point at the instance functions. Those look up the special method through lookup_special and
// xo_obj_class_lookup, then call it or pass the operation to the native object in subobj[0], which
// is a placeholder until the native base is constructed. Lookup results and construction choices
// are cached against attr_cache_version, so changing the dict of a class in use must be followed
// by xo_attr_cache_invalidate.
static void type_print(const xo_print_t *print, xo_obj_t o, xo_print_kind_t kind) {
    (void)kind;
    xo_printf(print, "<class '%q'>", (qstr)((const xo_obj_type_t *)o)->name);
}

// The interned name of the str [o]; TypeError for anything else.
static qstr str_intern(xo_obj_t o) {
    // A string that is already interned carries its qstr in the handle, so no text needs to be
    // hashed or compared.
    if (xo_obj_is_qstr(o)) {
        return xo_obj_qstr_value(o);
    }
    if (!xo_obj_is_str(o)) {
        xo_raise_TypeError(nullptr);
    }
    size_t len;
    const byte *data = xo_obj_str_get_data_no_check(o, &len);
    return qstr_from_strn((const char *)data, len);
}

static bool is_type(xo_const_obj_t o) { return xo_obj_type_is(o, &xo_type_type); }

bool xo_obj_is_subclass_fast(xo_const_obj_t a, xo_const_obj_t b) {
    for (;;) {
        // A class counts as a subclass of itself. Single parents are followed by looping, and
        // recursion is kept for classes with several bases, which limits stack use on long chains.
        if (a == b) {
            return true;
        }
        if (!is_type(a)) {
            return false;
        }
        const xo_obj_type_t *t = (const xo_obj_type_t *)a;
        // The chain ends at a class with no parent slot. Such a class does not record object as
        // its base, so a search for object can fail here; subclass_of_info handles that case
        // separately.
        if (!xo_type_has_slot(t, parent)) {
            return false;
        }
        const void *parent = xo_type_get_slot(t, parent);
        if (!xo_obj_type_is(parent, &xo_type_tuple)) {
            a = parent;
            continue;
        }
        const xo_obj_tuple_t *bases = (const xo_obj_tuple_t *)parent;
        for (size_t i = 0; i < bases->len; i++) {
            if (xo_obj_is_subclass_fast(bases->items[i], b)) {
                return true;
            }
        }
        return false;
    }
}

static xo_obj_t subclass_of_info(xo_const_obj_t cls, xo_obj_t classinfo) {
    size_t len = 1;
    // A single class is treated as an array of one item by pointing at the parameter itself, so
    // one loop serves both forms.
    xo_obj_t *items = &classinfo;
    if (xo_obj_type_is(classinfo, &xo_type_tuple)) {
        xo_obj_tuple_get(classinfo, &len, &items);
    } else if (!is_type(classinfo)) {
        xo_raise_TypeError(XO_ERROR_TEXT("issubclass() arg 2 must be a class or a tuple of classes"));
    }
    for (size_t i = 0; i < len; i++) {
        // This test stands apart because every class derives from object whether or not its parent
        // chain says so.
        if (items[i] == (xo_obj_t)&xo_type_object) {
            return xo_const_true;
        }
        // Items are checked as they are reached: a match returns before later items are looked at,
        // and a tuple nested inside the tuple raises TypeError.
        if (!is_type(items[i])) {
            xo_raise_TypeError(XO_ERROR_TEXT("issubclass() arg 2 must be a class or a tuple of classes"));
        }
        if (xo_obj_is_subclass_fast(cls, items[i])) {
            return xo_const_true;
        }
    }
    return xo_const_false;
}

static xo_obj_t builtin_issubclass(xo_obj_t cls, xo_obj_t classinfo) {
    if (!is_type(cls)) {
        xo_raise_TypeError(XO_ERROR_TEXT("issubclass() arg 1 must be a class"));
    }
    return subclass_of_info(cls, classinfo);
}
XO_DEFINE_CONST_FUN_OBJ_2(xo_builtin_issubclass_obj, builtin_issubclass);

static xo_obj_t builtin_isinstance(xo_obj_t obj, xo_obj_t classinfo) {
    // The type of an object is a class by construction, so the check of the first argument made by
    // issubclass is not needed here.
    return subclass_of_info(xo_obj_get_type(obj), classinfo);
}
XO_DEFINE_CONST_FUN_OBJ_2(xo_builtin_isinstance_obj, builtin_isinstance);

// ---- Classes of the program -----------------------------------------------------------------

static bool is_native_type(const xo_obj_type_t *type) { return !(type->flags & XO_TYPE_FLAG_USER_CLASS); }

static xo_obj_t native_base_init_wrapper(size_t n_args, const xo_obj_t *args, xo_map_t *kw);
static XO_DEFINE_CONST_FUN_OBJ_KW(native_base_init_wrapper_obj, 1, native_base_init_wrapper);
// The function object doubles as a marker: while subobj[0] holds its address the native part has
// not been built. super().__init__ resolves to the same object.
#define NATIVE_PLACEHOLDER ((xo_obj_t)&native_base_init_wrapper_obj)

void xo_obj_assert_native_inited(xo_obj_t native_obj) {
    if (native_obj == NATIVE_PLACEHOLDER) {
        xo_raise_NotImplementedError(XO_ERROR_TEXT("Call super().__init__() before accessing native object."));
    }
}

// The native base object of [self], which must have been built: native code handed the
// placeholder function object would treat it as its own record.
static xo_obj_t native_part(xo_obj_instance_t *self) {
    // The instance must have a native base, because otherwise it was allocated without a subobj
    // entry.
    xo_obj_assert_native_inited(self->subobj[0]);
    return self->subobj[0];
}

// The number of native bases of [type]; [*found] gets the last one found.
static size_t count_native_bases(const xo_obj_type_t *type, const xo_obj_type_t **found) {
    // object is native too but holds no instance data, so it does not count as a layout to embed.
    if (type == &xo_type_object) {
        return 0;
    }
    // The walk stops at the first native type on a path and does not look at that type's own
    // parents.
    if (is_native_type(type)) {
        *found = type;
        return 1;
    }
    if (!xo_type_has_slot(type, parent)) {
        return 0;
    }
    const void *parent = xo_type_get_slot(type, parent);
    if (!xo_obj_type_is(parent, &xo_type_tuple)) {
        return count_native_bases((const xo_obj_type_t *)parent, found);
    }
    const xo_obj_tuple_t *bases = (const xo_obj_tuple_t *)parent;
    size_t n = 0;
    for (size_t i = 0; i < bases->len; i++) {
        if (!is_type(bases->items[i])) {
            xo_raise_TypeError(nullptr);
        }
        // Paths are added up: two bases that each derive from list contribute 2, even though the
        // native type is the same.
        n += count_native_bases((const xo_obj_type_t *)bases->items[i], found);
    }
    return n;
}

static bool has_native_base(const xo_obj_type_t *cls) {
    // The flag is stored when the class is created. The cast is valid for program classes alone,
    // since native type records lack the extra fields.
    return ((const xo_obj_class_t *)cls)->native_base;
}

xo_obj_instance_t *xo_obj_new_instance(const xo_obj_type_t *cls, const xo_obj_type_t **native_base) {
    *native_base = nullptr;
    // The count also sizes the allocation. xo_obj_new_type refuses more than one native base, so
    // there is at most one subobj entry.
    size_t n = count_native_bases(cls, native_base);
    xo_obj_instance_t *o = xo_obj_malloc_var(xo_obj_instance_t, xo_obj_t, n, cls);
    // Sized for what earlier instances held, so that filling it in __init__ does not grow
    // it step by step.
    xo_map_init(&o->members, ((const xo_obj_class_t *)cls)->members_alloc);
    if (n > 0) {
        o->subobj[0] = NATIVE_PLACEHOLDER;
    }
    return o;
}

// Whether native [type] provides the slot at [slot_offset] (an index byte of the record).
static bool native_has_slot(const xo_obj_type_t *type, size_t slot_offset) {
    // Slot index bytes hold a position plus one, so 0 means that the slot is absent.
    if (((const uint8_t *)type)[slot_offset] != 0) {
        return true;
    }
    // Types carrying one of these flags count as iterable even when their iter index is 0.
    return slot_offset == offsetof(xo_obj_type_t, slot_index_iter) &&
           (type->flags & (XO_TYPE_FLAG_ITER_NEXT | XO_TYPE_FLAG_ITER_PAIR)) != 0;
}

// Converts [member] of [type]'s dict into lookup->dest per how it was looked up.
static void convert_found(xo_obj_class_lookup_t *lookup, const xo_obj_type_t *type, xo_obj_t member) {
    if (lookup->is_type) {
        // Through the class: static methods unwrapped, class methods bound to the class the
        // lookup started from, functions left unbound.
        xo_convert_member_lookup(XO_OBJ_NULL, (const xo_obj_type_t *)lookup->obj, member, lookup->dest);
        return;
    }
    // A property is returned unbound and uncalled, because the caller has to choose between its
    // getter, setter and deleter.
    if (xo_obj_type_is(member, &xo_type_property)) {
        lookup->dest[0] = member;
        return;
    }
    xo_obj_t self = (xo_obj_t)lookup->obj;
    // The instance is null when learn_construction asks what __init__ would be without having an
    // object. Methods of object act on the instance itself, not on its native part.
    if (self != XO_OBJ_NULL && is_native_type(type) && type != &xo_type_object) {
        self = native_part(lookup->obj);  // native methods act on the native part
    }
    xo_convert_member_lookup(self, type, member, lookup->dest);
}

// Searches depth first and left to right through the bases. A miss writes nothing of its own, so
// callers must set both dest entries to null beforehand. The result is null when absent, the
// sentinel when a native type provides the requested slot, or a member with the object to bind.
void xo_obj_class_lookup(xo_obj_class_lookup_t *lookup, const xo_obj_type_t *type) {
    for (;;) {
        // The slot is tested before the type's dict, so a native implementation is reported as the
        // sentinel even if the dict has an entry with the same name.
        if (lookup->slot_offset != 0 && is_native_type(type)) {
            if (native_has_slot(type, lookup->slot_offset)) {
                lookup->dest[0] = XO_OBJ_SENTINEL;
                return;
            }
        }
        if (xo_type_has_slot(type, locals_dict)) {
            xo_map_t *map = (xo_map_t *)&xo_type_get_slot(type, locals_dict)->map;
            xo_map_elem_t *elem = xo_map_lookup(map, xo_obj_new_qstr(lookup->attr), XO_MAP_LOOKUP);
            if (elem != nullptr) {
                convert_found(lookup, type, elem->value);
                return;
            }
        }
        // A native part not built yet has no attributes of its own to offer (the lookup of
        // __init__ during construction passes here).
        if (!lookup->is_type && lookup->obj != nullptr && is_native_type(type) && type != &xo_type_object &&
            lookup->obj->subobj[0] != NATIVE_PLACEHOLDER) {
            // Asking the native object itself also finds attributes that its type serves through
            // code and not through a dict.
            xo_load_method_maybe(lookup->obj->subobj[0], lookup->attr, lookup->dest);
            if (lookup->dest[0] != XO_OBJ_NULL) {
                return;
            }
        }
        if (!xo_type_has_slot(type, parent)) {
            return;
        }
        const void *parent = xo_type_get_slot(type, parent);
        if (xo_obj_type_is(parent, &xo_type_tuple)) {
            const xo_obj_tuple_t *bases = (const xo_obj_tuple_t *)parent;
            // The last base is left to the outer loop, which saves one level of recursion. A tuple
            // is stored as parent just for two or more bases, so it has a last item.
            for (size_t i = 0; i + 1 < bases->len; i++) {
                if (bases->items[i] == (xo_obj_t)&xo_type_object) {
                    continue;
                }
                xo_obj_class_lookup(lookup, (const xo_obj_type_t *)bases->items[i]);
                if (lookup->dest[0] != XO_OBJ_NULL) {
                    return;
                }
            }
            parent = bases->items[bases->len - 1];
        }
        type = (const xo_obj_type_t *)parent;
        // object is not searched here, which keeps its members from hiding those of bases still to
        // be visited. super_lookup consults it separately at the end.
        if (type == &xo_type_object) {
            return;
        }
    }
}

// Looks up [attr] for the instance [self] checking the native slot at [slot_offset];
// dest[0] null when absent, XO_OBJ_SENTINEL for the native part.
static void lookup_special(xo_obj_instance_t *self, qstr attr, size_t slot_offset, xo_obj_t *dest) {
    const xo_obj_type_t *type = self->base.type;
    // A class without a native base has no native slot to find, so the cached class answer
    // (the same lookup) serves every slot.
    const xo_attr_cache_entry_t *e = xo_attr_cache_find(type, attr, 0);
    // An entry counts while its version equals the current one; any class change moves the version
    // on and so retires it.
    if (e != nullptr && e->kind == XO_ATTR_CACHE_CLASS && e->version == (uint16_t)XO_STATE_VM(attr_cache_version)) {
        dest[0] = e->value;
        dest[1] = xo_attr_cache_bound_self(e->bind, self, type);
        return;
    }
    dest[0] = XO_OBJ_NULL;
    dest[1] = XO_OBJ_NULL;
    xo_obj_class_lookup_t lookup = {self, attr, slot_offset, dest, false};
    xo_obj_class_lookup(&lookup, type);
    // Misses are not remembered. Classes with accessors are left out because their members may
    // need a call, and classes with a native base because the answer can depend on the slot asked
    // for and on this instance's native object.
    if (dest[0] != XO_OBJ_NULL && !(type->flags & XO_TYPE_FLAG_ACCESSORS) && !has_native_base(type)) {
        xo_attr_cache_note_class(type, attr, self, dest);
    }
}

// Gives the position of a slot's index byte in the type record. The object header comes first, so
// a real slot never has offset 0, and xo_obj_class_lookup can take 0 to mean that no slot is
// wanted.
#define SLOT_OFFSET(s) offsetof(xo_obj_type_t, slot_index_##s)

// ---- Construction -------------------------------------------------------------------------------

// Calls [fun] with [first] in front of the arguments; the argument array lives on the
// Python stack for the call.
static xo_obj_t call_with_prefix(xo_obj_t fun, xo_obj_t first, size_t n_args, size_t n_kw,
                                 const xo_obj_t *args) {
    // Keyword arguments take two entries, key and value, after the positional ones. Two positional
    // arguments and one keyword make 1 + 2 + 2 = 5 entries.
    size_t n = 1 + n_args + 2 * n_kw;
    xo_obj_t *all = (xo_obj_t *)xo_pystack_alloc(n * sizeof(xo_obj_t));
    all[0] = first;
    for (size_t i = 0; i + 1 < n; i++) {
        all[i + 1] = args[i];
    }
    xo_obj_t res = xo_call_function_n_kw(fun, n_args + 1, n_kw, all);
    xo_pystack_free(all);
    return res;
}

void xo_obj_check_init_result(xo_obj_t res) {
    // None is a single object, so comparing handles is enough.
    if (res != xo_const_none) {
        xo_raise_TypeError_varg(XO_ERROR_TEXT("__init__() should return None, not '%s'"), xo_obj_get_type_str(res));
    }
}

// Records the name in a 64-bit set spread over two words: qstr 100 gives word (100 >> 5) & 1 = 1
// and bit 100 & 31 = 4. Names that agree in their low six bits, such as 36 and 100, share a bit,
// so a set bit means possibly present and a clear bit means not recorded.
void xo_obj_class_note_member_name(const xo_obj_type_t *cls, qstr q) {
    ((xo_obj_class_t *)cls)->member_names[(q >> 5) & 1] |= (uint32_t)1 << (q & 31);
}

// Whether [member], the __init__ found for an instance, is called with the instance in
// front (a function of the program; anything else takes the general construction).
static bool binds_instance(xo_obj_t member) {
    // Handles that are not pointers, and the two marker values, have no object header to read, so
    // they must be ruled out before the type is fetched.
    if (!xo_obj_is_obj(member) || member == XO_OBJ_NULL || member == XO_OBJ_SENTINEL) {
        return false;
    }
    uint16_t flags = ((const xo_obj_base_t *)member)->type->flags;
    return (flags & (XO_TYPE_FLAG_METHOD_BINDS | XO_TYPE_FLAG_NATIVE_FUN)) == XO_TYPE_FLAG_METHOD_BINDS;
}

// Finds out how instances of [cls] are made under the current class version.
static void learn_construction(xo_obj_class_t *c) {
    const xo_obj_type_t *cls = (const xo_obj_type_t *)&c->type;
    // ctor_init has three meanings: the sentinel selects the general path, null means no __init__
    // to call, and anything else is the function to call. Starting with the sentinel makes the
    // early return below choose the general path.
    c->ctor_init = XO_OBJ_SENTINEL;
    c->ctor_version = XO_STATE_VM(attr_cache_version);
    xo_obj_t dest[2] = {XO_OBJ_NULL, XO_OBJ_NULL};
    xo_obj_class_lookup_t lookup = {(xo_obj_instance_t *)cls, XO_QSTR___new__, SLOT_OFFSET(make_new), dest, true};
    xo_obj_class_lookup(&lookup, cls);
    // A __new__ of the program's own or a native base needs the full sequence in
    // xo_obj_instance_make_new.
    if (dest[0] != XO_OBJ_NULL || has_native_base(cls)) {
        return;
    }
    // There is no instance yet, so the lookup runs with a null object and finds __init__ unbound.
    // dest can be reused because the test above has just shown its first entry to be null.
    xo_obj_class_lookup_t init = {nullptr, XO_QSTR___init__, 0, dest, false};
    xo_obj_class_lookup(&init, cls);
    if (dest[0] == XO_OBJ_NULL) {
        c->ctor_init = XO_OBJ_NULL;
    } else if (binds_instance(dest[0])) {
        c->ctor_init = dest[0];
    }
}

bool xo_obj_class_quick_construction(const xo_obj_type_t *cls, xo_obj_t *init) {
    xo_obj_class_t *c = (xo_obj_class_t *)cls;
    // A class change elsewhere moves the version on, since a new __init__ or __new__ in a base can
    // alter the answer for this class.
    if (c->ctor_version != XO_STATE_VM(attr_cache_version)) {
        learn_construction(c);
    }
    *init = c->ctor_init;
    return c->ctor_init != XO_OBJ_SENTINEL;
}

xo_obj_t xo_obj_new_plain_instance(const xo_obj_type_t *cls) {
    // Allocates no subobj entry, so this is for classes without a native base, as
    // xo_obj_class_quick_construction establishes.
    xo_obj_instance_t *o = xo_obj_malloc(xo_obj_instance_t, cls);
    xo_map_init(&o->members, ((const xo_obj_class_t *)cls)->members_alloc);
    return o;
}

xo_obj_t xo_obj_instance_make_new(const xo_obj_type_t *cls, size_t n_args, size_t n_kw,
                                  const xo_obj_t *args) {
    xo_obj_t quick_init;
    // The quick path skips the __new__ lookup and the native part. Its __init__ is unbound, so the
    // new object is put in front of the arguments.
    if (xo_obj_class_quick_construction(cls, &quick_init)) {
        xo_obj_t obj = xo_obj_new_plain_instance(cls);
        if (quick_init != XO_OBJ_NULL) {
            xo_obj_check_init_result(call_with_prefix(quick_init, obj, n_args, n_kw, args));
        }
        return obj;
    }
    xo_obj_t dest[2] = {XO_OBJ_NULL, XO_OBJ_NULL};
    xo_obj_class_lookup_t lookup = {(xo_obj_instance_t *)cls, XO_QSTR___new__, SLOT_OFFSET(make_new), dest, true};
    xo_obj_class_lookup(&lookup, cls);
    xo_obj_t obj;
    const xo_obj_type_t *native = nullptr;
    // The sentinel means that the native base's make_new was found and not a __new__ of the
    // program, so the instance is allocated here in the same way as when nothing was found.
    if (dest[0] != XO_OBJ_NULL && dest[0] != XO_OBJ_SENTINEL) {
        obj = call_with_prefix(dest[0], (xo_obj_t)cls, n_args, n_kw, args);
        // An object of another class returned by __new__ is the result as it stands, and __init__
        // is not run on it.
        if (xo_obj_get_type(obj) != cls) {
            return obj;
        }
        // Run for its output alone: the step after __init__ needs to know the native base, which
        // xo_obj_new_instance reports on the other path.
        count_native_bases(cls, &native);
    } else {
        obj = xo_obj_new_instance(cls, &native);
    }
    xo_obj_instance_t *self = (xo_obj_instance_t *)obj;
    lookup_special(self, XO_QSTR___init__, 0, dest);
    if (dest[0] != XO_OBJ_NULL) {
        // Without an object to bind, as with a static method, the arguments are passed unchanged;
        // otherwise the bound object goes in front.
        xo_obj_check_init_result(dest[1] == XO_OBJ_NULL ? xo_call_function_n_kw(dest[0], n_args, n_kw, args)
                                                        : call_with_prefix(dest[0], dest[1], n_args, n_kw, args));
    }
    // If the placeholder is still there, no __init__ has called super().__init__(), so the native
    // part is built now from the constructor's own arguments. A part that is already built is left
    // alone.
    if (native != nullptr && self->subobj[0] == NATIVE_PLACEHOLDER) {
        self->subobj[0] = xo_type_get_slot(native, make_new)(native, n_args, n_kw, args);
    }
    return obj;
}

// super().__init__(...) for a native base: builds the native part of the instance.
static xo_obj_t native_base_init_wrapper(size_t n_args, const xo_obj_t *args, xo_map_t *kw) {
    xo_obj_instance_t *self = (xo_obj_instance_t *)args[0];
    const xo_obj_type_t *native = nullptr;
    count_native_bases(self->base.type, &native);
    size_t n_kw = kw == nullptr ? 0 : kw->used;
    // The native make_new expects keywords as flat key and value pairs after the positional
    // arguments, so the map is unpacked into one array. args[0] is the instance and is left out.
    xo_obj_t *all = m_new(xo_obj_t, n_args - 1 + 2 * n_kw);
    for (size_t i = 1; i < n_args; i++) {
        all[i - 1] = args[i];
    }
    size_t k = n_args - 1;
    for (size_t i = 0; kw != nullptr && i < kw->alloc; i++) {
        // The keyword table may contain empty entries between filled ones, which is why the loop
        // runs over alloc and not over used.
        if (xo_map_slot_is_filled(kw, i)) {
            all[k++] = kw->table[i].key;
            all[k++] = kw->table[i].value;
        }
    }
    // This replaces the placeholder, and from here on native_part accepts the instance.
    self->subobj[0] = xo_type_get_slot(native, make_new)(native, n_args - 1, n_kw, all);
    return xo_const_none;
}

// ---- Attributes -------------------------------------------------------------------------------

static bool is_accessor_name(qstr attr) {
    // The runtime itself asks for these names to find out whether an object has hooks.
    // instance_load_attr keeps them away from __getattr__, which might otherwise appear to provide
    // every one of them.
    return attr == XO_QSTR___getattr__ || attr == XO_QSTR___get__ || attr == XO_QSTR___set__ ||
           attr == XO_QSTR___delete__ || attr == XO_QSTR___setattr__ || attr == XO_QSTR___delattr__ ||
           attr == XO_QSTR___set_name__;
}

static void call_accessor(xo_obj_t fun, xo_obj_t a, xo_obj_t b, xo_obj_t *out) {
    xo_obj_t args[2] = {a, b};
    // A null second argument is left out of the call, which is the form a property's deleter
    // takes.
    xo_obj_t r = xo_call_function_n_kw(fun, b == XO_OBJ_NULL ? 1 : 2, 0, args);
    if (out != nullptr) {
        *out = r;
    }
}

static void instance_load_attr(xo_obj_instance_t *self, qstr attr, xo_obj_t *dest) {
    // The instance's own members are searched first, so they win over entries of the class. After
    // that come __dict__, the class and its bases, and finally __getattr__.
    xo_map_elem_t *elem = xo_map_lookup(&self->members, xo_obj_new_qstr(attr), XO_MAP_LOOKUP);
    if (elem != nullptr) {
        dest[0] = elem->value;
        xo_attr_cache_note_member(self->base.type, attr, &self->members, elem);
        return;
    }
    if (attr == XO_QSTR___dict__) {
        xo_obj_dict_t *d = (xo_obj_dict_t *)xo_obj_new_dict(0);
        for (size_t i = 0; i < self->members.alloc; i++) {
            if (xo_map_slot_is_filled(&self->members, i)) {
                xo_obj_dict_store(d, self->members.table[i].key, self->members.table[i].value);
            }
        }
        // The dict is a snapshot of the members, and it is made read-only once filled: a change to
        // it could not reach the instance. Fixing it earlier would block the stores above.
        d->map.is_fixed = 1;
        dest[0] = d;
        return;
    }
    lookup_special(self, attr, 0, dest);
    xo_obj_t member = dest[0];
    if (member != XO_OBJ_NULL) {
        // The flag tells whether the class or a base of it holds properties, descriptors or
        // attribute hooks. Without it, the member that was found is the answer and no further
        // lookups are needed.
        if (!(self->base.type->flags & XO_TYPE_FLAG_ACCESSORS)) {
            // Without accessors or a native part the answer is the class's alone.
            if (!has_native_base(self->base.type)) {
                xo_attr_cache_note_class(self->base.type, attr, self, dest);
            }
            return;
        }
        if (xo_obj_type_is(member, &xo_type_property)) {
            // proxy holds the getter, setter and deleter at 0, 1 and 2, with None for one that was
            // not given.
            xo_obj_t getter = ((xo_obj_property_t *)member)->proxy[0];
            if (getter == xo_const_none) {
                xo_raise_AttributeError(XO_ERROR_TEXT("unreadable attribute"));
            }
            dest[0] = xo_call_function_1(getter, self);
            dest[1] = XO_OBJ_NULL;
            return;
        }
        // The first two entries receive the method and its object, and the other two hold the
        // arguments of __get__, the instance and its class. A member without __get__ is left in
        // dest as an ordinary attribute.
        xo_obj_t get[4];
        xo_load_method_maybe(member, XO_QSTR___get__, get);
        if (get[0] != XO_OBJ_NULL) {
            get[2] = self;
            get[3] = (xo_obj_t)self->base.type;
            dest[0] = xo_call_method_n_kw(2, 0, get);
            dest[1] = XO_OBJ_NULL;
        }
        return;
    }
    if (is_accessor_name(attr)) {
        return;
    }
    xo_obj_t ga[3];
    // This runs after everything else has missed. It does not depend on the accessor flag, so a
    // class with __getattr__ alone still has it called. If the hook is absent too, dest stays null
    // and the attribute is missing.
    lookup_special(self, XO_QSTR___getattr__, 0, ga);
    if (ga[0] != XO_OBJ_NULL) {
        ga[2] = xo_obj_new_qstr(attr);
        dest[0] = xo_call_method_n_kw(1, 0, ga);
    }
}

// New instances start with at most this many member slots.
#define MEMBERS_ALLOC_HINT_MAX (64)

// Keeps the class's record of its instances' members up to date after [self] got [attr].
static void note_new_member(xo_obj_instance_t *self, qstr attr) {
    xo_obj_class_t *c = (xo_obj_class_t *)self->base.type;
    xo_obj_class_note_member_name(self->base.type, attr);
    // The hint rises to the largest table seen up to the limit and does not shrink. An instance
    // whose table reached 12 raises a hint of 4 to 12, while one that reached 128 leaves it
    // unchanged.
    if (self->members.alloc > c->members_alloc && self->members.alloc <= MEMBERS_ALLOC_HINT_MAX) {
        c->members_alloc = self->members.alloc;
    }
}

// Stores (value non-null) or deletes; true when done.
static bool instance_store_attr(xo_obj_instance_t *self, qstr attr, xo_obj_t value) {
    // Accessors are tried in a fixed order: a property, then the member's own __set__ or
    // __delete__, then the class's __setattr__ or __delattr__. Without the flag all of these
    // lookups are skipped, which keeps plain stores short.
    if (self->base.type->flags & XO_TYPE_FLAG_ACCESSORS) {
        xo_obj_t dest[2];
        lookup_special(self, attr, 0, dest);
        xo_obj_t member = dest[0];
        if (member != XO_OBJ_NULL && xo_obj_type_is(member, &xo_type_property)) {
            xo_obj_t fn = ((xo_obj_property_t *)member)->proxy[value == XO_OBJ_NULL ? 2 : 1];
            // A missing setter or deleter makes the store fail; it does not fall through to the
            // instance's members, where a value would hide the property.
            if (fn == xo_const_none) {
                return false;
            }
            call_accessor(fn, self, value, nullptr);
            return true;
        }
        if (member != XO_OBJ_NULL) {
            xo_obj_t m[4];
            xo_load_method_maybe(member, value == XO_OBJ_NULL ? XO_QSTR___delete__ : XO_QSTR___set__, m);
            if (m[0] != XO_OBJ_NULL) {
                m[2] = self;
                m[3] = value;
                // On deletion one argument is passed, so the null value in the last entry is not
                // read.
                xo_call_method_n_kw(value == XO_OBJ_NULL ? 1 : 2, 0, m);
                return true;
            }
        }
        xo_obj_t sa[4];
        lookup_special(self, value == XO_OBJ_NULL ? XO_QSTR___delattr__ : XO_QSTR___setattr__, 0, sa);
        if (sa[0] != XO_OBJ_NULL) {
            sa[2] = xo_obj_new_qstr(attr);
            sa[3] = value;
            xo_call_method_n_kw(value == XO_OBJ_NULL ? 1 : 2, 0, sa);
            return true;
        }
    }
    xo_obj_t key = xo_obj_new_qstr(attr);
    if (value == XO_OBJ_NULL) {
        // Deleting a name that the instance does not hold reports failure, even if its class has a
        // member of that name.
        return xo_map_lookup(&self->members, key, XO_MAP_LOOKUP_REMOVE_IF_FOUND) != nullptr;
    }
    xo_map_elem_t *elem = xo_map_lookup(&self->members, key, XO_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    elem->value = value;
    note_new_member(self, attr);
    // Noted after the insertion, because adding an entry may have moved the table; elem comes from
    // the table as it is now.
    xo_attr_cache_note_member(self->base.type, attr, &self->members, elem);
    return true;
}

void xo_obj_instance_attr(xo_obj_t self_in, qstr attr, xo_obj_t *dest) {
    xo_obj_instance_t *self = (xo_obj_instance_t *)self_in;
    // A null dest[0] on entry asks for a load. Otherwise dest[1] is the value to store, or null to
    // delete, and clearing dest[0] reports success; leaving it set tells the caller that nothing
    // was done.
    if (dest[0] == XO_OBJ_NULL) {
        instance_load_attr(self, attr, dest);
    } else if (instance_store_attr(self, attr, dest[1])) {
        dest[0] = XO_OBJ_NULL;
    }
}

// ---- Special methods --------------------------------------------------------------------------

static xo_obj_t call_method_0(xo_obj_t *dest) { return xo_call_method_n_kw(0, 0, dest); }

static xo_obj_t call_method_1(xo_obj_t *dest, xo_obj_t arg) {
    xo_obj_t m[3] = {dest[0], dest[1], arg};
    return xo_call_method_n_kw(1, 0, m);
}

static xo_obj_t instance_unary_op(xo_unary_op_t op, xo_obj_t self_in) {
    xo_obj_instance_t *self = (xo_obj_instance_t *)self_in;
    qstr name = xo_unary_op_name(op);
    // Operators without a special method name are reported as unsupported before any lookup.
    if (name == 0) {
        return XO_OBJ_NULL;
    }
    xo_obj_t dest[2];
    lookup_special(self, name, SLOT_OFFSET(unary_op), dest);
    if (dest[0] == XO_OBJ_SENTINEL) {
        return xo_unary_op(op, native_part(self));
    }
    if (dest[0] != XO_OBJ_NULL) {
        xo_obj_t r = call_method_0(dest);
        if (op == XO_UNARY_OP_HASH) {
            // The shift brings a full-width result into small int range: a __hash__ that returns 7
            // gives 3 here. Equal results stay equal.
            return xo_obj_new_small_int(xo_obj_get_int_truncated(r) >> 1);
        }
        if (op == XO_UNARY_OP_INT_MAYBE && !xo_obj_is_int(r)) {
            xo_raise_TypeError(nullptr);
        }
        return r;
    }
    if (op == XO_UNARY_OP_HASH) {
        // Without __hash__ the object's identity serves as its hash. That would be inconsistent
        // for a class that defines __eq__, where equal objects could hash differently, so such an
        // instance is reported as unhashable.
        lookup_special(self, XO_QSTR___eq__, 0, dest);
        return dest[0] == XO_OBJ_NULL ? xo_obj_id(self_in) : XO_OBJ_NULL;
    }
    return XO_OBJ_NULL;
}

static xo_obj_t instance_binary_op(xo_binary_op_t op, xo_obj_t lhs, xo_obj_t rhs) {
    xo_obj_instance_t *self = (xo_obj_instance_t *)lhs;
    qstr name = xo_binary_op_name(op);
    if (name == 0) {
        return XO_OBJ_NULL;
    }
    xo_obj_t dest[2];
    lookup_special(self, name, SLOT_OFFSET(binary_op), dest);
    if (dest[0] == XO_OBJ_SENTINEL) {
        // The native operation gets the native object as its left operand, while the right operand
        // is passed as it came.
        return xo_binary_op(op, native_part(self), rhs);
    }
    if (dest[0] == XO_OBJ_NULL) {
        return XO_OBJ_NULL;
    }
    xo_obj_t r = call_method_1(dest, rhs);
    // A containment test has to produce a bool, whatever kind of value __contains__ returned.
    if (op == XO_BINARY_OP_CONTAINS) {
        return xo_obj_new_bool(xo_obj_is_true(r));
    }
    // NotImplemented is turned into null, the sign for an unsupported operation, so that it does
    // not escape as an ordinary result.
    return r == xo_const_notimplemented ? XO_OBJ_NULL : r;
}

static xo_obj_t instance_subscr(xo_obj_t self_in, xo_obj_t index, xo_obj_t value) {
    xo_obj_instance_t *self = (xo_obj_instance_t *)self_in;
    // The value selects the operation: the sentinel reads, null deletes and anything else stores.
    qstr name = value == XO_OBJ_SENTINEL ? XO_QSTR___getitem__
                : value == XO_OBJ_NULL   ? XO_QSTR___delitem__
                                         : XO_QSTR___setitem__;
    xo_obj_t dest[2];
    lookup_special(self, name, SLOT_OFFSET(subscr), dest);
    if (dest[0] == XO_OBJ_SENTINEL) {
        return xo_obj_subscr(native_part(self), index, value);
    }
    if (dest[0] == XO_OBJ_NULL) {
        return XO_OBJ_NULL;
    }
    if (value == XO_OBJ_SENTINEL || value == XO_OBJ_NULL) {
        xo_obj_t r = call_method_1(dest, index);
        // None is returned after a deletion because null would mean that the operation is
        // unsupported.
        return value == XO_OBJ_SENTINEL ? r : xo_const_none;
    }
    xo_obj_t m[4] = {dest[0], dest[1], index, value};
    xo_call_method_n_kw(2, 0, m);
    return xo_const_none;
}

xo_obj_t xo_obj_instance_getiter(xo_obj_t self_in, xo_obj_iter_buf_t *iter_buf) {
    xo_obj_instance_t *self = (xo_obj_instance_t *)self_in;
    xo_obj_t dest[2];
    // Filling the iter slot of program classes with this function also means that is_tuple_like
    // rejects their instances, even when the class derives from tuple.
    lookup_special(self, XO_QSTR___iter__, SLOT_OFFSET(iter), dest);
    if (dest[0] == XO_OBJ_SENTINEL) {
        xo_obj_t native = native_part(self);
        (void)iter_buf;  // the native iterator may outlive the caller's buffer
        return xo_getiter(native, nullptr);
    }
    if (dest[0] == XO_OBJ_NULL) {
        return XO_OBJ_NULL;
    }
    return call_method_0(dest);
}

xo_obj_t xo_obj_instance_call(xo_obj_t self_in, size_t n_args, size_t n_kw, const xo_obj_t *args) {
    xo_obj_instance_t *self = (xo_obj_instance_t *)self_in;
    xo_obj_t dest[2];
    lookup_special(self, XO_QSTR___call__, SLOT_OFFSET(call), dest);
    if (dest[0] == XO_OBJ_SENTINEL) {
        return xo_call_function_n_kw(native_part(self), n_args, n_kw, args);
    }
    if (dest[0] == XO_OBJ_NULL) {
        xo_raise_TypeError_varg(XO_ERROR_TEXT("'%q' object isn't callable"), (qstr)self->base.type->name);
    }
    // With nothing to bind, the caller's argument array can be used directly without building a
    // longer one.
    if (dest[1] == XO_OBJ_NULL) {
        return xo_call_function_n_kw(dest[0], n_args, n_kw, args);
    }
    return call_with_prefix(dest[0], dest[1], n_args, n_kw, args);
}

bool xo_obj_instance_is_callable(xo_obj_t self_in) {
    xo_obj_t dest[2];
    lookup_special((xo_obj_instance_t *)self_in, XO_QSTR___call__, SLOT_OFFSET(call), dest);
    // The sentinel counts as callable too: there the native part provides the call slot.
    return dest[0] != XO_OBJ_NULL;
}

static void instance_print(const xo_print_t *print, xo_obj_t self_in, xo_print_kind_t kind) {
    xo_obj_instance_t *self = (xo_obj_instance_t *)self_in;
    // The exception flag is removed just for choosing the method; the original kind is still what
    // a native print receives.
    xo_print_kind_t k = (xo_print_kind_t)(kind & ~PRINT_EXC_SUBCLASS);
    xo_obj_t dest[2];
    lookup_special(self, k == PRINT_STR ? XO_QSTR___str__ : XO_QSTR___repr__, SLOT_OFFSET(print), dest);
    // str falls back to __repr__, but repr does not fall back to __str__.
    if (dest[0] == XO_OBJ_NULL && k == PRINT_STR) {
        lookup_special(self, XO_QSTR___repr__, SLOT_OFFSET(print), dest);
    }
    if (dest[0] == XO_OBJ_SENTINEL) {
        xo_obj_t native = native_part(self);
        if (xo_obj_is_native_exception_instance(native)) {
            // The native exception knows its own type and not the class of the program, so in repr
            // form the class name is printed first from here.
            if (k != PRINT_STR) {
                xo_printf(print, "%q", (qstr)self->base.type->name);
            }
            kind = (xo_print_kind_t)(kind | PRINT_EXC_SUBCLASS);
        }
        xo_obj_print_helper(print, native, kind);
        return;
    }
    if (dest[0] != XO_OBJ_NULL) {
        // The returned text is printed as str so that a __repr__ result does not gain a second
        // pair of quotes.
        xo_obj_print_helper(print, call_method_0(dest), PRINT_STR);
        return;
    }
    xo_printf(print, "<%q object at %p>", (qstr)self->base.type->name, self_in);
}

static int instance_get_buffer(xo_obj_t self_in, xo_buffer_info_t *bufinfo, unsigned flags) {
    xo_obj_instance_t *self = (xo_obj_instance_t *)self_in;
    xo_obj_t dest[2];
    lookup_special(self, XO_QSTR___buffer__, SLOT_OFFSET(buffer), dest);
    // Buffers come from a native base alone: a __buffer__ method written in the program does not
    // yield the sentinel and is reported as failure. Success is 0 and failure 1.
    if (dest[0] != XO_OBJ_SENTINEL) {
        return 1;
    }
    return xo_get_buffer(native_part(self), bufinfo, flags) ? 0 : 1;
}

// ---- Class creation -----------------------------------------------------------------------------

// Whether the dict entry ([key], [value]) makes attribute access go through accessors.
static bool is_special_accessor(xo_obj_t key, xo_obj_t value) {
    // __getattr__ is not part of this test because instance_load_attr consults it with or without
    // the flag.
    if (key == xo_obj_new_qstr(XO_QSTR___setattr__) || key == xo_obj_new_qstr(XO_QSTR___delattr__) ||
        xo_obj_type_is(value, &xo_type_property)) {
        return true;
    }
    static const uint16_t names[] = {XO_QSTR___get__, XO_QSTR___set__, XO_QSTR___delete__};
    for (uint16_t name : names) {
        xo_obj_t dest[2];
        // The value can be an arbitrary object, so the protected load is used to probe it for
        // descriptor methods.
        xo_load_method_protected(value, name, dest, true);
        if (dest[0] != XO_OBJ_NULL) {
            return true;
        }
    }
    return false;
}

// Fills the new class record [t] for [name], the bases tuple and the dict.
static void fill_class(xo_obj_full_type_t *t, qstr name, xo_obj_tuple_t *bases, xo_obj_t dict,
                       uint16_t flags) {
    t->base.type = &xo_type_type;
    t->flags = flags;
    t->name = name;
    static const uint8_t order[] = {SLOT_OFFSET(make_new), SLOT_OFFSET(print), SLOT_OFFSET(call),
                                    SLOT_OFFSET(unary_op), SLOT_OFFSET(binary_op), SLOT_OFFSET(attr),
                                    SLOT_OFFSET(subscr), SLOT_OFFSET(iter), SLOT_OFFSET(buffer),
                                    SLOT_OFFSET(locals_dict)};
    // The indices follow the order of the table, and slots below must be filled in that same
    // order. subscr is entry 6, so its index byte becomes 7 and its function goes into slots[6].
    for (size_t i = 0; i < sizeof(order); i++) {
        ((uint8_t *)t)[order[i]] = (uint8_t)(i + 1);
    }
    t->slots[0].make_new = xo_obj_instance_make_new;
    t->slots[1].print = instance_print;
    t->slots[2].call = xo_obj_instance_call;
    t->slots[3].unary_op = instance_unary_op;
    t->slots[4].binary_op = instance_binary_op;
    t->slots[5].attr = xo_obj_instance_attr;
    t->slots[6].subscr = instance_subscr;
    t->slots[7].iter.getiter = xo_obj_instance_getiter;
    t->slots[8].buffer = instance_get_buffer;
    t->slots[9].locals_dict = (const xo_obj_dict_t *)dict;
    // Without bases the parent slot stays absent, and type_bases then reports object.
    if (bases->len == 0) {
        return;
    }
    t->slot_index[10] = 11;  // parent
    // A single base is stored directly and several as their tuple; code that walks parents tells
    // the two apart by testing for the tuple type.
    t->slots[10].parent = bases->len == 1 ? (const void *)bases->items[0] : (const void *)bases;
    const xo_obj_type_t *first = (const xo_obj_type_t *)bases->items[0];
    // The protocol is taken from the first base alone. That base may itself be a program class
    // that got it in the same way, so it passes down a chain.
    if (xo_type_has_slot(first, protocol)) {
        t->slot_index[9] = 12;  // protocol
        t->slots[11].protocol = xo_type_get_slot(first, protocol);
    }
}

// The protocol index is written above through the bare number 9, so reordering the slot index
// fields has to stop the build.
static_assert(offsetof(xo_obj_type_t, slot_index_protocol) - offsetof(xo_obj_type_t, slot_index_make_new) == 9,
              "slot index order");

xo_obj_t xo_obj_new_type(qstr name, xo_obj_t bases_in, xo_obj_t dict) {
    if (!xo_obj_type_is(bases_in, &xo_type_tuple) || !xo_obj_is_dict_or_ordereddict(dict)) {
        xo_raise_TypeError(nullptr);
    }
    xo_obj_tuple_t *bases = (xo_obj_tuple_t *)bases_in;
    // The class owns its dict: the caller's dict stays apart from it (as the language has
    // it), so every change to the class goes through the class and retires cached answers.
    dict = xo_obj_dict_copy(dict);
    uint16_t flags = XO_TYPE_FLAG_USER_CLASS | XO_TYPE_FLAG_EQ_IRREFLEXIVE | XO_TYPE_FLAG_EQ_ANY_TYPE |
                     XO_TYPE_FLAG_EQ_OWN_NE;
    for (size_t i = 0; i < bases->len; i++) {
        if (!is_type(bases->items[i])) {
            xo_raise_TypeError(nullptr);
        }
        xo_obj_type_t *b = (xo_obj_type_t *)bases->items[i];
        // A base must be able to create instances, since building an object of the new class may
        // end in the base's make_new.
        if (!xo_type_has_slot(b, make_new)) {
            xo_raise_TypeError_varg(XO_ERROR_TEXT("type '%q' isn't an acceptable base type"), (qstr)b->name);
        }
        // The flag is inherited so that properties and hooks found in a base also take effect on
        // instances of the new class.
        flags |= b->flags & XO_TYPE_FLAG_ACCESSORS;
    }
    xo_map_t *map = xo_obj_dict_get_map(dict);
    size_t n_set_name = 0;
    // Each entry may need three handles: method, object and key. The extra one keeps the size
    // above zero for an empty dict.
    xo_obj_t *set_names = m_new(xo_obj_t, 3 * map->used + 1);
    for (size_t i = 0; i < map->alloc; i++) {
        if (!xo_map_slot_is_filled(map, i)) {
            continue;
        }
        xo_obj_t key = map->table[i].key, value = map->table[i].value;
        if (!(flags & XO_TYPE_FLAG_ACCESSORS) && is_special_accessor(key, value)) {
            flags |= XO_TYPE_FLAG_ACCESSORS;
        }
        xo_obj_t dest[2];
        // __set_name__ hooks are gathered now and called at the end, because they receive the
        // finished class and may change its dict, which must not happen during this walk.
        xo_load_method_protected(value, XO_QSTR___set_name__, dest, true);
        if (dest[0] != XO_OBJ_NULL) {
            set_names[n_set_name++] = dest[0];
            set_names[n_set_name++] = dest[1] == XO_OBJ_NULL ? value : dest[1];
            set_names[n_set_name++] = key;
        }
    }
    const xo_obj_type_t *native = nullptr;
    size_t n_native = 0;
    for (size_t i = 0; i < bases->len; i++) {
        n_native += count_native_bases((const xo_obj_type_t *)bases->items[i], &native);
    }
    // An instance has room for one native object, so bases that lead to two native parts are
    // refused.
    if (n_native > 1) {
        xo_raise_TypeError(XO_ERROR_TEXT("multiple bases have instance lay-out conflict"));
    }
    for (size_t i = 0; i < bases->len; i++) {
        xo_obj_type_t *b = (xo_obj_type_t *)bases->items[i];
        if (b->flags & XO_TYPE_FLAG_USER_CLASS) {
            // Marking waits until the checks above have passed, so a rejected class leaves its
            // bases untouched. type_store_attr reads the mark; native types are skipped because
            // their records are constant.
            b->flags |= XO_TYPE_FLAG_SUBCLASSED;
        }
    }
    // Zeroed memory matters here: a slot index byte that fill_class does not set must read as
    // absent.
    xo_obj_class_t *c = (xo_obj_class_t *)m_malloc0(sizeof(xo_obj_class_t));
    c->native_base = n_native != 0;
    xo_obj_full_type_t *t = &c->type;
    fill_class(t, name, bases, dict, flags);
    xo_attr_cache_invalidate();  // a class may reuse the address of one that was freed
    xo_map_elem_t *elem = xo_map_lookup(map, xo_obj_new_qstr(XO_QSTR___new__), XO_MAP_LOOKUP);
    // A plain function named __new__ is wrapped as a static method so that lookups return it
    // unbound. xo_obj_instance_make_new then passes the class explicitly as the first argument.
    if (elem != nullptr && xo_obj_get_type(elem->value)->name == XO_QSTR_function) {
        xo_obj_static_class_method_t *sm = xo_obj_malloc(xo_obj_static_class_method_t, &xo_type_staticmethod);
        sm->fun = elem->value;
        elem->value = sm;
    }
    for (size_t i = 0; i < n_set_name; i += 3) {
        // The hook receives two arguments, the new class and the name under which the object was
        // stored.
        xo_obj_t m[4] = {set_names[i], set_names[i + 1], (xo_obj_t)t, set_names[i + 2]};
        xo_call_method_n_kw(2, 0, m);
    }
    return (xo_obj_t)t;
}

static xo_obj_t type_make_new(const xo_obj_type_t *type, size_t n_args, size_t n_kw,
                              const xo_obj_t *args) {
    (void)type;
    xo_arg_check_num_sig(n_args, n_kw, XO_OBJ_FUN_MAKE_SIG(1, 3, false));
    if (n_args == 1) {
        return (xo_obj_t)xo_obj_get_type(args[0]);
    }
    // The signature check admits one to three arguments, so the two-argument form has to be
    // refused separately.
    if (n_args != 3) {
        xo_raise_TypeError(XO_ERROR_TEXT("type takes 1 or 3 arguments"));
    }
    return xo_obj_new_type(str_intern(args[0]), args[1], args[2]);
}

// Calling a class makes an instance through its make_new.
static xo_obj_t type_call(xo_obj_t self_in, size_t n_args, size_t n_kw, const xo_obj_t *args) {
    const xo_obj_type_t *self = (const xo_obj_type_t *)self_in;
    if (!xo_type_has_slot(self, make_new)) {
        xo_raise_TypeError_varg(XO_ERROR_TEXT("cannot create '%q' instances"), (qstr)self->name);
    }
    // For a program class this slot is xo_obj_instance_make_new, and for a native type it is that
    // type's own constructor.
    return xo_type_get_slot(self, make_new)(self, n_args, n_kw, args);
}

static xo_obj_t type_bases(const xo_obj_type_t *self) {
    if (self == &xo_type_object) {
        return xo_const_empty_tuple;
    }
    // A type without a parent slot derives from object implicitly, and the result spells that out.
    if (!xo_type_has_slot(self, parent)) {
        xo_obj_t o = (xo_obj_t)&xo_type_object;
        return xo_obj_new_tuple(1, &o);
    }
    const void *parent = xo_type_get_slot(self, parent);
    if (xo_obj_type_is(parent, &xo_type_tuple)) {
        // With several bases the parent is already the tuple given at creation; it can be shared
        // because tuples do not change.
        return (xo_obj_t)parent;
    }
    xo_obj_t p = (xo_obj_t)parent;
    return xo_obj_new_tuple(1, &p);
}

static void type_store_attr(xo_obj_type_t *self, qstr attr, xo_obj_t *dest) {
    // Returning with dest[0] still set reports that the store was refused. Native types and fixed
    // dicts take this way out.
    if (!(self->flags & XO_TYPE_FLAG_USER_CLASS) || !xo_type_has_slot(self, locals_dict)) {
        return;
    }
    xo_obj_dict_t *locals = (xo_obj_dict_t *)xo_type_get_slot(self, locals_dict);
    if (locals->map.is_fixed) {
        return;
    }
    xo_obj_t key = xo_obj_new_qstr(attr);
    if (dest[1] == XO_OBJ_NULL) {
        if (xo_map_lookup(&locals->map, key, XO_MAP_LOOKUP_REMOVE_IF_FOUND) != nullptr) {
            // Cached lookups and learned constructors may refer to the removed member, so they are
            // retired before success is reported.
            xo_attr_cache_invalidate();
            dest[0] = XO_OBJ_NULL;
        }
        return;
    }
    if (!(self->flags & XO_TYPE_FLAG_ACCESSORS) && is_special_accessor(key, dest[1])) {
        // Subclasses copied the accessor flag when they were created and would not notice it being
        // set now, so their instances would bypass the new accessor.
        if (self->flags & XO_TYPE_FLAG_SUBCLASSED) {
            xo_raise_AttributeError(XO_ERROR_TEXT("can't add special method to already-subclassed class"));
        }
        self->flags |= XO_TYPE_FLAG_ACCESSORS;
    }
    xo_map_lookup(&locals->map, key, XO_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = dest[1];
    xo_attr_cache_invalidate();
    dest[0] = XO_OBJ_NULL;
}

static void type_attr(xo_obj_t self_in, qstr attr, xo_obj_t *dest) {
    xo_obj_type_t *self = (xo_obj_type_t *)self_in;
    if (dest[0] != XO_OBJ_NULL) {
        type_store_attr(self, attr, dest);
        return;
    }
    if (attr == XO_QSTR___name__) {
        dest[0] = xo_obj_new_qstr(self->name);
        return;
    }
    if (attr == XO_QSTR___bases__) {
        dest[0] = type_bases(self);
        return;
    }
    if (attr == XO_QSTR___dict__) {
        xo_obj_t d = xo_type_has_slot(self, locals_dict) ? (xo_obj_t)xo_type_get_slot(self, locals_dict)
                                                           : xo_obj_new_dict(0);
        if (!xo_obj_dict_get_map(d)->is_fixed) {
            // The program gets a copy of a writable class dict. Writing to the original would
            // change the class without retiring the cached answers.
            d = xo_obj_dict_copy(d);
        }
        xo_obj_dict_get_map(d)->is_fixed = 1;
        dest[0] = d;
        return;
    }
    // The lookup runs in class mode with this class as its starting point, so a class method found
    // in a base is bound to this class and functions stay unbound.
    xo_obj_class_lookup_t lookup = {(xo_obj_instance_t *)self, attr, 0, dest, true};
    xo_obj_class_lookup(&lookup, self);
    xo_attr_cache_note_type_attr(self, attr, dest);
}

XO_DEFINE_CONST_OBJ_TYPE(xo_type_type, XO_QSTR_type, 0,
                         make_new, type_make_new, print, type_print, call, type_call, attr, type_attr);

// ---- super ------------------------------------------------------------------------------------

typedef struct _xo_obj_super_t {
    xo_obj_base_t base;
    // The class whose bases are searched; the class itself is left out of the search.
    xo_obj_t type;
    // The instance or class that methods found by the search are bound to.
    xo_obj_t obj;
} xo_obj_super_t;

static xo_obj_t super_make_new(const xo_obj_type_t *type, size_t n_args, size_t n_kw,
                               const xo_obj_t *args) {
    xo_arg_check_num_sig(n_args, n_kw, XO_OBJ_FUN_MAKE_SIG(2, 2, false));
    if (!is_type(args[0])) {
        xo_raise_TypeError(XO_ERROR_TEXT("first argument to super() must be type"));
    }
    // The second argument may be an instance or a class, and the subclass test needs the class in
    // both cases.
    xo_const_obj_t cls = is_type(args[1]) ? args[1] : xo_obj_get_type(args[1]);
    if (!xo_obj_is_subclass_fast(cls, args[0])) {
        xo_raise_TypeError(nullptr);
    }
    xo_obj_super_t *o = xo_obj_malloc(xo_obj_super_t, type);
    o->type = args[0];
    o->obj = args[1];
    return o;
}

// Looks [attr] up in the bases of [type] for [obj] into dest[0..1].
static void super_lookup(xo_obj_t type_in, xo_obj_t obj, qstr attr, xo_obj_t *dest) {
    const xo_obj_type_t *type = (const xo_obj_type_t *)type_in;
    dest[0] = XO_OBJ_NULL;
    dest[1] = XO_OBJ_NULL;
    bool on_class = is_type(obj);
    // For __init__ the make_new slot is requested as well, so that reaching a native base shows up
    // as the sentinel.
    xo_obj_class_lookup_t lookup = {(xo_obj_instance_t *)obj, attr,
                                    attr == XO_QSTR___init__ ? SLOT_OFFSET(make_new) : 0, dest, on_class};
    if (xo_type_has_slot(type, parent)) {
        const void *parent = xo_type_get_slot(type, parent);
        if (xo_obj_type_is(parent, &xo_type_tuple)) {
            const xo_obj_tuple_t *bases = (const xo_obj_tuple_t *)parent;
            // Bases are tried from left to right until one answers. The search depends on the
            // given class and not on the class of the object, so with B derived from A, super(B,
            // obj) looks in A whatever obj is.
            for (size_t i = 0; i < bases->len && dest[0] == XO_OBJ_NULL; i++) {
                if (bases->items[i] != (xo_obj_t)&xo_type_object) {
                    xo_obj_class_lookup(&lookup, (const xo_obj_type_t *)bases->items[i]);
                }
            }
        } else if (parent != &xo_type_object) {
            xo_obj_class_lookup(&lookup, (const xo_obj_type_t *)parent);
        }
    }
    if (dest[0] == XO_OBJ_SENTINEL) {
        // Calling the result as super().__init__(...) passes the instance first, and the wrapper
        // then builds its native part.
        dest[0] = (xo_obj_t)&native_base_init_wrapper_obj;
        dest[1] = obj;
        return;
    }
    if (dest[0] == XO_OBJ_NULL) {
        // object's own methods: its native construction is no native base to delegate to.
        lookup.slot_offset = 0;
        xo_obj_class_lookup(&lookup, &xo_type_object);
    }
    if (dest[0] != XO_OBJ_NULL && xo_obj_type_is(dest[0], &xo_type_property)) {
        // The getter is called at once, so the caller receives the property's value and nothing to
        // bind.
        dest[0] = xo_call_function_1(((xo_obj_property_t *)dest[0])->proxy[0], obj);
        dest[1] = XO_OBJ_NULL;
    }
}

static void super_attr(xo_obj_t self_in, qstr attr, xo_obj_t *dest) {
    // Attributes cannot be set or deleted through super; leaving dest as it is reports the
    // refusal.
    if (dest[0] != XO_OBJ_NULL) {
        return;
    }
    xo_obj_super_t *self = (xo_obj_super_t *)self_in;
    super_lookup(self->type, self->obj, attr, dest);
}

static void super_print(const xo_print_t *print, xo_obj_t self_in, xo_print_kind_t kind) {
    (void)kind;
    xo_obj_super_t *self = (xo_obj_super_t *)self_in;
    xo_print_str(print, "<super: ");
    xo_obj_print_helper(print, self->type, PRINT_STR);
    xo_print_str(print, ", ");
    xo_obj_print_helper(print, self->obj, PRINT_STR);
    xo_print_str(print, ">");
}

void xo_load_super_method(qstr attr, xo_obj_t *dest) {
    // The class and the object arrive in dest[1] and dest[2]. They must be read first because
    // super_lookup clears the first two entries. No super object is allocated on this route.
    xo_obj_t type = dest[1], obj = dest[2];
    if (!is_type(type)) {
        xo_raise_TypeError(XO_ERROR_TEXT("first argument to super() must be type"));
    }
    super_lookup(type, obj, attr, dest);
    if (dest[0] == XO_OBJ_NULL) {
        xo_raise_msg_varg(&xo_type_AttributeError, XO_ERROR_TEXT("'%s' object has no attribute '%q'"),
                          "super", attr);
    }
}

XO_DEFINE_CONST_OBJ_TYPE(xo_type_super, XO_QSTR_super, 0,
                         make_new, super_make_new, print, super_print, attr, super_attr);

// ---- __build_class__ ----------------------------------------------------------------------------

static xo_obj_t builtin___build_class__(size_t n_args, const xo_obj_t *args) {
    xo_obj_dict_t *old_locals = xo_locals_get();
    xo_obj_t class_locals = xo_obj_new_dict(0);
    // The class body runs with the new dict as its locals, so the names it assigns become the
    // members of the class.
    xo_locals_set((xo_obj_dict_t *)class_locals);
    xo_globals_locals_jump_callback_t restore;
    restore.globals = xo_globals_get();
    restore.locals = old_locals;
    // The callback puts the previous globals and locals back if the body raises; popping it with
    // true runs it on the normal path as well.
    nlr_push_jump_callback(&restore.node, xo_globals_locals_set_from_nlr_jump_callback);
    xo_obj_t cell = xo_call_function_0(args[0]);
    nlr_pop_jump_callback(true);
    // The type of the first base acts as the metaclass, and without bases type itself does.
    xo_obj_t meta = n_args > 2 ? (xo_obj_t)xo_obj_get_type(args[2]) : (xo_obj_t)&xo_type_type;
    // args[0] is the body and args[1] the name, so bases start at args[2]. With none, the count is
    // 0 and the static empty tuple is used.
    xo_obj_t call_args[3] = {args[1], xo_obj_new_tuple(n_args - 2, args + 2), class_locals};
    xo_obj_t cls = xo_call_function_n_kw(meta, 3, 0, call_args);
    // The body returns None or a cell. The cell can be filled only now that the class exists, and
    // functions of the body that share it then see the class.
    if (cell != xo_const_none) {
        xo_obj_cell_set(cell, cls);
    }
    return cls;
}
XO_DEFINE_CONST_FUN_OBJ_VAR(xo_builtin___build_class___obj, 2, builtin___build_class__);
