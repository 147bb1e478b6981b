// The import system: the search of the module cache, the built-in modules and sys.path,
// packages and relative names, and loading a module's file into a new module.
#include "py/builtinimport.h"

#include <cstring>

#include "extmod/vfs.h"
#include "py/gc.h"
#include "py/lexer.h"
#include "py/nlr.h"
#include "py/objdict.h"
#include "py/objfun_native.h"
#include "py/objlist.h"
#include "py/objmodule.h"
#include "py/objstr.h"
#include "py/pystack.h"
#include "py/runtime.h"
#include "py/runtime_exec.h"
#include "py/state.h"
#include "supervisor/shared/translate/translate.h"

// Module paths are built in a buffer of this size; a longer one raises RuntimeError.
#define IMPORT_PATH_MAX (96)

[[noreturn]] static void raise_no_module(qstr full_name) {
    xo_raise_msg_varg(&xo_type_ImportError, XO_ERROR_TEXT("no module named '%q'"), full_name);
}

// ---- Finding a module's file ------------------------------------------------------------------

static xo_import_stat_t stat_path(vstr_t *path) {
    return xo_vfs_import_stat(vstr_null_terminated_str(path));
}

// [path] ends in ".py": that file, else the precompiled ".xpy" beside it (and [path] then
// ends so). A source file wins over a precompiled one.
static xo_import_stat_t stat_file_py_or_xpy(vstr_t *path) {
    if (stat_path(path) == XO_IMPORT_STAT_FILE) {
        return XO_IMPORT_STAT_FILE;
    }
    vstr_ins_byte(path, path->len - 2, 'x');
    if (stat_path(path) == XO_IMPORT_STAT_FILE) {
        return XO_IMPORT_STAT_FILE;
    }
    vstr_cut_out_bytes(path, path->len - 3, 1);
    return XO_IMPORT_STAT_NO_EXIST;
}

// What [path] (without a suffix) gives as a module: a package directory (the path left as
// it is), a file (the path now ending in its extension), or nothing. A directory with an
// __init__ file is a package before a file of its name; a bare directory is a namespace
// package only when there is no such file.
static xo_import_stat_t stat_module(vstr_t *path) {
    size_t base_len = path->len;
    if (stat_path(path) == XO_IMPORT_STAT_DIR) {
        vstr_add_str(path, "/__init__.py");
        xo_import_stat_t init = stat_file_py_or_xpy(path);
        vstr_cut_tail_bytes(path, path->len - base_len);
        if (init == XO_IMPORT_STAT_FILE) {
            return XO_IMPORT_STAT_DIR;
        }
        vstr_add_str(path, ".py");
        if (stat_file_py_or_xpy(path) == XO_IMPORT_STAT_FILE) {
            return XO_IMPORT_STAT_FILE;
        }
        vstr_cut_tail_bytes(path, path->len - base_len);
        return XO_IMPORT_STAT_DIR;
    }
    vstr_add_str(path, ".py");
    return stat_file_py_or_xpy(path);
}

// ---- Loading ----------------------------------------------------------------------------------

// Runs the file [path] in [module]'s namespace.
static void do_load(xo_obj_t module, vstr_t *path) {
    qstr file = qstr_from_strn(path->buf, path->len);
    xo_obj_dict_t *globals = ((xo_obj_module_t *)module)->globals;
    if (path->buf[path->len - 3] == 'x') {
        xo_raise_msg(&xo_type_NotImplementedError, XO_ERROR_TEXT("precompiled .xpy files aren't supported yet"));
    }
    xo_lexer_t *lex = xo_lexer_new_from_file(file);
    xo_obj_dict_store((xo_obj_t)globals, XO_OBJ_NEW_QSTR(XO_QSTR___file__), XO_OBJ_NEW_QSTR(lex->source_name));
    xo_parse_compile_execute(lex, XO_PARSE_FILE_INPUT, globals, globals);
}

// Takes a module whose loading failed out of the cache again, so that no half-made module
// stays behind and a second import runs its code afresh.
struct forget_module_t {
    nlr_jump_callback_node_t node;
    qstr name;
};
static void forget_module(void *ctx) {
    qstr name = ((forget_module_t *)ctx)->name;
    xo_map_lookup(&XO_STATE_VM(xo_loaded_modules_dict).map, XO_OBJ_NEW_QSTR(name), XO_MAP_LOOKUP_REMOVE_IF_FOUND);
}

// The sys.path list, or none when it was deleted.
static xo_obj_t sys_path_list() { return XO_STATE_VM(sys_mutable)[XO_SYS_MUTABLE_PATH]; }

static size_t sys_path_len() {
    xo_obj_t list = sys_path_list();
    return list == XO_OBJ_NULL ? 0 : ((xo_obj_list_t *)list)->len;
}

