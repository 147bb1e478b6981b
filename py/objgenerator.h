// Generator and coroutine instances: creation by calling a generator function, resuming,
// and the send/throw/close/pend_throw protocol.
#pragma once

#include "py/obj.h"
#include "py/runtime0.h"
#include "py/vm.h"

typedef struct _xo_obj_gen_instance_t {
    xo_obj_base_t base;
    xo_obj_t pend_exc;  // None idle, null running, else an exception to throw in
    xo_code_state_t code_state;  // followed by its state slots and exception stack
} xo_obj_gen_instance_t;

extern const xo_obj_type_t xo_type_gen_instance;
extern const xo_obj_type_t xo_type_coro_instance;

// Calls generator function [self_in]: binds the arguments (the first [n_closed] are
// closure cells) into a new instance and returns it without running any code.
xo_obj_t xo_gen_wrap_call_closed(xo_obj_t self_in, size_t n_closed, size_t n_args, size_t n_kw,
                                 const xo_obj_t *args);

// Runs [gen] to its next yield, return or exception with [send_value] (None when only
// [throw_value] is meaningful). The yielded or returned value, or the exception, goes to
// [*ret_val]. Raises ValueError "generator already executing" and TypeError "can't send
// non-None value to a just-started generator".
xo_vm_return_kind_t xo_obj_gen_resume(xo_obj_t gen, xo_obj_t send_value, xo_obj_t throw_value, xo_obj_t *ret_val);
