// The interpreter state record (provisional form used by the heap until the full one lands).
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/gc.h"

typedef struct _xo_state_thread_t {
    char *stack_top;
    size_t stack_limit;
    uint8_t *pystack_start;
    uint8_t *pystack_end;
    uint8_t *pystack_cur;
    uint16_t gc_lock_depth;
    // Root section starts here.
    void *dict_locals;
    void *dict_globals;
    void *nlr_top;
    void *nlr_jump_callback_top;
    void *volatile xo_pending_exception;
    void *stop_iteration_arg;
    uint8_t warnings_action;
} xo_state_thread_t;

typedef struct _xo_state_vm_t {
    void *last_pool;
    void *m_tracked_head;
    void *xo_emergency_traceback_obj[4];
    void *xo_emergency_exception_obj[8];
    void *xo_kbd_exception[8];
    void *xo_reload_exception[8];
    void *xo_loaded_modules_dict[4];
    void *dict_main[4];
    void *xo_module_builtins_override_dict;
    void *cwd_path;
    void *readline_hist[8];
    void *xo_sys_argv_obj[4];
    void *sys_mutable[1];
    void *vfs_cur;
    void *vfs_mount_table;
    // Root section ends here.
    void *qstr_last_chunk;
    size_t qstr_last_alloc;
    size_t qstr_last_used;
    size_t xo_optimise_value;
} xo_state_vm_t;

typedef struct _xo_state_ctx_t {
    xo_state_thread_t thread;
    xo_state_vm_t vm;
    xo_state_mem_t mem;
} xo_state_ctx_t;

extern xo_state_ctx_t xo_state_ctx;
