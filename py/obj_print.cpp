// Printing any handle through its type's print slot, with the checks every print makes first.
#include <atomic>

#include "py/obj.h"
#include "py/objexcept.h"
#include "py/runtime.h"
#include "py/stackctrl.h"
#include "py/state.h"
#include "supervisor/shared/background_callback.h"
#include "supervisor/shared/translate/translate.h"

void xo_obj_print_helper(const xo_print_t *print, xo_obj_t o, xo_print_kind_t kind) {
    // A structure that contains itself would recurse without end.
    xo_cstack_check();
    background_callback_run_all();
    if (XO_STATE_THREAD(xo_pending_exception).load(std::memory_order_relaxed) != XO_OBJ_NULL) {
        // A keyboard interrupt is on its way: stop producing output.
        return;
    }
    if (o == XO_OBJ_NULL) {
        xo_print_str(print, "(nil)");
        return;
    }
    const xo_obj_type_t *type = xo_obj_get_type(o);
    if (kind == PRINT_JSON && !(type->flags & XO_TYPE_FLAG_JSON)) {
        xo_raise_TypeError_varg(XO_ERROR_TEXT("can't convert %q to %q"), (qstr)type->name,
                                (qstr)XO_QSTR_json);
    }
    if (xo_type_has_slot(type, print)) {
        xo_type_get_slot(type, print)(print, o, kind);
    } else {
        xo_printf(print, "<%q>", (qstr)type->name);
    }
}
