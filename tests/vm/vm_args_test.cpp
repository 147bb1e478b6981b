// Interpreter tests: every TypeError of argument binding (closures count only their real
// parameters), frames too large for the 16-bit slot count, and keyboard interrupts
// delivered at a polling point of a running loop.
#include <atomic>
#include <thread>

#include "py/objmodule.h"
#include "py/bc0.h"
#include "py/emitglue.h"
#include "tests/vm/vm_support.h"

namespace {

using vmtest::VmTest;

// defs and call become consecutive lines of one program; expected is the whole string run()
// returns, with its final newline and, for an escaped exception, the leading "! Type: message".
struct BindCase {
    const char *defs;
    const char *call;
    const char *expected;
};

// For f(a, b=2) called as f(), the message says 1 because b has a default and just a is required.
// The "#" index starts at 0: f(c=1) on f(a, b, *, c) lacks both a and b and reports #1, which is
// b, while f() on f(a, b=1, *, c=2) reports #0, which is a.
const BindCase kBindCases[] = {
    {"def f(a, b): pass", "f(1, 2, 3)", "! TypeError: function takes 2 positional arguments but 3 were given\n"},
    {"def f(a, b): pass", "f(1)", "! TypeError: function takes 2 positional arguments but 1 were given\n"},
    {"def f(a, b=2): pass", "f()", "! TypeError: function takes 1 positional arguments but 0 were given\n"},
    {"def f(a, b, *, c): pass", "f(c=1)", "! TypeError: function missing required positional argument #1\n"},
    {"def f(a, b=1, *, c=2): pass", "f()", "! TypeError: function missing required positional argument #0\n"},
    {"def f(*, c): pass", "f()", "! TypeError: function missing keyword-only argument\n"},
    {"def f(*, c=1, d): pass", "f()", "! TypeError: function missing required keyword argument 'd'\n"},
    {"def f(a): pass", "f(1, a=2)", "! TypeError: function got multiple values for argument 'a'\n"},
    {"def f(a): pass", "f(a=1, **{'a': 2})", "! TypeError: function got multiple values for argument 'a'\n"},
    {"def f(**k): pass", "f(a=1, **{'a': 2})", "! TypeError: function got multiple values for argument 'a'\n"},
    {"def f(a): pass", "f(b=1)", "! TypeError: unexpected keyword argument 'b'\n"},
    {"def g(a):\n    yield a", "g()", "! TypeError: function takes 1 positional arguments but 0 were given\n"},
    // Closures pass their cells as leading arguments; the messages count only parameters.
    {"def o():\n    x = 1\n    def f(a): return x + a\n    return f", "o()(1, 2)",
     "! TypeError: function takes 1 positional arguments but 2 were given\n"},
    {"def o():\n    x = 1\n    def f(a, b=2): return x + a\n    return f", "o()()",
     "! TypeError: function takes 1 positional arguments but 0 were given\n"},
    {"def o():\n    x = 1\n    def f(a, b): return x + a\n    return f", "o()(b=1)",
     "! TypeError: function missing required positional argument #0\n"},
    {"def o():\n    x = 1\n    def g(a):\n        yield x\n    return g", "o()(1, 2, 3)",
     "! TypeError: function takes 1 positional arguments but 3 were given\n"},
    // Calls that bind.
    {"def f(a, b=2, *c, d, e=5, **k): print(a, b, c, d, e, k)", "f(1, d=4)", "1 2 () 4 5 {}\n"},
    {"def f(a, *c): print(a, c)", "f(*[1, 2, 3])", "1 (2, 3)\n"},
    {"def o():\n    x = 7\n    def f(a, b=2): print(x, a, b)\n    return f", "o()(b=1, a=0)", "7 0 1\n"},
};

// run() gets no namespace here, so it makes a fresh one per case and an f defined by one row
// cannot serve the call of the next.
TEST_F(VmTest, ArgumentBindingErrors) {
    for (const BindCase &c : kBindCases) {
        std::string src = std::string(c.defs) + "\n" + c.call + "\n";
        EXPECT_EQ(run(src), c.expected) << src;
    }
}

// Bytecode whose state would not fit 16 bits is refused when a function is made from it.
__attribute__((noinline)) xo_obj_t make_function_raised(uint32_t n_state) {
    // nlr_push returns 0 when the handler is set up; a raise inside the block comes back here with
    // a non-zero result, which skips the block and returns the exception from nlr.ret_val.
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        xo_bc_signature_t sig = {n_state, 0, 0, 0, 0, 0};
        byte *code = (byte *)m_malloc(32);
        // The encoders return the bytes they wrote, so n is the running offset; signature, size
        // and the three bytes after them must fit the 32 allocated above.
        size_t n = xo_bc_encode_signature(code, &sig);
        n += xo_bc_encode_size(code + n, 1, 0);
        code[n++] = 0;  // name: qstr-table entry 0
        code[n++] = XO_BC_LOAD_CONST_NONE;
        code[n++] = XO_BC_RETURN_VALUE;
        xo_raw_code_t *rc = xo_emit_glue_new_raw_code();
        xo_emit_glue_assign_bytecode(rc, code, nullptr, 0, n, 0);
        xo_module_context_t *ctx = m_new_obj(xo_module_context_t);
        ctx->module = xo_obj_new_module(XO_QSTR___main__);
        // Two bytes hold a single uint16_t, the entry 0 that the name byte refers to. The code
        // loads just None, so it needs no object table.
        ctx->constants.qstr_table = (uint16_t *)m_malloc(2);
        ctx->constants.qstr_table[0] = XO_QSTR___main__;
        ctx->constants.obj_table = nullptr;
        xo_obj_t f = xo_make_function_from_proto_fun(rc, ctx, nullptr);
        xo_obj_t r = xo_call_function_n_kw(f, 0, 0, nullptr);
        // The handler lives in this stack frame, so it must be unlinked before the return;
        // otherwise a later raise would jump into a dead frame.
        nlr_pop();
        // None becomes null so that the caller can read null as "ran to its end"; another result
        // is passed on and fails its check.
        return r == xo_const_none ? XO_OBJ_NULL : r;
    }
    return nlr.ret_val;
}

