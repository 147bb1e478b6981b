// Source to running code: compiling parse trees into module functions, and running source
// in given namespaces with the caller's namespaces restored afterwards.
#include "py/runtime_exec.h"

#include "py/compile.h"
#include "py/emitglue.h"
#include "py/nlr.h"
#include "py/objexcept.h"
#include "py/objfun.h"
#include "py/objmodule.h"
#include "py/runtime.h"
#include "py/showbc.h"
#include "py/state.h"

// A module record for code compiled outside any imported module: exec() and eval() with a
// dictionary of their own, the REPL, the main program.
static xo_obj_t module_over(xo_obj_dict_t *globals) {
    // The record gets just its type and the dictionary it wraps. The dictionary is referenced, not
    // copied, so names bound through the module appear in the caller's dictionary.
    xo_obj_module_t *m = m_new_obj(xo_obj_module_t);
    m->base.type = &xo_type_module;
    m->globals = globals;
    return (xo_obj_t)m;
}

static xo_obj_t compile_tree(xo_parse_tree_t *tree, qstr source_file, bool is_repl, xo_obj_dict_t *globals,
                             const xo_print_t *dis) {
    xo_compiled_module_t cm;
    // cm.error must be tested before cm.rc or cm.constants is used. On failure the error fields
    // supply the message and the one traceback entry, and nlr_jump leaves without returning.
    xo_compile_to_raw_code(tree, source_file, is_repl, &cm);
    if (cm.error != nullptr) {
        xo_obj_t exc = xo_obj_new_exception_msg(&xo_type_SyntaxError, cm.error);
        xo_obj_exception_add_traceback(exc, source_file, cm.error_line, cm.error_block);
        nlr_jump(exc);
    }
    if (dis != nullptr) {
        xo_bytecode_print(dis, cm.rc, &cm.constants);
    }
    // The context is allocated on the heap because the returned function keeps using it, while cm
    // disappears with this stack frame. It pairs the constants with the module whose globals the
    // code sees.
    xo_module_context_t *ctx = m_new_obj(xo_module_context_t);
    ctx->module = module_over(globals);
    ctx->constants = cm.constants;
    return xo_make_function_from_proto_fun(cm.rc, ctx, nullptr);
}

xo_obj_t xo_compile(xo_parse_tree_t parse_tree, qstr source_file, bool is_repl) {
    return compile_tree(&parse_tree, source_file, is_repl, XO_STATE_THREAD(dict_globals), nullptr);
}

xo_obj_t xo_compile_lexer(xo_lexer_t *lex, xo_parse_input_kind_t kind, xo_obj_dict_t *globals,
                          const xo_print_t *dis) {
    // Read the name before parsing: xo_parse consumes the lexer, so lex must not be touched
    // afterwards.
    qstr source_name = lex->source_name;
    xo_parse_tree_t tree = xo_parse(lex, kind);
    return compile_tree(&tree, source_name, kind == XO_PARSE_SINGLE_INPUT, globals, dis);
}

xo_obj_t xo_parse_compile_execute(xo_lexer_t *lex, xo_parse_input_kind_t kind, xo_obj_dict_t *globals,
                                  xo_obj_dict_t *locals) {
    xo_globals_locals_jump_callback_t saved;
    saved.globals = XO_STATE_THREAD(dict_globals);
    saved.locals = XO_STATE_THREAD(dict_locals);
    // The callback record lives in this stack frame, so it must be unlinked before the function
    // returns. Registering it before either namespace changes means that an exception from
    // parsing, compiling or running still restores both.
    nlr_push_jump_callback(&saved.node, xo_globals_locals_set_from_nlr_jump_callback);
    xo_obj_t result;
    if (globals == nullptr) {
        result = xo_compile_lexer(lex, kind, saved.globals, nullptr);
    } else {
        XO_STATE_THREAD(dict_globals) = globals;
        XO_STATE_THREAD(dict_locals) = locals;
        xo_obj_t fun = xo_compile_lexer(lex, kind, globals, nullptr);
        result = xo_call_function_n_kw(fun, 0, 0, nullptr);
    }
    // Passing true runs the callback as well as unlinking it, so the normal path restores the
    // namespaces by the same code as the exception path.
    nlr_pop_jump_callback(true);
    return result;
}
