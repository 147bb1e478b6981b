// Module objects: printing and attribute access, the module cache's constructor, and the
// tables of built-in modules.
#include "py/objmodule.h"

#include "py/gc.h"
#include "py/modbuiltins.h"
#include "py/objdeque.h"
#include "py/moderrno.h"
#include "py/modgc.h"
#include "py/modio.h"
#include "py/modmath.h"
#include "py/modsys.h"
#include "py/modtraceback.h"
#include "py/objarray.h"
#include "py/objfun_native.h"
#include "py/objstr.h"
#include "py/runtime.h"
#include "py/state.h"
#include "shared-bindings/getpass/__init__.h"
#include "shared-bindings/os/__init__.h"
#include "shared-bindings/storage/__init__.h"
#include "shared-bindings/rainbowio/rainbowio.h"
#include "shared-bindings/random/random.h"
#include "shared-bindings/time/time.h"
#include "shared-bindings/struct/struct.h"
#include "shared-bindings/supervisor/__init__.h"
#include "shared-bindings/usb_cdc/__init__.h"
#include "shared-bindings/warnings/__init__.h"
#include "supervisor/shared/translate/translate.h"

// Gives module objects their printed form and attribute access, and finds or makes the modules
// themselves. Attribute access passes one dest pair around: a null dest[0] asks for a load,
// otherwise dest[1] is the value to store, or null to delete, and clearing dest[0] reports
// success. Writable modules change their own globals, while built-in ones keep constant tables and
// send the few permitted changes elsewhere. Modules made at run time are shared through the
// interpreter state's loaded-modules map; built-in ones come from two constant tables.
static void module_print(const xo_print_t *print, xo_obj_t self_in, xo_print_kind_t kind) {
    (void)kind;
    xo_obj_module_t *self = (xo_obj_module_t *)self_in;
    xo_obj_t name = xo_obj_dict_lookup_qstr(self->globals, XO_QSTR___name__);
    const char *name_text = name == XO_OBJ_NULL ? "" : xo_obj_str_get_str(name);
    xo_obj_t file = xo_obj_dict_lookup_qstr(self->globals, XO_QSTR___file__);
    // Program code can delete either name from a writable module, so both lookups may miss. The
    // vesperine table below has no __file__ row and prints as <module 'vesperine'>.
    if (file != XO_OBJ_NULL) {
        xo_printf(print, "<module '%s' from '%s'>", name_text, xo_obj_str_get_str(file));
    } else {
        xo_printf(print, "<module '%s'>", name_text);
    }
}

// The dictionary that stores into `builtins` go to, made at the first store.
static xo_obj_t builtins_override_dict() {
    // While this stays null, loads from builtins skip the extra lookup in module_load_attr.
    if (XO_STATE_VM(xo_module_builtins_override_dict) == nullptr) {
        XO_STATE_VM(xo_module_builtins_override_dict) = (xo_obj_dict_t *)xo_obj_new_dict(1);
    }
    return (xo_obj_t)XO_STATE_VM(xo_module_builtins_override_dict);
}

// Clears dest[0] only after the dictionary call returns, so success is not reported when that call
// raises.
static void store_or_delete(xo_obj_t dict, qstr attr, xo_obj_t *dest) {
    if (dest[1] == XO_OBJ_NULL) {
        xo_obj_dict_delete(dict, XO_OBJ_NEW_QSTR(attr));
    } else {
        xo_obj_dict_store(dict, XO_OBJ_NEW_QSTR(attr), dest[1]);
    }
    dest[0] = XO_OBJ_NULL;
}

// Built-in modules with attributes beyond their constant table: sys.path, and the USB
// serial objects, which exist only once USB has started.
struct attr_delegation_t {
    const xo_obj_module_t *module;
    // Called with the same dest convention as module_attr. The table is walked for loads only; a
    // store into sys calls its handler directly.
    xo_attr_fun_t attr;
};
static const attr_delegation_t attr_delegations[] = {
    {&xo_module_sys, xo_module_sys_attr},
    {&xo_module_usb_cdc, xo_module_usb_cdc_attr},
};