// Searches sys.path for the top-level module [name] into [path].
static xo_import_stat_t find_on_sys_path(qstr name, vstr_t *path) {
    xo_obj_t list = sys_path_list();
    for (size_t i = 0; i < sys_path_len(); i++) {
        vstr_reset(path);
        size_t len;
        const char *entry = (const char *)xo_obj_str_get_data(((xo_obj_list_t *)list)->items[i], &len);
        vstr_add_strn(path, entry, len);
        if (len > 0) {
            vstr_add_byte(path, '/');
        }
        vstr_add_str(path, qstr_str(name));
        xo_import_stat_t stat = stat_module(path);
        if (stat != XO_IMPORT_STAT_NO_EXIST) {
            return stat;
        }
    }
    return XO_IMPORT_STAT_NO_EXIST;
}

// Imports one level of a dotted name: [full_name], whose last component is [name], inside
// [parent] (null at the top level).
static xo_obj_t import_level(qstr full_name, qstr name, xo_obj_t parent) {
    if (sys_path_len() > 0) {
        xo_obj_t cached = xo_obj_dict_lookup_qstr(&XO_STATE_VM(xo_loaded_modules_dict), full_name);
        if (cached != XO_OBJ_NULL) {
            return cached;
        }
    }
    VSTR_FIXED(path, IMPORT_PATH_MAX);
    xo_import_stat_t stat;
    if (parent == XO_OBJ_NULL) {
        xo_obj_t builtin = xo_module_get_builtin(name, false);
        if (builtin != XO_OBJ_NULL) {
            return builtin;
        }
        stat = find_on_sys_path(name, &path);
        if (stat == XO_IMPORT_STAT_NO_EXIST) {
            builtin = xo_module_get_builtin(name, true);
            if (builtin != XO_OBJ_NULL) {
                return builtin;
            }
            raise_no_module(full_name);
        }
    } else {
        xo_obj_module_t *package = (xo_obj_module_t *)parent;
        if (xo_module_has_fixed_globals(package)) {
            xo_obj_t child = xo_obj_dict_lookup_qstr(package->globals, name);
            if (child != XO_OBJ_NULL && xo_obj_get_type(child) == &xo_type_module) {
                return child;
            }
        }
        xo_obj_t package_path = xo_obj_dict_lookup_qstr(package->globals, XO_QSTR___path__);
        if (package_path == XO_OBJ_NULL) {
            raise_no_module(full_name);
        }
        size_t len;
        const char *dir = (const char *)xo_obj_str_get_data(package_path, &len);
        vstr_add_strn(&path, dir, len);
        vstr_add_byte(&path, '/');
        vstr_add_str(&path, qstr_str(name));
        stat = stat_module(&path);
        if (stat == XO_IMPORT_STAT_NO_EXIST) {
            raise_no_module(full_name);
        }
    }

    xo_obj_t module = xo_obj_new_module(full_name);
    forget_module_t forget;
    forget.name = full_name;
    nlr_push_jump_callback(&forget.node, forget_module);
    if (stat == XO_IMPORT_STAT_DIR) {
        xo_obj_dict_t *globals = ((xo_obj_module_t *)module)->globals;
        xo_obj_dict_store((xo_obj_t)globals, XO_OBJ_NEW_QSTR(XO_QSTR___path__),
                          xo_obj_new_str(path.buf, path.len));
        vstr_add_str(&path, "/__init__.py");
        if (stat_file_py_or_xpy(&path) == XO_IMPORT_STAT_FILE) {
            do_load(module, &path);
        }
    } else {
        do_load(module, &path);
    }
    gc_collect();
    if (parent != XO_OBJ_NULL) {
        xo_store_attr(parent, name, module);
    }
    nlr_pop_jump_callback(false);
    return module;
}

// ---- The import function ----------------------------------------------------------------------

// The interned name [base].[name] ([base] alone when [name] is empty), assembled in a
// temporary buffer on the Python stack.
static qstr dotted_name(const char *base, size_t base_len, const char *name, size_t name_len) {
    size_t total = base_len + (name_len > 0 ? 1 + name_len : 0);
    char *buf = (char *)xo_pystack_alloc(total);
    std::memcpy(buf, base, base_len);
    if (name_len > 0) {
        buf[base_len] = '.';
        std::memcpy(buf + base_len + 1, name, name_len);
    }
    qstr joined = qstr_from_strn(buf, total);
    xo_pystack_free(buf);
    return joined;
}

// The absolute name of the relative import of [name] ([name_len] bytes, maybe empty)
// [level] dots up from the module whose globals are [globals].
static qstr resolve_relative(const char *name, size_t name_len, size_t level, xo_obj_dict_t *globals) {
    xo_obj_t this_name = xo_obj_dict_lookup_qstr(globals, XO_QSTR___name__);
    if (this_name == XO_OBJ_NULL || !xo_obj_is_str(this_name)) {
        xo_raise_msg(&xo_type_ImportError, XO_ERROR_TEXT("can't perform relative import"));
    }
    size_t this_len;
    const char *this_text = (const char *)xo_obj_str_get_data(this_name, &this_len);
    if (xo_obj_dict_lookup_qstr(globals, XO_QSTR___path__) != XO_OBJ_NULL) {
        level--;  // a package's own __init__: its name already is the first level
    }
    size_t base_len = this_len;
    while (level > 0) {
        while (base_len > 0 && this_text[base_len - 1] != '.') {
            base_len--;
        }
        if (base_len == 0) {
            xo_raise_msg(&xo_type_ImportError, XO_ERROR_TEXT("can't perform relative import"));
        }
        base_len--;  // drop the dot itself
        level--;
    }
    return dotted_name(this_text, base_len, name, name_len);
}

