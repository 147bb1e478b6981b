// Bytecode function objects: the function record, its types and its call.
#pragma once

#include <cstddef>

#include "py/emitglue.h"
#include "py/obj.h"
#include "py/objmodule.h"

// A function compiled to bytecode. `extra_args` holds the positional defaults in order,
// then the keyword-only defaults dict when there is one.
typedef struct _xo_obj_fun_bc_t {
    xo_obj_base_t base;
    const xo_module_context_t *context;
    xo_raw_code_t *const *child_table;
    const byte *bytecode;  // prelude, then instructions
    xo_obj_t extra_args[];
} xo_obj_fun_bc_t;

extern const xo_obj_type_t xo_type_fun_bc;
extern const xo_obj_type_t xo_type_gen_wrap;
extern const xo_obj_type_t xo_type_coro_wrap;

// A new bytecode function over [bytecode] running with [context]; [def_args] is null or
// two slots (positional-defaults tuple or null, keyword-defaults dict or null).
xo_obj_t xo_obj_new_fun_bc(const xo_obj_t *def_args, const byte *bytecode, const xo_module_context_t *context,
                           xo_raw_code_t *const *child_table);

// The name of bytecode function [fun] as an interned string.
qstr xo_obj_fun_get_name(xo_const_obj_t fun);

// The globals dictionary of [context]'s module.
static inline xo_obj_dict_t *xo_module_context_globals(const xo_module_context_t *context) {
    return ((const xo_obj_module_t *)context->module)->globals;
}

// Calls bytecode function [self_in] directly (what its call slot does). The first
// [n_closed] positional values are closure cells.
xo_obj_t xo_fun_bc_call_closed(xo_obj_t self_in, size_t n_closed, size_t n_args, size_t n_kw,
                               const xo_obj_t *args);

// Reads the frame sizes from the signature at the head of [bytecode]; raises RuntimeError
// when the state does not fit the frame's 16-bit slot count.
void xo_bc_frame_sizes(const byte *bytecode, size_t *n_state, size_t *n_exc_stack);

// The attr slot of bytecode and generator functions: __name__ and __globals__ (loads only).
void xo_obj_fun_bc_attr(xo_obj_t self_in, qstr attr, xo_obj_t *dest);
