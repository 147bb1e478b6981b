// The gc module: control of the collector from programs.
#include "py/modgc.h"

#include "py/gc.h"
#include "py/objdict.h"
#include "py/qstr.h"
#include "py/objfun_native.h"
#include "py/runtime.h"
#include "py/state.h"

// collect(): a full collection.
static xo_obj_t gc_collect_fn(void) {
    gc_collect();
    return xo_const_none;
}
static XO_DEFINE_CONST_FUN_OBJ_0(gc_collect_obj, gc_collect_fn);

// disable(): allocation no longer collects before growing the heap.
static xo_obj_t gc_disable_fn(void) {
    xo_state_ctx.mem.gc_auto_collect_enabled = 0;
    return xo_const_none;
}
static XO_DEFINE_CONST_FUN_OBJ_0(gc_disable_obj, gc_disable_fn);

// enable(): allocation collects when the heap is full.
static xo_obj_t gc_enable_fn(void) {
    xo_state_ctx.mem.gc_auto_collect_enabled = 1;
    return xo_const_none;
}
static XO_DEFINE_CONST_FUN_OBJ_0(gc_enable_obj, gc_enable_fn);

// isenabled(): whether automatic collection is on.
static xo_obj_t gc_isenabled_fn(void) {
    return xo_obj_new_bool(xo_state_ctx.mem.gc_auto_collect_enabled != 0);
}
static XO_DEFINE_CONST_FUN_OBJ_0(gc_isenabled_obj, gc_isenabled_fn);

// mem_alloc(): bytes in use.
static xo_obj_t gc_mem_alloc_fn(void) {
    gc_info_t info;
    gc_info(&info);
    return xo_obj_new_int_from_uint(info.used);
}
static XO_DEFINE_CONST_FUN_OBJ_0(gc_mem_alloc_obj, gc_mem_alloc_fn);

// mem_free(): bytes free, counting what the heap could still grow by.
static xo_obj_t gc_mem_free_fn(void) {
    gc_info_t info;
    gc_info(&info);
    return xo_obj_new_int_from_uint(info.free + info.max_new_split);
}
static XO_DEFINE_CONST_FUN_OBJ_0(gc_mem_free_obj, gc_mem_free_fn);

static const xo_rom_map_elem_t gc_module_globals_table[] = {
    {XO_ROM_QSTR(XO_QSTR___name__), XO_ROM_QSTR(XO_QSTR_gc)},
    {XO_ROM_QSTR(XO_QSTR_collect), XO_ROM_PTR(&gc_collect_obj)},
    {XO_ROM_QSTR(XO_QSTR_disable), XO_ROM_PTR(&gc_disable_obj)},
    {XO_ROM_QSTR(XO_QSTR_enable), XO_ROM_PTR(&gc_enable_obj)},
    {XO_ROM_QSTR(XO_QSTR_isenabled), XO_ROM_PTR(&gc_isenabled_obj)},
    {XO_ROM_QSTR(XO_QSTR_mem_alloc), XO_ROM_PTR(&gc_mem_alloc_obj)},
    {XO_ROM_QSTR(XO_QSTR_mem_free), XO_ROM_PTR(&gc_mem_free_obj)},
};
XO_DEFINE_CONST_DICT(xo_module_gc_globals, gc_module_globals_table);
