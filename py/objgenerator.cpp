// Generator and coroutine instances.
#include "py/objgenerator.h"

#include "py/nlr.h"
#include "py/objdict.h"
#include "py/objexcept.h"
#include "py/objfun.h"
#include "py/runtime.h"
#include "py/stackctrl.h"
#include "py/objfun_native.h"
#include "py/state.h"
#include "supervisor/shared/translate/translate.h"

xo_obj_t xo_gen_wrap_call_closed(xo_obj_t self_in, size_t n_closed, size_t n_args, size_t n_kw,
                                 const xo_obj_t *args) {
    xo_obj_fun_bc_t *fun = (xo_obj_fun_bc_t *)self_in;
    size_t n_state, n_exc_stack;
    xo_bc_frame_sizes(fun->bytecode, &n_state, &n_exc_stack);
    const xo_obj_type_t *type = fun->base.type == &xo_type_coro_wrap ? &xo_type_coro_instance : &xo_type_gen_instance;
    size_t size = sizeof(xo_obj_gen_instance_t) + n_state * sizeof(xo_obj_t) + n_exc_stack * sizeof(xo_exc_stack_t);
    xo_obj_gen_instance_t *g = (xo_obj_gen_instance_t *)xo_obj_malloc_helper(size, type);
    g->pend_exc = xo_const_none;
    g->code_state.fun_bc = fun;
    g->code_state.n_state = (uint16_t)n_state;
    xo_setup_code_state_closed(&g->code_state, n_closed, n_args, n_kw, args);
    return g;
}

xo_vm_return_kind_t xo_obj_gen_resume(xo_obj_t self_in, xo_obj_t send_value, xo_obj_t throw_value, xo_obj_t *ret_val) {
    xo_cstack_check();
    xo_obj_gen_instance_t *g = (xo_obj_gen_instance_t *)self_in;
    xo_code_state_t *cs = &g->code_state;
    if (cs->ip == nullptr) {
        *ret_val = xo_const_none;
        return XO_VM_RETURN_NORMAL;
    }
    if (g->pend_exc == XO_OBJ_NULL) {
        xo_raise_ValueError(XO_ERROR_TEXT("generator already executing"));
    }
    if (g->pend_exc != xo_const_none) {
        throw_value = g->pend_exc;
    }
    if (cs->sp == cs->state - 1) {
        if (send_value != xo_const_none && throw_value == XO_OBJ_NULL) {
            xo_raise_TypeError(XO_ERROR_TEXT("can't send non-None value to a just-started generator"));
        }
    } else {
        *cs->sp = send_value != XO_OBJ_NULL ? send_value : xo_const_none;
    }
    g->pend_exc = XO_OBJ_NULL;
    cs->old_globals = XO_STATE_THREAD(dict_globals);
    XO_STATE_THREAD(dict_globals) = xo_module_context_globals(cs->fun_bc->context);
    xo_vm_return_kind_t kind = xo_execute_bytecode(cs, throw_value);
    XO_STATE_THREAD(dict_globals) = cs->old_globals;
    g->pend_exc = xo_const_none;
    switch (kind) {
        case XO_VM_RETURN_YIELD:
            *ret_val = *cs->sp;
            *cs->sp = xo_const_none;
            break;
        case XO_VM_RETURN_NORMAL:
            cs->ip = nullptr;
            *ret_val = *cs->sp;
            break;
        default:
            cs->ip = nullptr;
            *ret_val = cs->state[0];
            if (xo_obj_exception_match(*ret_val, &xo_type_StopIteration)) {
                *ret_val = xo_obj_new_exception_msg(&xo_type_RuntimeError,
                                                    XO_ERROR_TEXT("generator raised StopIteration"));
            }
            break;
    }
    return kind;
}

// One resume with the generator protocol: the yielded value, an end marker or
// StopIteration at the end, the exception raised.
static xo_obj_t gen_resume_and_raise(xo_obj_t self_in, xo_obj_t send_value, xo_obj_t throw_value,
                                     bool raise_stop_iteration) {
    xo_obj_t ret;
    switch (xo_obj_gen_resume(self_in, send_value, throw_value, &ret)) {
        case XO_VM_RETURN_YIELD:
            return ret;
        case XO_VM_RETURN_NORMAL:
            if (ret == xo_const_none) {
                ret = XO_OBJ_NULL;
            }
            if (raise_stop_iteration) {
                xo_raise_StopIteration(ret);
            }
            XO_STATE_THREAD(stop_iteration_arg) = ret;
            return XO_OBJ_STOP_ITERATION;
        default:
            nlr_jump(ret);
    }
}