xo_obj_t xo_builtin___import___default(size_t n_args, const xo_obj_t *args) {
    xo_obj_t fromlist = n_args > 3 ? args[3] : xo_const_none;
    xo_int_t level = n_args > 4 ? xo_obj_get_int(args[4]) : 0;
    if (level < 0) {
        xo_raise_ValueError(nullptr);
    }
    if (!xo_obj_is_str(args[0])) {
        xo_obj_str_bad_implicit_conversion(args[0]);
    }
    size_t name_len;
    const char *name = (const char *)xo_obj_str_get_data(args[0], &name_len);
    qstr full_name;
    if (level > 0) {
        xo_obj_dict_t *globals = XO_STATE_THREAD(dict_globals);
        if (n_args > 1 && args[1] != xo_const_none) {
            if (!xo_obj_is_dict_or_ordereddict(args[1])) {
                xo_raise_TypeError(nullptr);
            }
            globals = (xo_obj_dict_t *)args[1];
        }
        full_name = resolve_relative(name, name_len, (size_t)level, globals);
    } else {
        full_name = qstr_from_strn(name, name_len);
    }
    if (full_name == XO_QSTR_) {
        xo_raise_ValueError(nullptr);
    }

    // a, a.b, a.b.c: each level imported inside the one before.
    const char *text = qstr_str(full_name);
    size_t full_len = std::strlen(text);
    xo_obj_t top = XO_OBJ_NULL, module = XO_OBJ_NULL;
    size_t start = 0;
    for (size_t i = 0; i <= full_len; i++) {
        if (i < full_len && text[i] != '.') {
            continue;
        }
        qstr level_full = qstr_from_strn(text, i);
        qstr level_name = qstr_from_strn(text + start, i - start);
        module = import_level(level_full, level_name, module);
        if (top == XO_OBJ_NULL) {
            top = module;
        }
        start = i + 1;
    }
    return fromlist == xo_const_none ? top : module;
}
XO_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(xo_builtin___import___obj, 1, 5, xo_builtin___import___default);

// ---- The interpreter's import operations ------------------------------------------------------

xo_obj_t xo_import_name(qstr name, xo_obj_t fromlist, xo_obj_t level) {
    xo_obj_t args[5] = {XO_OBJ_NEW_QSTR(name), (xo_obj_t)XO_STATE_THREAD(dict_globals), xo_const_none, fromlist,
                        level};
    xo_obj_dict_t *override = XO_STATE_VM(xo_module_builtins_override_dict);
    if (override != nullptr) {
        xo_obj_t import = xo_obj_dict_lookup_qstr(override, XO_QSTR___import__);
        if (import != XO_OBJ_NULL) {
            return xo_call_function_n_kw(import, 5, 0, args);
        }
    }
    return xo_builtin___import___default(5, args);
}

xo_obj_t xo_import_from(xo_obj_t module, qstr name) {
    xo_obj_t dest[2];
    xo_load_method_maybe(module, name, dest);
    if (dest[1] != XO_OBJ_NULL) {
        return xo_obj_new_bound_meth(dest[0], dest[1]);
    }
    if (dest[0] != XO_OBJ_NULL) {
        return dest[0];
    }
    xo_obj_t package_name = XO_OBJ_NULL;
    if (xo_obj_get_type(module) == &xo_type_module) {
        xo_obj_dict_t *globals = ((xo_obj_module_t *)module)->globals;
        if (xo_obj_dict_lookup_qstr(globals, XO_QSTR___path__) != XO_OBJ_NULL) {
            package_name = xo_obj_dict_lookup_qstr(globals, XO_QSTR___name__);
        }
    }
    if (package_name == XO_OBJ_NULL) {
        xo_raise_msg_varg(&xo_type_ImportError, XO_ERROR_TEXT("can't import name %q"), name);
    }
    size_t package_len;
    const char *package_text = (const char *)xo_obj_str_get_data(package_name, &package_len);
    qstr dotted = dotted_name(package_text, package_len, qstr_str(name), std::strlen(qstr_str(name)));
    return xo_import_name(dotted, xo_const_true, XO_OBJ_NEW_SMALL_INT(0));
}

void xo_import_all(xo_obj_t module) {
    xo_map_t *map = &((xo_obj_module_t *)module)->globals->map;
    for (size_t i = 0; i < map->alloc; i++) {
        if (!xo_map_slot_is_filled(map, i)) {
            continue;
        }
        qstr key = xo_obj_str_get_qstr(map->table[i].key);
        if (qstr_str(key)[0] != '_') {
            xo_store_name(key, map->table[i].value);
        }
    }
}
