// Finalisers: the collector calls __del__ of unreachable objects allocated with a
// finaliser, once; an exception inside __del__ (an allocation there meets the locked heap)
// is printed and the collection goes on; an explicit free suppresses the call; the end of
// the run finalises what is left.
#include <cstring>

#include "py/gc.h"
#include "py/objtype.h"
#include "supervisor/shared/serial.h"
#include "tests/vm/vm_support.h"

namespace {

using vmtest::VmTest;

// A native object with a finaliser: its __del__ counts the call and hands the probe's
// number to the program's on_del(n), if the program defined one.
struct probe_t {
    xo_obj_base_t base;
    xo_int_t id;
};

xo_obj_dict_t *program_globals;  // reachable while the program runs (its globals)
int del_calls[16];

xo_obj_t probe_del(xo_obj_t self_in) {
    probe_t *self = (probe_t *)self_in;
    del_calls[self->id]++;
    xo_map_elem_t *elem = xo_map_lookup(&program_globals->map,
                                        XO_OBJ_NEW_QSTR(qstr_from_str("on_del")), XO_MAP_LOOKUP);
    if (elem != nullptr) {
        xo_call_function_1(elem->value, xo_obj_new_small_int(self->id));
    }
    return xo_const_none;
}
XO_DEFINE_CONST_FUN_OBJ_1(probe_del_obj, probe_del);

const xo_rom_map_elem_t probe_locals_table[] = {
    {XO_ROM_QSTR(XO_QSTR___del__), XO_ROM_PTR(&probe_del_obj)},
};
XO_DEFINE_CONST_DICT(probe_locals, probe_locals_table);
XO_DEFINE_CONST_OBJ_TYPE(probe_type, XO_QSTR_object, 0, locals_dict, &probe_locals);

xo_obj_t make_probe(xo_obj_t id) {
    probe_t *p = xo_obj_malloc_with_finaliser(probe_t, &probe_type);
    p->id = xo_obj_get_int(id);
    return (xo_obj_t)p;
}
XO_DEFINE_CONST_FUN_OBJ_1(make_probe_obj, make_probe);

// free_probe(p): an explicit free, as a native object's close might do.
xo_obj_t free_probe(xo_obj_t p) {
    m_free(p);
    return xo_const_none;
}
XO_DEFINE_CONST_FUN_OBJ_1(free_probe_obj, free_probe);

// A plain object without a finaliser, whose type has __del__ all the same: never called.
xo_obj_t make_plain(xo_obj_t id) {
    probe_t *p = xo_obj_malloc(probe_t, &probe_type);
    p->id = xo_obj_get_int(id);
    return (xo_obj_t)p;
}
XO_DEFINE_CONST_FUN_OBJ_1(make_plain_obj, make_plain);

char console_buf[BOOT_OUTPUT_MAX + 1];

class FinaliserTest : public VmTest {
protected:
    void SetUp() override {
        VmTest::SetUp();
        std::memset(del_calls, 0, sizeof del_calls);
        program_globals = new_namespace();
        store("make_probe", (xo_obj_t)&make_probe_obj);
        store("make_plain", (xo_obj_t)&make_plain_obj);
        store("free_probe", (xo_obj_t)&free_probe_obj);
        vstr_init_fixed_buf(&console_, sizeof console_buf, console_buf);
        boot_output = &console_;
    }
    void TearDown() override {
        boot_output = nullptr;
        VmTest::TearDown();
    }
    void store(const char *name, xo_obj_t value) {
        xo_obj_dict_store(program_globals, XO_OBJ_NEW_QSTR(qstr_from_str(name)), value);
    }
    std::string console() { return std::string(console_.buf, console_.len); }

    vstr_t console_;
};

// The probes are made inside functions that have returned before each collection, so no
// live frame still holds them.
const char *kProgram = R"(
import gc
seen = [0] * 16
def on_del(n):
    seen[n] += 1
    if n == 3:
        raise ValueError('boom')
    if n == 4:
        return [n] * 100
def drop(*ns):
    for n in ns:
        make_probe(n)
def keep(n):
    return make_probe(n)
def plain(n):
    make_plain(n)
def freed(n):
    free_probe(make_probe(n))
drop(1, 3, 4, 5)
kept = keep(2)
plain(6)
freed(7)
gc.collect()
print(seen[1], seen[2], seen[3], seen[4], seen[5], seen[6], seen[7])
gc.collect()
print(seen[1], seen[2], seen[3], seen[4], seen[5])
kept = None
drop(8)
gc.collect()
print(seen[2], seen[8], len([0] * 1000))
last = keep(9)
)";

TEST_F(FinaliserTest, DelRunsOnceForUnreachableObjectsWithAFinaliser) {
    EXPECT_EQ(run(kProgram, program_globals), "1 0 1 1 1 0 0\n1 0 1 1 1\n1 1 1000\n");
    EXPECT_EQ(del_calls[1], 1);
    EXPECT_EQ(del_calls[6], 0) << "an object allocated without a finaliser is never finalised";
    EXPECT_EQ(del_calls[7], 0) << "an explicitly freed object is not finalised";
    std::string out = console();
    // The heap is locked while finalisers run, so the ValueError cannot get its argument
    // tuple: it arrives without its message, but it arrives and is printed.
    EXPECT_NE(out.find("ValueError"), std::string::npos) << out;
    EXPECT_NE(out.find("MemoryError: memory allocation failed, heap is locked"), std::string::npos)
        << out;
    // The end of the run finalises what is still reachable.
    EXPECT_EQ(del_calls[9], 0);
    gc_sweep_all();
    EXPECT_EQ(del_calls[9], 1);
    EXPECT_EQ(del_calls[1], 1);
}

}  // namespace
