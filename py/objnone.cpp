// None's type and the named constants Ellipsis and NotImplemented.
#include "py/obj.h"

// Gives None and the two named constants their printed form: None prints as a fixed word, while
// Ellipsis and NotImplemented share one type whose printer reads the name stored in each record.
static void none_print(const xo_print_t *print, xo_obj_t o, xo_print_kind_t kind) {
    (void)o;
    // JSON spells this value null; the other print kinds give None.
    xo_print_str(print, kind == PRINT_JSON ? "null" : "None");
}

XO_DEFINE_CONST_OBJ_TYPE(xo_type_NoneType, XO_QSTR_NoneType, XO_TYPE_FLAG_JSON,
                         print, none_print);

static void singleton_print(const xo_print_t *print, xo_obj_t o, xo_print_kind_t kind) {
    (void)kind;
    xo_printf(print, "%q", ((const xo_obj_singleton_t *)o)->name);
}

XO_DEFINE_CONST_OBJ_TYPE(xo_type_singleton, XO_QSTR_, 0,
                         print, singleton_print);

const xo_obj_singleton_t xo_const_ellipsis_obj = {{&xo_type_singleton}, XO_QSTR_Ellipsis};
const xo_obj_singleton_t xo_const_notimplemented_obj = {{&xo_type_singleton}, XO_QSTR_NotImplemented};