// Tries the sources in order and the first hit wins: overrides, globals, __dict__, the module's
// own __getattr__, then the delegated handler. After a program stores its own len into builtins,
// the override is found before the constant row; deleting it uncovers that row again.
static void module_load_attr(xo_obj_module_t *self, qstr attr, xo_obj_t *dest) {
    if (self == &xo_module_builtins && XO_STATE_VM(xo_module_builtins_override_dict) != nullptr) {
        dest[0] = xo_obj_dict_lookup_qstr(XO_STATE_VM(xo_module_builtins_override_dict), attr);
        if (dest[0] != XO_OBJ_NULL) {
            return;
        }
    }
    dest[0] = xo_obj_dict_lookup_qstr(self->globals, attr);
    if (dest[0] != XO_OBJ_NULL) {
        return;
    }
    // Tested after the globals, so a global that is itself named __dict__ wins. For builtins this
    // gives the constant table, without the overrides.
    if (attr == XO_QSTR___dict__) {
        dest[0] = (xo_obj_t)self->globals;
        return;
    }
    // A request for __getattr__ itself has already missed in these globals, so looking it up again
    // would find nothing.
    if (attr != XO_QSTR___getattr__) {
        xo_obj_t getattr = xo_obj_dict_lookup_qstr(self->globals, XO_QSTR___getattr__);
        if (getattr != XO_OBJ_NULL) {
            // The hook's answer is final: the delegations are not tried after it, and an exception
            // it raises passes to the caller.
            dest[0] = xo_call_function_1(getattr, XO_OBJ_NEW_QSTR(attr));
            return;
        }
    }
    for (const attr_delegation_t &d : attr_delegations) {
        if (d.module == self) {
            d.attr((xo_obj_t)self, attr, dest);
        }
    }
}

// The order of the tests matters: loads go first for every module, then modules with writable
// globals, which leaves only built-in modules for the identity checks.
static void module_attr(xo_obj_t self_in, qstr attr, xo_obj_t *dest) {
    xo_obj_module_t *self = (xo_obj_module_t *)self_in;
    if (dest[0] == XO_OBJ_NULL) {
        module_load_attr(self, attr, dest);
    } else if (!xo_module_has_fixed_globals(self)) {
        store_or_delete((xo_obj_t)self->globals, attr, dest);
    } else if (self == &xo_module_builtins) {
        store_or_delete(builtins_override_dict(), attr, dest);
    } else if (self == &xo_module_sys) {
        xo_module_sys_attr(self_in, attr, dest);  // only path may change
    }
    // Any other built-in module keeps dest[0] set: the caller reports the failed store.
}

XO_DEFINE_CONST_OBJ_TYPE(xo_type_module, XO_QSTR_module, 0, print, module_print, attr, module_attr);

// Serves attributes kept in two parallel arrays: keys ends with XO_QSTRnull, and values[i] belongs
// to keys[i]. With no match dest is left untouched, which means not found for a load and failure
// for a store.
void xo_module_generic_attr(qstr attr, xo_obj_t *dest, const uint16_t *keys, xo_obj_t *values) {
    for (size_t i = 0; keys[i] != XO_QSTRnull; i++) {
        if (keys[i] != attr) {
            continue;
        }
        if (dest[0] == XO_OBJ_NULL) {
            dest[0] = values[i];
        } else {
            // A deletion arrives with dest[1] null and leaves a null slot, which a later load
            // gives back as not found.
            values[i] = dest[1];
            dest[0] = XO_OBJ_NULL;
        }
        return;
    }
}

