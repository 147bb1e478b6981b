// Cell objects.
#include "py/objcell.h"

// The cell type fills no slots; creation stores the object unchanged, null included.
XO_DEFINE_CONST_OBJ_TYPE(xo_type_cell, XO_QSTR_cell, 0);

xo_obj_t xo_obj_new_cell(xo_obj_t obj) {
    xo_obj_cell_t *c = xo_obj_malloc(xo_obj_cell_t, &xo_type_cell);
    c->obj = obj;
    return c;
}
