// Bytecode function objects: creation from compiled code, the direct call that runs a
// frame on the Python stack, name, attributes and printing.
#include "py/objfun.h"
#include "py/objmodule.h"

#include "py/bc_plain.h"
#include "py/nlr.h"
#include "py/objclosure.h"
#include "py/objdict.h"
#include "py/objgenerator.h"
#include "py/objtuple.h"
#include "py/pystack.h"
#include "py/runtime.h"
#include "py/stackctrl.h"
#include "py/state.h"
#include "py/vm.h"
#include "supervisor/shared/translate/translate.h"

// ---- Frame sizes --------------------------------------------------------------------------

void xo_bc_frame_sizes(const byte *bytecode, size_t *n_state, size_t *n_exc_stack) {
    xo_bc_signature_t sig;
    // Decoding advances only this function's own copy of the pointer; the caller's still points at
    // the signature.
    xo_bc_decode_signature(&bytecode, &sig);
    if (sig.n_state > 0xFFFF) {
        // The frame counts its slots in 16 bits; a larger state would be truncated.
        xo_raise_RuntimeError(XO_ERROR_TEXT("function needs too many state slots"));
    }
    *n_state = sig.n_state;
    *n_exc_stack = sig.n_exc_stack;
}

// ---- Creation -----------------------------------------------------------------------------

xo_obj_t xo_obj_new_fun_bc(const xo_obj_t *def_args, const byte *bytecode, const xo_module_context_t *context,
                           xo_raw_code_t *const *child_table) {
    size_t n_def = 0, n_extra = 0;
    xo_obj_t *defs = nullptr;
    xo_obj_t kw_defs = XO_OBJ_NULL;
    if (def_args != nullptr) {
        // def_args is a pair: a tuple of positional defaults, then the keyword defaults. Either
        // may be XO_OBJ_NULL, and a null def_args means neither exists.
        if (def_args[0] != XO_OBJ_NULL) {
            xo_obj_tuple_get(def_args[0], &n_def, &defs);
            n_extra = n_def;
        }
        kw_defs = def_args[1];
        if (kw_defs != XO_OBJ_NULL) {
            n_extra += 1;
        }
    }
    // The defaults are stored inline at the end of the object, so its size must be known here. Two
    // positional defaults plus keyword defaults need three slots.
    xo_obj_fun_bc_t *f = xo_obj_malloc_var(xo_obj_fun_bc_t, xo_obj_t, n_extra, &xo_type_fun_bc);
    // Context, child table and bytecode are kept as pointers, not copied, so they must outlive the
    // function.
    f->context = context;
    f->child_table = child_table;
    f->bytecode = bytecode;
    for (size_t i = 0; i < n_def; ++i) {
        f->extra_args[i] = defs[i];
    }
    if (kw_defs != XO_OBJ_NULL) {
        // The keyword defaults come right after the positional ones, at index 2 when there are two
        // of those.
        f->extra_args[n_def] = kw_defs;
    }
    return f;
}

xo_obj_t xo_make_function_from_proto_fun(const xo_raw_code_t *rc, const xo_module_context_t *context,
                                         const xo_obj_t *def_args) {
    // Rejects code whose frame the interpreter could not describe, before anything runs. A
    // signature of one or two bytes holds at most 64 state slots: nothing to check.
    if ((rc->fun_data[0] & 0x80) != 0 && (rc->fun_data[1] & 0x80) != 0) {
        // The sizes are not used; the call is made for the RuntimeError it raises when the state
        // is too large.
        size_t n_state, n_exc_stack;
        xo_bc_frame_sizes(rc->fun_data, &n_state, &n_exc_stack);
    }
    xo_obj_fun_bc_t *f = (xo_obj_fun_bc_t *)xo_obj_new_fun_bc(def_args, rc->fun_data, context, rc->children);
    // The three kinds share one record, so changing the type is enough to change what a call does.
    // Async is tested first and wins if both flags are set.
    if (rc->is_async) {
        f->base.type = &xo_type_coro_wrap;
    } else if (rc->is_generator) {
        f->base.type = &xo_type_gen_wrap;
    }
    return f;
}

xo_obj_t xo_make_closure_from_proto_fun(const xo_raw_code_t *rc, const xo_module_context_t *context, size_t n,
                                        const xo_obj_t *args) {
    const xo_obj_t *def_args = nullptr;
    // n packs two things: the low eight bits count the closed-over values, and bit 0x100 says that
    // the pair of defaults comes before them. With n = 0x103, args[0] and args[1] are the defaults
    // and args[2] to args[4] the three values.
    if (n & 0x100) {
        def_args = args;
        args += 2;
    }
    xo_obj_t fun = xo_make_function_from_proto_fun(rc, context, def_args);
    return xo_obj_new_closure(fun, n & 0xFF, args);
}

// ---- Queries ------------------------------------------------------------------------------

