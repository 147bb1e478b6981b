// Source compiled at run time: code objects and the builtins eval, exec and compile.
#include "py/builtinevex.h"

#include <cstring>

#include "py/nlr.h"
#include "py/objdict.h"
#include "py/objexcept.h"
#include "py/objfun.h"
#include "py/objfun_native.h"
#include "py/objmodule.h"
#include "py/objstr.h"
#include "py/runtime.h"
#include "py/runtime_exec.h"
#include "supervisor/shared/translate/translate.h"

XO_DEFINE_CONST_OBJ_TYPE(xo_type_code, XO_QSTR_code, 0);

// ---- compile ------------------------------------------------------------------------------------

// The text of the str [o]; anything else raises the implicit-conversion TypeError.
static const char *str_text(xo_obj_t o, size_t *len) {
    if (!xo_obj_is_str(o)) {
        xo_raise_TypeError_varg(XO_ERROR_TEXT("can't convert '%q' object to %q implicitly"),
                                (qstr)xo_obj_get_type(o)->name, (qstr)XO_QSTR_str);
    }
    return (const char *)xo_obj_str_get_data_no_check(o, len);
}

static bool text_is(const char *text, size_t len, const char *word) {
    return len == std::strlen(word) && std::memcmp(text, word, len) == 0;
}

// The input kind that compile()'s [mode] names.
static xo_parse_input_kind_t compile_kind(xo_obj_t mode) {
    size_t len;
    const char *text = str_text(mode, &len);
    if (text_is(text, len, "exec")) {
        return XO_PARSE_FILE_INPUT;
    }
    if (text_is(text, len, "eval")) {
        return XO_PARSE_EVAL_INPUT;
    }
    if (text_is(text, len, "single")) {
        return XO_PARSE_SINGLE_INPUT;
    }
    xo_raise_ValueError(XO_ERROR_TEXT("bad compile mode"));
}

// compile(source, filename, mode[, flags[, dont_inherit[, optimize]]]): the extra
// arguments are accepted and ignored.
static xo_obj_t builtin_compile(size_t n_args, const xo_obj_t *args) {
    (void)n_args;
    size_t src_len, name_len;
    const char *src = str_text(args[0], &src_len);
    const char *name = str_text(args[1], &name_len);
    xo_parse_input_kind_t kind = compile_kind(args[2]);
    xo_lexer_t *lex = xo_lexer_new_from_str_len(qstr_from_strn(name, name_len), src, src_len, 0);
    xo_obj_code_t *code = xo_obj_malloc(xo_obj_code_t, &xo_type_code);
    code->module_fun = xo_parse_compile_execute(lex, kind, nullptr, nullptr);
    return code;
}
XO_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(xo_builtin_compile_obj, 3, 6, builtin_compile);

// ---- eval, exec ---------------------------------------------------------------------------------

// A namespace argument: null when absent or None; a dict; anything else is a TypeError.
static xo_obj_dict_t *namespace_arg(size_t n_args, const xo_obj_t *args, size_t i) {
    if (n_args <= i || args[i] == xo_const_none) {
        return nullptr;
    }
    if (!xo_obj_is_dict_or_ordereddict(args[i])) {
        xo_raise_TypeError(nullptr);
    }
    return (xo_obj_dict_t *)args[i];
}

// The module function of [code] bound to a module over [globals]: a new function over the
// same bytecode for every run, so functions made by an earlier run keep the namespace they
// were made in.
static xo_obj_t code_function_in(xo_obj_code_t *code, xo_obj_dict_t *globals) {
    const xo_obj_fun_bc_t *fun = (const xo_obj_fun_bc_t *)code->module_fun;
    xo_obj_module_t *module = m_new_obj(xo_obj_module_t);
    module->base.type = &xo_type_module;
    module->globals = globals;
    xo_module_context_t *context = m_new_obj(xo_module_context_t);
    context->module = (xo_obj_t)module;
    context->constants = fun->context->constants;
    return xo_obj_new_fun_bc(nullptr, fun->bytecode, context, fun->child_table);
}

// Runs the code object [code] with [globals] and [locals] installed.
static xo_obj_t run_code(xo_obj_code_t *code, xo_obj_dict_t *globals, xo_obj_dict_t *locals) {
    xo_obj_t fun = code_function_in(code, globals);
    xo_globals_locals_jump_callback_t saved;
    saved.globals = xo_globals_get();
    saved.locals = xo_locals_get();
    nlr_push_jump_callback(&saved.node, xo_globals_locals_set_from_nlr_jump_callback);
    xo_globals_set(globals);
    xo_locals_set(locals);
    xo_obj_t result = xo_call_function_n_kw(fun, 0, 0, nullptr);
    nlr_pop_jump_callback(true);
    return result;
}

static xo_obj_t eval_exec(size_t n_args, const xo_obj_t *args, xo_parse_input_kind_t kind) {
    xo_obj_dict_t *given_globals = namespace_arg(n_args, args, 1);
    xo_obj_dict_t *given_locals = namespace_arg(n_args, args, 2);
    xo_obj_dict_t *globals = given_globals != nullptr ? given_globals : xo_globals_get();
    xo_obj_dict_t *locals = given_locals != nullptr ? given_locals
                          : given_globals != nullptr ? given_globals : xo_locals_get();
    if (xo_obj_type_is(args[0], &xo_type_code)) {
        return run_code((xo_obj_code_t *)args[0], globals, locals);
    }
    xo_buffer_info_t buf;
    xo_get_buffer_raise(args[0], &buf, XO_BUF_READ);
    xo_lexer_t *lex = xo_lexer_new_from_str_len(XO_QSTR__lt_string_gt_, (const char *)buf.buf, buf.len, 0);
    return xo_parse_compile_execute(lex, kind, globals, locals);
}

static xo_obj_t builtin_eval(size_t n_args, const xo_obj_t *args) {
    return eval_exec(n_args, args, XO_PARSE_EVAL_INPUT);
}
XO_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(xo_builtin_eval_obj, 1, 3, builtin_eval);

static xo_obj_t builtin_exec(size_t n_args, const xo_obj_t *args) {
    eval_exec(n_args, args, XO_PARSE_FILE_INPUT);
    return xo_const_none;
}
XO_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(xo_builtin_exec_obj, 1, 3, builtin_exec);