TEST_F(VmTest, StateBeyondSixteenBitsIsRefused) {
    EXPECT_EQ(make_function_raised(1000), XO_OBJ_NULL) << "a large frame runs";
    // 0x10000 is 65536, one above 65535, the largest 16-bit value.
    xo_obj_t exc = make_function_raised(0x10000);
    ASSERT_NE(exc, XO_OBJ_NULL);
    EXPECT_EQ(xo_obj_get_type(exc), &xo_type_RuntimeError);
}

// The loop has been entered once mark() ran.
std::atomic<bool> loop_entered;
xo_obj_t test_mark() {
    loop_entered.store(true);
    return xo_const_none;
}
XO_DEFINE_CONST_FUN_OBJ_0(test_mark_obj, test_mark);

class VmInterruptTest : public VmTest {
protected:
    // Runs [src] while another thread waits for mark() and then requests the interrupt.
    std::string run_interrupted(const char *src) {
        // Reset before the thread starts: a true left by the previous run would let the interrupt
        // be requested before this program reaches mark().
        loop_entered.store(false);
        std::thread interrupter([] {
            while (!loop_entered.load()) {
                std::this_thread::yield();
            }
            xo_sched_keyboard_interrupt();
        });
        xo_obj_dict_t *ns = new_namespace();
        xo_obj_dict_store(ns, XO_OBJ_NEW_QSTR(qstr_from_str("mark")), (xo_obj_t)&test_mark_obj);
        std::string out = run(src, ns);
        // Destroying a joinable std::thread terminates the process, so it is joined first. [src]
        // must call mark(), or the join would not return.
        interrupter.join();
        return out;
    }
};

TEST_F(VmInterruptTest, KeyboardInterruptStopsEndlessLoops) {
    EXPECT_EQ(run_interrupted("mark()\nwhile True:\n    pass\n"), "! KeyboardInterrupt\n");
    EXPECT_EQ(run_interrupted("n = 0\nmark()\nwhile True:\n    n += 1\n"), "! KeyboardInterrupt\n");
    // mark() runs inside spin(), already under the try, so the interrupt is caught even if it
    // arrives before the first iteration.
    EXPECT_EQ(run_interrupted("def spin():\n    mark()\n    for i in range(10**9):\n        pass\n"
                              "try:\n    spin()\nexcept KeyboardInterrupt:\n    print('caught')\n"),
              "caught\n");
}

}  // namespace
