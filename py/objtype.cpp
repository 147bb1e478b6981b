// The type of type records: "type" prints a type as <class 'name'>. Classes made by the
// program and the call that makes instances come with the class machinery.
#include "py/obj.h"

static void type_print(const xo_print_t *print, xo_obj_t o, xo_print_kind_t kind) {
    (void)kind;
    xo_printf(print, "<class '%q'>", (qstr)((const xo_obj_type_t *)o)->name);
}

XO_DEFINE_CONST_OBJ_TYPE(xo_type_type, XO_QSTR_type, 0,
                         print, type_print);
