// The source runner: one function from source text to an executed module.
#include "shared/runtime/run_source.h"

#include "py/lexer.h"
#include "py/nlr.h"
#include "py/objdict.h"
#include "py/runtime.h"
#include "py/runtime_exec.h"
#include "py/state.h"

xo_obj_dict_t *xo_run_new_namespace(qstr name) {
    xo_obj_t d = xo_obj_new_dict(4);
    xo_obj_dict_store(d, XO_OBJ_NEW_QSTR(XO_QSTR___name__), XO_OBJ_NEW_QSTR(name));
    return (xo_obj_dict_t *)d;
}

// Compiles and calls the module; raises what it raises. No C++ objects live here: an
// exception leaves this frame by a jump.
static void compile_and_call(const char *src, size_t len, qstr file, xo_obj_dict_t *globals,
                             const xo_print_t *dis) {
    xo_lexer_t *lex = xo_lexer_new_from_str_len(file, src, len, 0);
    xo_obj_t fun = xo_compile_lexer(lex, XO_PARSE_FILE_INPUT, globals, dis);
    XO_STATE_THREAD(dict_globals) = globals;
    XO_STATE_THREAD(dict_locals) = globals;
    xo_call_function_n_kw(fun, 0, 0, nullptr);
}

xo_obj_t xo_run_source(const char *src, size_t len, qstr file, xo_obj_dict_t *globals, const xo_print_t *dis) {
    xo_obj_dict_t *old_globals = XO_STATE_THREAD(dict_globals);
    xo_obj_dict_t *old_locals = XO_STATE_THREAD(dict_locals);
    xo_obj_t exc = XO_OBJ_NULL;
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        compile_and_call(src, len, file, globals, dis);
        nlr_pop();
    } else {
        exc = nlr.ret_val;
    }
    XO_STATE_THREAD(dict_globals) = old_globals;
    XO_STATE_THREAD(dict_locals) = old_locals;
    return exc;
}