qstr xo_obj_fun_get_name(xo_const_obj_t fun) {
    const xo_obj_fun_bc_t *f = (const xo_obj_fun_bc_t *)fun;
    // The name index follows the signature and the size fields, so both must be decoded, in this
    // order, to bring p to it. The decoded sizes themselves are not needed.
    const byte *p = f->bytecode;
    xo_bc_signature_t sig;
    xo_bc_decode_signature(&p, &sig);
    uint32_t n_info, n_cell;
    xo_bc_decode_size(&p, &n_info, &n_cell);
    return f->context->constants.qstr_table[xo_decode_uint_value(p)];
}

// ---- Call ---------------------------------------------------------------------------------

xo_obj_t xo_fun_bc_call_closed(xo_obj_t self_in, size_t n_closed, size_t n_args, size_t n_kw,
                               const xo_obj_t *args) {
    // Checked before a frame is taken from the Python stack, so a failure here leaves no frame
    // behind.
    xo_cstack_check();
    xo_obj_fun_bc_t *fun = (xo_obj_fun_bc_t *)self_in;
    xo_code_state_t *cs;
    xo_bc_plain_sig_t sig;
    // Calls without keywords whose signature is plain and fits n_args bind their arguments
    // directly. The order of the tests matters: sig is read only once its decoding has succeeded.
    if (n_kw == 0 && xo_bc_decode_plain_sig(fun->bytecode, &sig) && xo_bc_plain_fits(&sig, n_args)) {
        cs = (xo_code_state_t *)xo_pystack_alloc(xo_code_state_size(sig.n_state, sig.n_exc_stack));
        xo_bc_bind_plain(cs, fun, &sig, n_args, args);
    } else {
        size_t n_state, n_exc_stack;
        xo_bc_frame_sizes(fun->bytecode, &n_state, &n_exc_stack);
        cs = (xo_code_state_t *)xo_pystack_alloc(xo_code_state_size(n_state, n_exc_stack));
        // The function and the slot count are stored before the setup call, which gets no other
        // reference to either. The cast to 16 bits loses nothing, because xo_bc_frame_sizes has
        // already raised for anything above 0xFFFF.
        cs->fun_bc = fun;
        cs->n_state = (uint16_t)n_state;
        xo_setup_code_state_closed(cs, n_closed, n_args, n_kw, args);
    }
    // Both paths arrive here with a frame of the right size and its arguments bound.
    return xo_bc_run_call_frame(cs);
}

static xo_obj_t fun_bc_call(xo_obj_t self_in, size_t n_args, size_t n_kw, const xo_obj_t *args) {
    // A bare function has no closed-over values, hence the zero.
    return xo_fun_bc_call_closed(self_in, 0, n_args, n_kw, args);
}

static xo_obj_t gen_wrap_call(xo_obj_t self_in, size_t n_args, size_t n_kw, const xo_obj_t *args) {
    // Serves generator and coroutine functions alike, and does not go through the frame setup of
    // xo_fun_bc_call_closed.
    return xo_gen_wrap_call_closed(self_in, 0, n_args, n_kw, args);
}

// ---- Attributes and printing --------------------------------------------------------------

void xo_obj_fun_bc_attr(xo_obj_t self_in, qstr attr, xo_obj_t *dest) {
    // A non-null dest[0] means the request is not a load; returning with dest unchanged leaves it
    // unhandled, as happens for unknown names.
    if (dest[0] != XO_OBJ_NULL) {
        return;  // loads only
    }
    if (attr == XO_QSTR___name__) {
        dest[0] = XO_OBJ_NEW_QSTR(xo_obj_fun_get_name(self_in));
    } else if (attr == XO_QSTR___globals__) {
        dest[0] = xo_module_context_globals(((xo_obj_fun_bc_t *)self_in)->context);
    }
}

static void fun_bc_print(const xo_print_t *print, xo_obj_t o, xo_print_kind_t kind) {
    (void)kind;
    xo_printf(print, "<function %q at %p>", xo_obj_fun_get_name(o), o);
}

XO_DEFINE_CONST_OBJ_TYPE(xo_type_fun_bc, XO_QSTR_function, XO_TYPE_FLAG_METHOD_BINDS, print, fun_bc_print, call,
                         fun_bc_call, attr, xo_obj_fun_bc_attr);
// Generator and coroutine functions use the same record as plain ones, so xo_obj_fun_bc_attr reads
// their name and globals unchanged; only the call slot takes another route.
XO_DEFINE_CONST_OBJ_TYPE(xo_type_gen_wrap, XO_QSTR_generator, XO_TYPE_FLAG_METHOD_BINDS, call, gen_wrap_call, attr,
                         xo_obj_fun_bc_attr);
XO_DEFINE_CONST_OBJ_TYPE(xo_type_coro_wrap, XO_QSTR_coroutine, XO_TYPE_FLAG_METHOD_BINDS, call, gen_wrap_call, attr,
                         xo_obj_fun_bc_attr);
