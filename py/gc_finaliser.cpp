// Finalisers: running the __del__ method of an unreachable object during a collection.
#include "py/gc.h"

#include "py/nlr.h"
#include "py/print.h"
#include "py/runtime.h"

// The collector calls this with the heap locked, so __del__ cannot allocate (it gets a
// MemoryError) and must not let any exception escape into the collector: the lookup and
// the call both run under a local handler, and what they raise is printed.
void gc_run_finaliser(void *obj) {
    xo_obj_t self = (xo_obj_t)obj;
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        xo_obj_t dest[2];
        xo_load_method_maybe(self, XO_QSTR___del__, dest);
        if (dest[0] != XO_OBJ_NULL) {
            // dest holds the method and its self (or a null self for a plain value),
            // exactly the form a method call takes.
            xo_call_method_n_kw(0, 0, dest);
        }
        nlr_pop();
        return;
    }
    xo_obj_print_exception(&xo_plat_print, (xo_obj_t)nlr.ret_val);
}