// Finds or makes the module called name, so two calls with one name give the same object, with its
// globals as they stand.
xo_obj_t xo_obj_new_module(qstr name) {
    xo_map_elem_t *elem = xo_map_lookup(&XO_STATE_VM(xo_loaded_modules_dict).map, XO_OBJ_NEW_QSTR(name),
                                        XO_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    // A newly added entry has a null value; anything else is the module made earlier.
    if (elem->value != XO_OBJ_NULL) {
        return elem->value;
    }
    xo_obj_module_t *m = m_new_obj(xo_obj_module_t);
    m->base.type = &xo_type_module;
    m->globals = (xo_obj_dict_t *)xo_obj_new_dict(1);
    xo_obj_dict_store((xo_obj_t)m->globals, XO_OBJ_NEW_QSTR(XO_QSTR___name__), XO_OBJ_NEW_QSTR(name));
    // elem points into the loaded-modules map, so nothing between the lookup and this store may
    // add to or remove from that map. Storing last also means the map never holds a half-built
    // module.
    elem->value = (xo_obj_t)m;
    return (xo_obj_t)m;
}

// ---- Small modules of the core ----------------------------------------------------------------

XO_DEFINE_BUILTIN_MODULE(xo_module_builtins, xo_module_builtins_globals);

// __main__'s globals are the interpreter state's main dictionary.
const xo_obj_module_t xo_module___main__ = {{&xo_type_module}, &XO_STATE_VM(dict_main)};

// vesperine.const(x): x itself; the compiler folds const() of a constant expression.
static xo_obj_t vesperine_const(xo_obj_t x) { return x; }
static XO_DEFINE_CONST_FUN_OBJ_1(vesperine_const_obj, vesperine_const);

static const xo_rom_map_elem_t vesperine_globals_table[] = {
    {XO_ROM_QSTR(XO_QSTR___name__), XO_ROM_QSTR(XO_QSTR_vesperine)},
    {XO_ROM_QSTR(XO_QSTR_const), XO_ROM_PTR(&vesperine_const_obj)},
};
static XO_DEFINE_CONST_DICT(vesperine_globals, vesperine_globals_table);
static XO_DEFINE_BUILTIN_MODULE(xo_module_vesperine, vesperine_globals);

// Gives an import of annotations from __future__ a name to bind.
static const xo_rom_map_elem_t future_globals_table[] = {
    {XO_ROM_QSTR(XO_QSTR___name__), XO_ROM_QSTR(XO_QSTR___future__)},
    {XO_ROM_QSTR(XO_QSTR_annotations), XO_ROM_TRUE},
};
static XO_DEFINE_CONST_DICT(future_globals, future_globals_table);
static XO_DEFINE_BUILTIN_MODULE(xo_module___future__, future_globals);

// These objects are reached through the tables below, whose row macro pastes names together:
// MODULE_ROW(gc) needs both XO_QSTR_gc and xo_module_gc, so each variable must end in the module's
// exact name.
static XO_DEFINE_BUILTIN_MODULE(xo_module_gc, xo_module_gc_globals);
static XO_DEFINE_BUILTIN_MODULE(xo_module_getpass, xo_module_getpass_globals);
static XO_DEFINE_BUILTIN_MODULE(xo_module_math, xo_module_math_globals);
static XO_DEFINE_BUILTIN_MODULE(xo_module_traceback, xo_module_traceback_globals);
static XO_DEFINE_BUILTIN_MODULE(xo_module_errno, xo_module_errno_globals);
static XO_DEFINE_BUILTIN_MODULE(xo_module_collections, xo_module_collections_globals);
static XO_DEFINE_BUILTIN_MODULE(xo_module_io, xo_module_io_globals);
static XO_DEFINE_BUILTIN_MODULE(xo_module_os, xo_module_os_globals);
static XO_DEFINE_BUILTIN_MODULE(xo_module_storage, xo_module_storage_globals);
static XO_DEFINE_BUILTIN_MODULE(xo_module_rainbowio, xo_module_rainbowio_globals);
static XO_DEFINE_BUILTIN_MODULE(xo_module_random, xo_module_random_globals);
static XO_DEFINE_BUILTIN_MODULE(xo_module_time, xo_module_time_globals);
static XO_DEFINE_BUILTIN_MODULE(xo_module_array, xo_module_array_globals);
static XO_DEFINE_BUILTIN_MODULE(xo_module_struct, xo_module_struct_globals);

// ---- The tables -------------------------------------------------------------------------------

#define MODULE_ROW(name) {XO_ROM_QSTR(XO_QSTR_##name), XO_ROM_PTR(&xo_module_##name)}

// Always taken from the firmware, before any file is looked at.
static const xo_rom_map_elem_t builtin_modules_table[] = {
    MODULE_ROW(__future__),
    MODULE_ROW(__main__),
    MODULE_ROW(builtins),
    MODULE_ROW(gc),
    MODULE_ROW(getpass),
    MODULE_ROW(math),
    MODULE_ROW(os),
    MODULE_ROW(rainbowio),
    MODULE_ROW(random),
    MODULE_ROW(storage),
    MODULE_ROW(struct),
    MODULE_ROW(supervisor),
    MODULE_ROW(sys),
    MODULE_ROW(time),
    MODULE_ROW(traceback),
    MODULE_ROW(usb_cdc),
    MODULE_ROW(vesperine),
    MODULE_ROW(warnings),
};
static XO_DEFINE_CONST_DICT(builtin_modules, builtin_modules_table);

// Taken from the firmware only when no file of the name is found on sys.path.
static const xo_rom_map_elem_t extensible_modules_table[] = {
    MODULE_ROW(array),
    MODULE_ROW(collections),
    MODULE_ROW(errno),
    MODULE_ROW(io),
};
static XO_DEFINE_CONST_DICT(extensible_modules, extensible_modules_table);

// Exposes the bare map of one table. The usys alias is not a row, so a walk over the map does not
// meet it.
const xo_map_t *xo_module_builtin_table(bool extensible) {
    return extensible ? &extensible_modules.map : &builtin_modules.map;
}

// Looks in one table only, so a caller wanting both asks twice, with its search for files in
// between. Returns null when the name is unknown.
xo_obj_t xo_module_get_builtin(qstr name, bool extensible) {
    const xo_obj_dict_t *table = extensible ? &extensible_modules : &builtin_modules;
    xo_obj_t module = xo_obj_dict_lookup_qstr((xo_obj_dict_t *)table, name);
    if (module == XO_OBJ_NULL) {
        // The alias is tested only after a miss and answers for either table.
        return name == XO_QSTR_usys ? (xo_obj_t)&xo_module_sys : XO_OBJ_NULL;
    }
    xo_obj_t init = xo_obj_dict_lookup_qstr(((xo_obj_module_t *)module)->globals, XO_QSTR___init__);
    // Nothing here records that __init__ has run, so it runs on every call that finds the module.
    // Its result is dropped, and if it raises, the module is not returned.
    if (init != XO_OBJ_NULL) {
        xo_call_function_n_kw(init, 0, 0, nullptr);
    }
    return module;
}