static xo_obj_t gen_instance_iternext(xo_obj_t self_in) {
    return gen_resume_and_raise(self_in, xo_const_none, XO_OBJ_NULL, false);
}

static xo_obj_t gen_instance_send(xo_obj_t self_in, xo_obj_t value) {
    return gen_resume_and_raise(self_in, value, XO_OBJ_NULL, true);
}
static XO_DEFINE_CONST_FUN_OBJ_2(gen_instance_send_obj, gen_instance_send);

static xo_obj_t gen_instance_throw(size_t n_args, const xo_obj_t *args) {
    xo_obj_t exc = n_args >= 3 && args[2] != xo_const_none ? args[2] : args[1];
    return gen_resume_and_raise(args[0], xo_const_none, exc, true);
}
static XO_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(gen_instance_throw_obj, 2, 4, gen_instance_throw);

static xo_obj_t gen_instance_close(xo_obj_t self_in) {
    xo_obj_t exit = xo_obj_new_exception(&xo_type_GeneratorExit);
    xo_obj_t ret;
    switch (xo_obj_gen_resume(self_in, xo_const_none, exit, &ret)) {
        case XO_VM_RETURN_YIELD:
            xo_raise_RuntimeError(XO_ERROR_TEXT("generator ignored GeneratorExit"));
        case XO_VM_RETURN_EXCEPTION:
            if (xo_obj_exception_match(ret, &xo_type_GeneratorExit)) {
                return xo_const_none;
            }
            nlr_jump(ret);
        default:
            return xo_const_none;
    }
}
static XO_DEFINE_CONST_FUN_OBJ_1(gen_instance_close_obj, gen_instance_close);

static xo_obj_t gen_instance_pend_throw(xo_obj_t self_in, xo_obj_t exc) {
    xo_obj_gen_instance_t *g = (xo_obj_gen_instance_t *)self_in;
    if (g->pend_exc == XO_OBJ_NULL) {
        xo_raise_ValueError(XO_ERROR_TEXT("generator already executing"));
    }
    xo_obj_t prev = g->pend_exc;
    g->pend_exc = exc;
    return prev;
}
static XO_DEFINE_CONST_FUN_OBJ_2(gen_instance_pend_throw_obj, gen_instance_pend_throw);

static xo_obj_t coro_await(xo_obj_t self_in) { return self_in; }
static XO_DEFINE_CONST_FUN_OBJ_1(coro_await_obj, coro_await);

static void gen_instance_print(const xo_print_t *print, xo_obj_t o, xo_print_kind_t kind) {
    (void)kind;
    xo_obj_gen_instance_t *g = (xo_obj_gen_instance_t *)o;
    const char *fmt = g->base.type == &xo_type_coro_instance ? "<coroutine object '%q' at %p>"
                                                             : "<generator object '%q' at %p>";
    xo_printf(print, fmt, xo_obj_fun_get_name(g->code_state.fun_bc), o);
}

#define GEN_METHODS                                                            \
    {XO_ROM_QSTR(XO_QSTR_close), XO_ROM_PTR(&gen_instance_close_obj)},         \
    {XO_ROM_QSTR(XO_QSTR_send), XO_ROM_PTR(&gen_instance_send_obj)},           \
    {XO_ROM_QSTR(XO_QSTR_throw), XO_ROM_PTR(&gen_instance_throw_obj)},         \
    {XO_ROM_QSTR(XO_QSTR_pend_throw), XO_ROM_PTR(&gen_instance_pend_throw_obj)}

static const xo_rom_map_elem_t gen_locals_table[] = {GEN_METHODS};
static XO_DEFINE_CONST_DICT(gen_locals_dict, gen_locals_table);
static const xo_rom_map_elem_t coro_locals_table[] = {
    GEN_METHODS, {XO_ROM_QSTR(XO_QSTR___await__), XO_ROM_PTR(&coro_await_obj)}};
static XO_DEFINE_CONST_DICT(coro_locals_dict, coro_locals_table);

XO_DEFINE_CONST_OBJ_TYPE(xo_type_gen_instance, XO_QSTR_generator, XO_TYPE_FLAG_ITER_NEXT, print, gen_instance_print,
                         iternext, gen_instance_iternext, locals_dict, &gen_locals_dict);
XO_DEFINE_CONST_OBJ_TYPE(xo_type_coro_instance, XO_QSTR_coroutine, XO_TYPE_FLAG_ITER_NEXT, print,
                         gen_instance_print, iternext, gen_instance_iternext, locals_dict, &coro_locals_dict);
