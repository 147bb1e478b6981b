// The bytecode interpreter's frame (the code state and its exception stack), argument
// binding into a frame, and the interpreter loop that runs one activation.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/bc.h"
#include "py/obj.h"
#include "py/objfun.h"
#include "py/runtime0.h"

// One exception block: `handler` is where control goes when the block is entered by an
// exception or an unwind; `val_sp` is the value-stack position to restore then, with bit 1
// set for a finally or with block; `prev_exc` is the exception the block is handling (null
// while its protected code runs).
struct xo_exc_stack_t {
    const byte *handler;
    xo_obj_t *val_sp;
    xo_obj_t prev_exc;
};

#define XO_EXC_STACK_FINALLY ((uintptr_t)2)

// One activation of a bytecode function. Local i lives in state[n_state - 1 - i]; the value
// stack grows up from state[0] (empty: sp == state - 1); the exception stack of
// n_exc_stack entries follows state[n_state] in the same block.
struct xo_code_state_t {
    xo_obj_fun_bc_t *fun_bc;
    const byte *ip;
    xo_obj_t *sp;
    uint16_t n_state;
    uint16_t exc_sp_idx;  // live exception-stack entries, saved at a yield
    xo_obj_dict_t *old_globals;
    xo_obj_t state[];
};

// Bytes of a code state with [n_state] slots and [n_exc_stack] exception entries.
static inline size_t xo_code_state_size(size_t n_state, size_t n_exc_stack) {
    return sizeof(xo_code_state_t) + n_state * sizeof(xo_obj_t) + n_exc_stack * sizeof(xo_exc_stack_t);
}

// Binds [n_args] positional values and [n_kw] (name, value) pairs from [args] into the
// frame [code_state], whose fun_bc and n_state the caller has set; the first [n_closed]
// positional values are closure cells, not counted in error messages. Sets ip to the first
// instruction and sp to the empty stack. Raises the TypeErrors of argument binding.
void xo_setup_code_state_closed(xo_code_state_t *code_state, size_t n_closed, size_t n_args, size_t n_kw,
                                const xo_obj_t *args);
// xo_setup_code_state_closed without closure cells.
void xo_setup_code_state(xo_code_state_t *code_state, size_t n_args, size_t n_kw, const xo_obj_t *args);

// Runs [code_state] from its ip until it returns (XO_VM_RETURN_NORMAL, the value at *sp),
// yields (XO_VM_RETURN_YIELD, the value at *sp, ip/sp/exc_sp_idx saved) or lets an
// exception escape (XO_VM_RETURN_EXCEPTION, the exception in state[0]). [inject_exc], when
// not null, is raised at the resume point (or passed to the sub-iterator of a yield from).
xo_vm_return_kind_t xo_execute_bytecode(xo_code_state_t *code_state, xo_obj_t inject_exc);

// Resumes [code_state], stopped at a yield from whose sub-generator has just ended with the
// exception [exc] (sp at the sub-iterator, the sent value dropped): raises [exc] there, as
// the yield from itself does, and returns as xo_execute_bytecode.
xo_vm_return_kind_t xo_execute_bytecode_raise(xo_code_state_t *code_state, xo_obj_t exc);
