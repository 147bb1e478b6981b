// The traceback module: the rules of print_exception and format_exception.
#include "py/modtraceback.h"

#include "py/nlr.h"
#include "py/objexcept.h"
#include "py/runtime.h"
#include "supervisor/shared/translate/translate.h"

// Puts an exception's own traceback back when printing with a given one ends, by either
// path: a normal return pops the callback and runs it, a jump runs it on the way out.
struct traceback_swap_t {
    nlr_jump_callback_node_t node;
    xo_obj_exception_t *exc;
    xo_obj_traceback_t *saved;
};

static void traceback_swap_restore(void *ctx) {
    traceback_swap_t *swap = static_cast<traceback_swap_t *>(ctx);
    swap->exc->traceback = swap->saved;
}

// The traceback record to print for the given [tb] argument; [limit_zero] when the limit
// given was 0 (not None).
static xo_obj_traceback_t *given_traceback(xo_obj_t tb, bool limit_zero) {
    if (tb == xo_const_none || limit_zero) {
        return const_cast<xo_obj_traceback_t *>(&xo_const_empty_traceback_obj);
    }
    if (!xo_obj_type_is(tb, &xo_type_traceback)) {
        xo_raise_TypeError_varg(XO_ERROR_TEXT("%q must be of type %q, not %q"), XO_QSTR_tb,
                                XO_QSTR_traceback, (qstr)xo_obj_get_type(tb)->name);
    }
    return static_cast<xo_obj_traceback_t *>(tb);
}

void xo_traceback_print_exception(const xo_print_t *print, xo_obj_t exc, xo_obj_t value,
                                  xo_obj_t tb, xo_obj_t limit, bool chain) {
    if (value != XO_OBJ_NULL) {
        exc = value;
    }
    if (!xo_obj_is_exception_instance(exc)) {
        xo_raise_TypeError(XO_ERROR_TEXT("invalid exception"));
    }
    xo_int_t max_entries = limit == xo_const_none ? 0 : xo_obj_get_int(limit);
    if (tb == XO_OBJ_NULL) {
        xo_obj_print_exception_chain(print, exc, max_entries, chain);
        return;
    }
    traceback_swap_t swap;
    swap.exc = xo_obj_exception_get_native(exc);
    swap.saved = swap.exc->traceback;
    xo_obj_traceback_t *shown = given_traceback(tb, limit != xo_const_none && max_entries == 0);
    nlr_push_jump_callback(&swap.node, traceback_swap_restore);
    swap.exc->traceback = shown;
    xo_obj_print_exception_chain(print, exc, max_entries, chain);
    nlr_pop_jump_callback(true);
}
