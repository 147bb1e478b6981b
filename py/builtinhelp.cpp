// help(): the welcome text, the list of built-in modules and the description of an object.
#include "py/builtinhelp.h"

#include <cstring>

#include "py/map.h"
#include "py/objdict.h"
#include "py/objfun_native.h"
#include "py/objmodule.h"
#include "py/objtype.h"
#include "py/runtime.h"
#include "py/xoconfig.h"
#include "supervisor/shared/translate/translate.h"

// Backs the interactive help builtin, which picks one of three outputs from its argument: a
// greeting, a sorted module table, or an object's description. Everything it prints goes through
// the one stdout printer returned here, while the column printer takes its printer as a parameter
// so that other callers can direct it elsewhere. The module listing gathers names from two tables
// into one temporary array, sorts it and hands it to the column printer. The object description
// first chooses a dictionary to list and then walks it.
static const xo_print_t *out() { return &xo_sys_stdout_print; }

static void print_welcome() {
    xo_cprintf(out(), XO_ERROR_TEXT("Welcome to Brindlemoor Tarnlight %s!\r\n\r\nVisit "), XO_VERSION);
    xo_print_str(out(), XO_HELP_WEB_ADDRESS);
    xo_cprintf(out(), XO_ERROR_TEXT(" for more information.\r\n\r\nTo list built-in modules type `help(\"modules\")`.\r\n"));
}

void xo_builtin_help_print_columns(const xo_print_t *print, const qstr *names, size_t n) {
    const size_t columns = 4, width = 18;
    // Rounds up so a partly filled column still gets its rows: 10 names give 3 rows, and row 0
    // shows indices 0, 3, 6 and 9. With no names there are no rows and nothing is printed.
    size_t rows = (n + columns - 1) / columns;
    for (size_t row = 0; row < rows; row++) {
        for (size_t i = row; i < n; i += rows) {
            size_t len;
            const char *text = (const char *)qstr_data(names[i], &len);
            xo_print_strn(print, text, len, 0, ' ', 0);
            if (i + rows >= n) {
                break;  // the last name of its row
            }
            // A name of 18 or more characters runs on into the next column stop and keeps at least
            // one space after it: length 20 gives -2, then 16, ending at 36.
            int pad = (int)width - (int)len;
            while (pad < 1) {
                pad += (int)width;
            }
            xo_print_strn(print, "", 0, 0, ' ', pad);
        }
        xo_print_str(print, "\n");
    }
}

// Appends the names of the modules in [table] to [names] from [*n] on.
static void collect_names(const xo_map_t *table, qstr *names, size_t *n) {
    // Filled slots may be scattered, so the scan covers the allocated size, not the used count.
    for (size_t i = 0; i < table->alloc; i++) {
        if (xo_map_slot_is_filled(table, i)) {
            names[(*n)++] = xo_obj_qstr_value(table->table[i].key);
        }
    }
}

// Sorts [names] by their text (insertion sort: the tables hold a few dozen names).
static void sort_names(qstr *names, size_t n) {
    for (size_t i = 1; i < n; i++) {
        qstr q = names[i];
        size_t j = i;
        while (j > 0 && std::strcmp(qstr_str(names[j - 1]), qstr_str(q)) > 0) {
            names[j] = names[j - 1];
            j--;
        }
        names[j] = q;
    }
}

static void print_modules() {
    const xo_map_t *fixed = xo_module_builtin_table(false), *extensible = xo_module_builtin_table(true);
    // Sized for exactly what the two collect calls append; the release below must pass the same
    // count.
    qstr *names = m_new(qstr, fixed->used + extensible->used);
    size_t n = 0;
    collect_names(fixed, names, &n);
    collect_names(extensible, names, &n);
    sort_names(names, n);
    xo_builtin_help_print_columns(out(), names, n);
    m_del(qstr, names, fixed->used + extensible->used);
    xo_cprintf(out(), XO_ERROR_TEXT("Plus any modules on the filesystem\r\n"));
}

// Each entry of [dict] as "  key -- value".
static void print_entries(const xo_obj_dict_t *dict) {
    const xo_map_t *map = &dict->map;
    for (size_t i = 0; i < map->alloc; i++) {
        if (!xo_map_slot_is_filled(map, i)) {
            continue;
        }
        xo_print_str(out(), "  ");
        xo_obj_print_helper(out(), map->table[i].key, PRINT_STR);
        xo_print_str(out(), " -- ");
        xo_obj_print_helper(out(), map->table[i].value, PRINT_STR);
        xo_print_str(out(), "\n");
    }
}

// The dictionary help() lists for [obj]: a module's globals, a type's own methods, else
// its type's.
static const xo_obj_dict_t *dict_of(xo_obj_t obj) {
    const xo_obj_type_t *type = xo_obj_get_type(obj);
    if (type == &xo_type_module) {
        return ((const xo_obj_module_t *)obj)->globals;
    }
    if (type == &xo_type_type) {
        type = (const xo_obj_type_t *)obj;
    }
    // Null when the type has no such slot, in which case the caller prints no entries.
    return xo_type_get_slot_or_null(type, locals_dict);
}

static void print_object(xo_obj_t obj) {
    xo_print_str(out(), "object ");
    xo_obj_print_helper(out(), obj, PRINT_STR);
    // Names the type of the object itself, even when the object is a type and the entries below
    // are its own.
    xo_cprintf(out(), XO_ERROR_TEXT(" is of type %q\r\n"), (qstr)xo_obj_get_type(obj)->name);
    const xo_obj_dict_t *dict = dict_of(obj);
    if (dict != nullptr) {
        print_entries(dict);
    }
}

static xo_obj_t builtin_help(size_t n_args, const xo_obj_t *args) {
    if (n_args == 0) {
        print_welcome();
    } else if (args[0] == XO_OBJ_NEW_QSTR(XO_QSTR_modules)) {
        print_modules();
    } else {
        print_object(args[0]);
    }
    return xo_const_none;
}
// The limit of one argument is set here; the function reads args[0] only after ruling out zero.
XO_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(xo_builtin_help_obj, 0, 1, builtin_help);
