// Generator and coroutine instances.
#include "py/objgenerator.h"

#include "py/bc0.h"
#include "py/bc_plain.h"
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
    const xo_obj_type_t *type = fun->base.type == &xo_type_coro_wrap ? &xo_type_coro_instance : &xo_type_gen_instance;
    xo_bc_plain_sig_t sig;
    // The cells of a closure come first among the positional values, and bind as they do.
    if (n_kw == 0 && xo_bc_decode_plain_sig(fun->bytecode, &sig) && xo_bc_plain_fits(&sig, n_args)) {
        size_t size = sizeof(xo_obj_gen_instance_t) + sig.n_state * sizeof(xo_obj_t) +
                      sig.n_exc_stack * sizeof(xo_exc_stack_t);
        xo_obj_gen_instance_t *g = (xo_obj_gen_instance_t *)xo_obj_malloc_helper(size, type);
        g->pend_exc = xo_const_none;
        xo_bc_bind_plain(&g->code_state, fun, &sig, n_args, args);
        return g;
    }
    size_t n_state, n_exc_stack;
    xo_bc_frame_sizes(fun->bytecode, &n_state, &n_exc_stack);
    size_t size = sizeof(xo_obj_gen_instance_t) + n_state * sizeof(xo_obj_t) + n_exc_stack * sizeof(xo_exc_stack_t);
    xo_obj_gen_instance_t *g = (xo_obj_gen_instance_t *)xo_obj_malloc_helper(size, type);
    g->pend_exc = xo_const_none;
    g->code_state.fun_bc = fun;
    g->code_state.n_state = (uint16_t)n_state;
    xo_setup_code_state_closed(&g->code_state, n_closed, n_args, n_kw, args);
    return g;
}

// ---- Resuming -----------------------------------------------------------------------------

static inline bool is_gen_instance(xo_obj_t o) {
    if (!xo_obj_is_obj(o) || o == XO_OBJ_NULL) {
        return false;
    }
    const xo_obj_type_t *t = ((xo_obj_base_t *)o)->type;
    return t == &xo_type_gen_instance || t == &xo_type_coro_instance;
}

// Whether the idle frame [cs], which has started, stands at a yield from over a generator
// that can be resumed without any check failing: idle, nothing pending, started (or
// finished), with room on the machine stack for one more level. Such a resume is exactly
// what the yield from would do first, so it can be done without entering the frame.
static inline bool can_delegate(const xo_code_state_t *cs) {
    if (*cs->ip != XO_BC_YIELD_FROM || !is_gen_instance(cs->sp[-1])) {
        return false;
    }
    const xo_obj_gen_instance_t *sub = (const xo_obj_gen_instance_t *)cs->sp[-1];
    if (sub->pend_exc != xo_const_none || sub->code_state.sp == sub->code_state.state - 1) {
        return false;
    }
    // Keep well inside the depth limit: near it the full path raises the RecursionError in
    // the delegating frame, where the yield from would.
    const char *top = XO_STATE_THREAD(stack_top);
    return top == nullptr ||
           (size_t)(top - (const char *)__builtin_frame_address(0)) + 1024 < XO_STATE_THREAD(stack_limit);
}

