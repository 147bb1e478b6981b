// Plain argument binding: the quick form of binding for a frame whose arguments are all
// positional, shared by the direct call of bytecode functions and by generator creation;
// and running a bound call frame to its end.
#pragma once

#include <cstddef>
#include <cstring>

#include "py/bc.h"
#include "py/nlr.h"
#include "py/pystack.h"
#include "py/scope.h"
#include "py/state.h"
#include "py/vm.h"

// What binding by position needs from a function's prelude.
struct xo_bc_plain_sig_t {
    size_t n_state;      // state slots
    size_t n_exc_stack;  // exception-stack entries
    size_t n_pos;        // positional parameters
    size_t n_def;        // how many of the last positional parameters have defaults
    const byte *opcodes; // first instruction
};

// Decodes the prelude head of [bytecode] into [sig]. Returns false when the function's
// arguments cannot all be bound by position: it takes *args or **kwargs, has keyword-only
// parameters or keyword defaults, has closure cells, or needs more state slots than a
// frame counts (the general binding reports that). The generator and async flags do not
// matter here.
static inline bool xo_bc_decode_plain_sig(const byte *bytecode, xo_bc_plain_sig_t *sig) {
    const byte *p = bytecode;
    if (((p[0] | p[1]) & 0x80) == 0) {
        // The common prelude: a one-byte signature (no flags, keyword-only parameters or
        // defaults) and a one-byte size (bit 0: a cell).
        if ((p[1] & 1) != 0) {
            return false;
        }
        sig->n_state = ((p[0] >> 3) & 0xF) + 1;
        sig->n_exc_stack = (p[0] >> 2) & 1;
        sig->n_pos = p[0] & 3;
        sig->n_def = 0;
        sig->opcodes = p + 2 + ((p[1] >> 1) & 0x3F);
        return true;
    }
    xo_bc_signature_t s;
    if ((p[0] & 0x80) == 0) {
        s = {(uint32_t)((p[0] >> 3) & 0xF) + 1, (uint32_t)((p[0] >> 2) & 1), 0, (uint32_t)(p[0] & 3), 0, 0};
        p += 1;
    } else if ((p[1] & 0x80) == 0) {
        // Two groups: the common form of generators and of functions with defaults.
        uint32_t z0 = p[0], z1 = p[1];
        s.n_state = (((z0 >> 3) & 0xF) | (((z1 >> 4) & 3) << 4)) + 1;
        s.n_exc_stack = ((z0 >> 2) & 1) | (((z1 >> 1) & 1) << 1);
        s.scope_flags = (z1 >> 6) & 1;
        s.n_pos_args = (z0 & 3) | (((z1 >> 2) & 1) << 2);
        s.n_kwonly_args = (z1 >> 3) & 1;
        s.n_def_pos_args = z1 & 1;
        p += 2;
    } else {
        xo_bc_decode_signature(&p, &s);
    }
    uint32_t n_info, n_cell;
    if ((p[0] & 0x80) == 0) {
        n_info = (p[0] >> 1) & 0x3F;
        n_cell = p[0] & 1;
        p += 1;
    } else {
        xo_bc_decode_size(&p, &n_info, &n_cell);
    }
    if ((s.scope_flags & (XO_SCOPE_FLAG_VARARGS | XO_SCOPE_FLAG_VARKEYWORDS | XO_SCOPE_FLAG_DEFKWARGS)) != 0 ||
        s.n_kwonly_args != 0 || n_cell != 0 || s.n_state > 0xFFFF) {
        return false;
    }
    sig->n_state = s.n_state;
    sig->n_exc_stack = s.n_exc_stack;
    sig->n_pos = s.n_pos_args;
    sig->n_def = s.n_def_pos_args;
    sig->opcodes = p + n_info;  // the opcodes follow the source info (and the empty cell list)
    return true;
}

// Whether [n_args] positional values alone bind a function of signature [sig].
static inline bool xo_bc_plain_fits(const xo_bc_plain_sig_t *sig, size_t n_args) {
    return n_args <= sig->n_pos && n_args + sig->n_def >= sig->n_pos;
}

// Binds [n_args] positional values at [args] (xo_bc_plain_fits) into [cs], a frame of
// [sig] for the function [fun]: the locals, the missing trailing ones from the defaults,
// the empty stack and ip at the first instruction. Raises nothing.
static inline void xo_bc_bind_plain(xo_code_state_t *cs, xo_obj_fun_bc_t *fun, const xo_bc_plain_sig_t *sig,
                                    size_t n_args, const xo_obj_t *args) {
    cs->fun_bc = fun;
    cs->n_state = (uint16_t)sig->n_state;
    cs->ip = sig->opcodes;
    cs->sp = &cs->state[0] - 1;
    cs->exc_sp_idx = 0;
    // One pass over the slots, lowest first: the value stack and the locals after the
    // parameters start empty, then the parameters in reverse local order (local i lives in
    // state[n_state - 1 - i]); frames are small, so a loop beats a call to memset.
    xo_obj_t *slot = cs->state;
    xo_obj_t *params = &cs->state[sig->n_state - sig->n_pos];
    while (slot < params) {
        *slot++ = XO_OBJ_NULL;
        __asm__("" : "+r"(slot));  // keeps the loop from turning into a memset call
    }
    size_t first_def = sig->n_pos - sig->n_def;
    for (size_t i = sig->n_pos; i-- > n_args;) {
        *slot++ = fun->extra_args[i - first_def];
    }
    for (size_t i = n_args; i-- > 0;) {
        *slot++ = args[i];
    }
}

// Runs the bound call frame [cs] (on the Python stack) of its function to the end under the
// function's module globals, then frees it. Returns the function's result, or raises what
// it raised.
static inline xo_obj_t xo_bc_run_call_frame(xo_code_state_t *cs) {
    cs->old_globals = XO_STATE_THREAD(dict_globals);
    XO_STATE_THREAD(dict_globals) = xo_module_context_globals(cs->fun_bc->context);
    xo_vm_return_kind_t kind = xo_execute_bytecode(cs, XO_OBJ_NULL);
    XO_STATE_THREAD(dict_globals) = cs->old_globals;
    xo_obj_t result = kind == XO_VM_RETURN_NORMAL ? *cs->sp : cs->state[0];
    xo_pystack_free(cs);
    if (kind != XO_VM_RETURN_NORMAL) {
        nlr_jump(result);
    }
    return result;
}
