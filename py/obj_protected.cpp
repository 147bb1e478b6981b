// Calling a function where an exception must not propagate (finalisers, callbacks).
#include "py/nlr.h"
#include "py/obj.h"
#include "py/objexcept.h"
#include "py/runtime.h"

xo_obj_t xo_call_function_1(xo_obj_t fun, xo_obj_t arg);

xo_obj_t xo_call_function_1_protected(xo_obj_t fun, xo_obj_t arg) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        xo_obj_t result = xo_call_function_1(fun, arg);
        nlr_pop();
        return result;
    }
    xo_obj_print_exception(&xo_plat_print, (xo_obj_t)nlr.ret_val);
    return XO_OBJ_NULL;
}