// Runs the frame of [g], whose resume has been checked and whose sent value (if any) is in
// place, with [throw_value] (or null) injected; [raise_here] raises it at the frame's
// yield from instead of passing it to the sub-iterator. Never raises.
static xo_vm_return_kind_t run_frame(xo_obj_gen_instance_t *g, xo_obj_t throw_value, bool raise_here,
                                     xo_obj_t *ret_val) {
    xo_code_state_t *cs = &g->code_state;
    g->pend_exc = XO_OBJ_NULL;
    cs->old_globals = XO_STATE_THREAD(dict_globals);
    XO_STATE_THREAD(dict_globals) = xo_module_context_globals(cs->fun_bc->context);
    xo_vm_return_kind_t kind =
        raise_here ? xo_execute_bytecode_raise(cs, throw_value) : xo_execute_bytecode(cs, throw_value);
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

static xo_vm_return_kind_t resume_checked(xo_obj_gen_instance_t *g, xo_obj_t send_value, xo_obj_t *ret_val);

// Resumes [g], stopped at a yield from over a generator (can_delegate), with [send_value]:
// the sub-generator runs directly, and only when it ends does [g]'s own frame go on, with
// its return value or at its exception, as after the yield from's own resume. While the
// sub-generator runs, [g] counts as running, as it would inside its yield from.
static xo_vm_return_kind_t resume_delegating(xo_obj_gen_instance_t *g, xo_obj_t send_value, xo_obj_t *ret_val) {
    xo_code_state_t *cs = &g->code_state;
    g->pend_exc = XO_OBJ_NULL;
    xo_obj_t sub_ret;
    xo_vm_return_kind_t kind = resume_checked((xo_obj_gen_instance_t *)cs->sp[-1], send_value, &sub_ret);
    if (kind == XO_VM_RETURN_YIELD) {
        g->pend_exc = xo_const_none;
        *ret_val = sub_ret;
        return XO_VM_RETURN_YIELD;
    }
    cs->sp -= 1;  // drop the sent-value slot: the sub-iterator is on top
    if (kind == XO_VM_RETURN_NORMAL) {
        *cs->sp = sub_ret;  // the value of the yield from
        cs->ip += 1;
        return run_frame(g, XO_OBJ_NULL, false, ret_val);
    }
    return run_frame(g, sub_ret, true, ret_val);
}

// Resumes [g], not finished, with [send_value] and nothing thrown, once the checks that
// raise have passed (idle, nothing pending, no value sent to a fresh generator). Never
// raises. Inlined into each entry so that a plain next() makes one call less.
__attribute__((always_inline)) static inline xo_vm_return_kind_t resume_unfinished(xo_obj_gen_instance_t *g,
                                                                                   xo_obj_t send_value,
                                                                                   xo_obj_t *ret_val) {
    xo_code_state_t *cs = &g->code_state;
    if (cs->sp != cs->state - 1) {
        if (can_delegate(cs)) {
            return resume_delegating(g, send_value, ret_val);
        }
        *cs->sp = send_value;
    }
    return run_frame(g, XO_OBJ_NULL, false, ret_val);
}

// As resume_unfinished, for a generator that may have finished. Never raises.
static xo_vm_return_kind_t resume_checked(xo_obj_gen_instance_t *g, xo_obj_t send_value, xo_obj_t *ret_val) {
    if (g->code_state.ip == nullptr) {
        *ret_val = xo_const_none;
        return XO_VM_RETURN_NORMAL;
    }
    return resume_unfinished(g, send_value, ret_val);
}

// The body of xo_obj_gen_resume, inlined into the generator's own methods, where the
// constant arguments drop the tests that cannot succeed.
__attribute__((always_inline)) static inline xo_vm_return_kind_t gen_resume(xo_obj_t self_in, xo_obj_t send_value,
                                                                            xo_obj_t throw_value, xo_obj_t *ret_val) {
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
    if (send_value == XO_OBJ_NULL) {
        send_value = xo_const_none;
    }
    if (throw_value == XO_OBJ_NULL) {
        if (cs->sp == cs->state - 1 && send_value != xo_const_none) {
            xo_raise_TypeError(XO_ERROR_TEXT("can't send non-None value to a just-started generator"));
        }
        return resume_unfinished(g, send_value, ret_val);
    }
    if (cs->sp != cs->state - 1) {
        *cs->sp = send_value;
    }
    return run_frame(g, throw_value, false, ret_val);
}

xo_vm_return_kind_t xo_obj_gen_resume(xo_obj_t self_in, xo_obj_t send_value, xo_obj_t throw_value, xo_obj_t *ret_val) {
    return gen_resume(self_in, send_value, throw_value, ret_val);
}

// One resume with the generator protocol: the yielded value, an end marker or
// StopIteration at the end, the exception raised.
__attribute__((always_inline)) static inline xo_obj_t gen_resume_and_raise(xo_obj_t self_in, xo_obj_t send_value,
                                                                           xo_obj_t throw_value,
                                                                           bool raise_stop_iteration) {
    xo_obj_t ret;
    switch (gen_resume(self_in, send_value, throw_value, &ret)) {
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
