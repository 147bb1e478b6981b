// The interpreter state: the one global record xo_state_ctx, in three sections (thread, vm,
// mem), whose root section the collector scans.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "py/attrcache0.h"
#include "py/gc.h"
#include "py/globalcache0.h"
#include "py/map.h"
#include "py/obj.h"
#include "py/objexcept.h"
#include "py/qstr.h"

struct nlr_buf_t;
struct nlr_jump_callback_node_t;
struct _xo_vfs_mount_t;

// Index of sys.path in sys_mutable.
#define XO_SYS_MUTABLE_PATH (0)
#define XO_SYS_MUTABLE_NUM (1)
// Lines of the line editor's history.
#define XO_READLINE_HIST_SIZE (8)

// ---- Thread section ------------------------------------------------------------------------
typedef struct _xo_state_thread_t {
    char *stack_top;       // top of the machine stack
    size_t stack_limit;    // bytes of machine stack the interpreter may use
    uint8_t *pystack_start;
    uint8_t *pystack_end;
    uint8_t *pystack_cur;
    uint16_t gc_lock_depth;  // bit 0: collecting; the bits above count nested heap locks

    // The root section starts here: every word from dict_locals through vm.vfs_mount_table
    // is scanned as a possible pointer, so a field that must keep heap objects alive goes
    // inside it.
    xo_obj_dict_t *dict_locals;
    xo_obj_dict_t *dict_globals;
    nlr_buf_t *nlr_top;
    nlr_jump_callback_node_t *nlr_jump_callback_top;
    // Written from interrupt context and other threads; relaxed atomic access.
    std::atomic<xo_obj_t> xo_pending_exception;
    xo_obj_t stop_iteration_arg;
    uint8_t warnings_action;
} xo_state_thread_t;

// ---- VM section ----------------------------------------------------------------------------
typedef struct _xo_state_vm_t {
    // Root section, continued.
    const qstr_pool_t *last_pool;  // newest interned-string pool
    uint32_t *qstr_index;          // heap interned strings by hash (py/qstr.cpp), or null
    void *m_tracked_head;
    xo_obj_traceback_t xo_emergency_traceback_obj;
    xo_obj_exception_t xo_emergency_exception_obj;
    xo_obj_exception_t xo_kbd_exception;
    xo_obj_exception_t xo_reload_exception;
    xo_obj_dict_t xo_loaded_modules_dict;  // sys.modules
    xo_obj_dict_t dict_main;               // globals of __main__
    xo_obj_dict_t *xo_module_builtins_override_dict;
    xo_obj_t cwd_path;
    const char *readline_hist[XO_READLINE_HIST_SIZE];  // newest first, texts on the heap
    xo_obj_list_t xo_sys_argv_obj;
    xo_obj_t sys_mutable[XO_SYS_MUTABLE_NUM];
    struct _xo_vfs_mount_t *vfs_cur;
    struct _xo_vfs_mount_t *vfs_mount_table;
    // The root section ends here. The collector also marks the four words from
    // vfs_mount_table on, which takes in the current interned-string chunk.
    char *qstr_last_chunk;
    size_t qstr_last_alloc;
    size_t qstr_last_used;
    size_t qstr_index_bits;  // qstr_index has 2^qstr_index_bits slots
    size_t xo_optimise_value;
    // Text of an exception made while the heap cannot hold it (py/objexcept.h).
    xo_emergency_message_t xo_emergency_message;
    // Where recent interned-string lookups found their keys (py/map.cpp). Tags and numbers
    // only, checked against the map at every use, so they keep nothing alive.
    xo_map_cache_entry_t map_cache[1 << XO_MAP_CACHE_BITS];
    // Where recent attribute accesses found their answers (py/attrcache.h), and the class
    // version that a class answer must carry to be trusted. Every value held there is also
    // held by a class dict for as long as the entry is trusted, so the collector need not
    // see them.
    uint32_t attr_cache_version;
    xo_attr_cache_entry_t attr_cache[1 << XO_ATTR_CACHE_BITS];
    // Where recent global-name loads found their names (py/globalcache.h): tags, slot
    // numbers and constant built-in objects, checked at every use; they keep nothing alive.
    xo_global_cache_entry_t global_cache[1 << XO_GLOBAL_CACHE_BITS];
    // The interned one-character strings of the ASCII codes as indexing and iteration last
    // found them (py/objstr.cpp): numbers only, each checked against the pools at every
    // use, since a new run starts the pools again.
    qstr str_ascii_qstrs[128];
} xo_state_vm_t;

// The interpreter state.
typedef struct _xo_state_ctx_t {
    xo_state_thread_t thread;
    xo_state_vm_t vm;
    xo_state_mem_t mem;
} xo_state_ctx_t;

extern xo_state_ctx_t xo_state_ctx;

#define XO_STATE_THREAD(x) (xo_state_ctx.thread.x)
#define XO_STATE_VM(x) (xo_state_ctx.vm.x)
#define XO_STATE_MEM(x) (xo_state_ctx.mem.x)

static_assert(sizeof(std::atomic<xo_obj_t>) == sizeof(xo_obj_t), "pending exception is a word");
static_assert(offsetof(xo_state_vm_t, qstr_last_chunk) ==
                  offsetof(xo_state_vm_t, vfs_mount_table) + sizeof(void *),
              "the chunk follows the mount table, within the four extra marked words");

// The first and one-past-last words of the root section.
static inline void **xo_state_root_start() { return (void **)&xo_state_ctx.thread.dict_locals; }
static inline void **xo_state_root_end() { return (void **)(&xo_state_ctx.vm.vfs_mount_table + 1); }

// Zeroes the whole state (interpreter start-up, tests). Clearing the bytes of the atomic
// member is a valid reset of it: it holds a plain word and has no other state.
static inline void xo_state_clear() {
    std::memset((void *)&xo_state_ctx, 0, sizeof(xo_state_ctx));
}
