// The gc module's functions, called through the records of its globals table.
#include "gc_test_support.h"
#include "py/modgc.h"
#include "py/qstr.h"
#include "py/objfun_native.h"
#include "py/runtime.h"

using namespace gctest;

namespace {

struct GcModule : Heap {
    // The mem_free test below expects exactly these 3000 bytes on top of the free bytes inside the
    // heap.
    size_t pool_size() const override { return 3000; }
};

// Calls the module's function [name] with no arguments.
xo_obj_t call(qstr name) {
    const xo_map_t &map = xo_module_gc_globals.map;
    for (size_t i = 0; i < map.used; i++) {
        if (map.table[i].key == XO_OBJ_NEW_QSTR(name)) {
            const xo_obj_fun_builtin_fixed_t *f = (const xo_obj_fun_builtin_fixed_t *)map.table[i].value;
            EXPECT_EQ(f->base.type, &xo_type_fun_builtin_0);
            return f->fun._0();
        }
    }
    // A missing name is recorded as a failure without ending the test; the null returned then
    // fails the caller's comparison too.
    ADD_FAILURE() << "no gc." << qstr_str(name);
    return XO_OBJ_NULL;
}

TEST_F(GcModule, EnableDisableAndIsenabled) {
    EXPECT_EQ(call(XO_QSTR_isenabled), xo_const_true);
    EXPECT_EQ(call(XO_QSTR_disable), xo_const_none);
    // Reading the state directly shows that disable changed the flag itself, not just the answer
    // of isenabled.
    EXPECT_EQ(xo_state_ctx.mem.gc_auto_collect_enabled, 0);
    EXPECT_EQ(call(XO_QSTR_isenabled), xo_const_false);
    EXPECT_EQ(call(XO_QSTR_enable), xo_const_none);
    EXPECT_EQ(call(XO_QSTR_isenabled), xo_const_true);
}

TEST_F(GcModule, MemAllocAndMemFreeCountBytesAndHeadroom) {
    void *keep[2] = {gc_alloc(100, 0), gc_alloc(16, 0)};
    gc_info_t info;
    gc_info(&info);
    // Usage counts whole 16-byte blocks: 100 bytes take 7 and 16 bytes take 1, giving 8 blocks or
    // 128 bytes.
    EXPECT_EQ(call(XO_QSTR_mem_alloc), XO_OBJ_NEW_SMALL_INT(16 * 8));
    EXPECT_EQ(call(XO_QSTR_mem_free), XO_OBJ_NEW_SMALL_INT(info.free + 3000));
    EXPECT_NE(keep[0], keep[1]);
}

TEST_F(GcModule, CollectFreesGarbage) {
    uintptr_t garbage = hide(gc_alloc(64, 0));
    // A stale copy of the pointer on the stack could act as a root and keep the block alive.
    scrub_stack();
    EXPECT_EQ(call(XO_QSTR_collect), xo_const_none);
    EXPECT_FALSE(alive(garbage));
    EXPECT_EQ(call(XO_QSTR_mem_alloc), XO_OBJ_NEW_SMALL_INT(0));
}

}  // namespace
