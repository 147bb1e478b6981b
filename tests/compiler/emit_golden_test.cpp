// Golden dumps of code driven straight through the emitter, where the byte layout is
// subtle: the prelude, the line table, exception blocks, unwinding breaks, closures, and
// the choice between one- and two-byte jump offsets across passes.
#include <gtest/gtest.h>

#include "tests/compiler/compile_env.h"

#include <functional>
#include <string>
#include <vector>

#include "py/emitbc.h"
#include "py/nlr.h"
#include "py/objexcept.h"
#include "py/showbc.h"

namespace {

void append(void *data, const char *str, size_t len) {
    static_cast<std::string *>(data)->append(str, len);
}

struct Harness {
    xo_emit_common_t ec;
    emit_t *emit;
    Harness() {
        xo_emit_common_init(&ec, qstr_from_str("t.py"));
        ec.pass = 0;
        emit = emit_bc_new(&ec);
        emit_bc_set_max_num_labels(emit, 16);
    }
    ~Harness() { emit_bc_free(emit); }

    // Runs the stack-size, code-size and emit passes of [body] over [scope].
    void run(scope_t *scope, size_t n_children, const std::function<void(emit_t *)> &body) {
        for (uint8_t pass : {XO_PASS_STACK_SIZE, XO_PASS_CODE_SIZE}) {
            if (pass == XO_PASS_CODE_SIZE) {
                ec.children = (xo_raw_code_t **)m_malloc0((n_children + 1) * sizeof(xo_raw_code_t *));
            }
            xo_emit_bc_start_pass(emit, pass, scope);
            body(emit);
            ASSERT_TRUE(xo_emit_bc_end_pass(emit));
        }
        int emit_passes = 0;
        do {
            xo_emit_bc_start_pass(emit, XO_PASS_EMIT, scope);
            body(emit);
            ++emit_passes;
            ASSERT_LT(emit_passes, 10);
        } while (!xo_emit_bc_end_pass(emit));
    }

    std::string dump(const xo_raw_code_t *rc) {
        std::vector<uint16_t> table(ec.qstr_len);
        for (size_t i = 0; i < ec.qstr_len; ++i) {
            table[i] = (uint16_t)ec.qstrs[i];
        }
        xo_module_constants_t cm = {table.data(), ec.consts};
        std::string s;
        xo_print_t print = {&s, append};
        xo_bytecode_print(&print, rc, &cm);
        return s;
    }
};

scope_t *make_scope(scope_kind_t kind, const char *name) {
    return scope_new(kind, 0, qstr_from_str(name), XO_EMIT_OPT_NONE);
}

void add_id(scope_t *s, const char *name, uint8_t kind, uint8_t flags, uint16_t num) {
    bool added;
    id_info_t *id = scope_find_or_add_id(s, qstr_from_str(name), kind, &added);
    id->flags = flags;
    id->local_num = num;
}

}  // namespace

// def f(a, b): with a body on lines 2, 3 and 300: the prelude lists the parameters and the
// line table takes both entry forms.
TEST(EmitGolden, PreludeAndLineTable) {
    Harness h;
    scope_t *s = make_scope(SCOPE_FUNCTION, "f");
    add_id(s, "a", ID_INFO_KIND_LOCAL, ID_FLAG_IS_PARAM, 0);
    add_id(s, "b", ID_INFO_KIND_LOCAL, ID_FLAG_IS_PARAM, 1);
    add_id(s, "c", ID_INFO_KIND_LOCAL, 0, 2);
    s->num_pos_args = 2;
    s->num_locals = 3;
    h.run(s, 0, [](emit_t *e) {
        xo_emit_bc_set_source_line(e, 2);
        xo_emit_bc_load_local(e, 0, 0, XO_EMIT_IDOP_LOCAL_FAST);
        xo_emit_bc_load_local(e, 0, 1, XO_EMIT_IDOP_LOCAL_FAST);
        xo_emit_bc_binary_op(e, 27);
        xo_emit_bc_store_local(e, 0, 2, XO_EMIT_IDOP_LOCAL_FAST);
        xo_emit_bc_set_source_line(e, 3);
        xo_emit_bc_load_const_small_int(e, 47);
        xo_emit_bc_load_const_small_int(e, 48);
        xo_emit_bc_load_const_small_int(e, -16);
        xo_emit_bc_load_const_small_int(e, -17);
        xo_emit_bc_build(e, 4, XO_EMIT_BUILD_TUPLE);
        xo_emit_bc_pop_top(e);
        xo_emit_bc_set_source_line(e, 300);
        xo_emit_bc_load_local(e, 0, 2, XO_EMIT_IDOP_LOCAL_FAST);
        xo_emit_bc_return_value(e);
    });
    EXPECT_EQ(h.dump(s->raw_code),
              "fun f\n"
              "  prelude: 32 0e 01 02 03 20 24 99 29\n"
              "  n_state=7 n_exc_stack=0 flags=0x00 n_pos=2 n_kwonly=0 n_def=0 n_info=7 n_cell=0\n"
              "  args: a b\n"
              "  cells:\n"
              "  lines: 2@0 3@4 300@13\n"
              "  0000: b0              LOAD_FAST 0\n"
              "  0001: b1              LOAD_FAST 1\n"
              "  0002: f2              BINARY_OP 27\n"
              "  0003: c2              STORE_FAST 2\n"
              "  0004: af              LOAD_CONST_SMALL_INT 47\n"
              "  0005: 22 30           LOAD_CONST_SMALL_INT 48\n"
              "  0007: 70              LOAD_CONST_SMALL_INT -16\n"
              "  0008: 22 6f           LOAD_CONST_SMALL_INT -17\n"
              "  0010: 2a 04           BUILD_TUPLE 4\n"
              "  0012: 59              POP_TOP\n"
              "  0013: b2              LOAD_FAST 2\n"
              "  0014: 63              RETURN_VALUE\n");
}

// An empty function: one state slot, signature byte 0x00, source info is just the name.
TEST(EmitGolden, EmptyFunction) {
    Harness h;
    scope_t *s = make_scope(SCOPE_FUNCTION, "g");
    h.run(s, 0, [](emit_t *e) {
        xo_emit_bc_load_const_tok(e, 15);
        xo_emit_bc_return_value(e);
    });
    EXPECT_EQ(h.dump(s->raw_code),
              "fun g\n"
              "  prelude: 00 02 01\n"
              "  n_state=1 n_exc_stack=0 flags=0x00 n_pos=0 n_kwonly=0 n_def=0 n_info=1 n_cell=0\n"
              "  args:\n"
              "  cells:\n"
              "  lines: 1@0\n"
              "  0000: 51              LOAD_CONST_NONE\n"
              "  0001: 63              RETURN_VALUE\n");
}

// for x in it: try: break / except: pass / break -- a break out of a try block inside a for
// loop is an unwind-jump with depth byte 0x81 (one block, and drop the iterator); a break
// directly in the loop is four pop-tops and a jump. Code after an unconditional jump (the
// pop-except-jump after the unwind, the loop's back jump after the break) is dropped.
TEST(EmitGolden, ExceptionBlocksAndBreaks) {
    Harness h;
    scope_t *s = make_scope(SCOPE_FUNCTION, "h");
    add_id(s, "x", ID_INFO_KIND_LOCAL, 0, 0);
    s->num_locals = 1;
    s->exc_stack_size = 1;
    h.run(s, 0, [](emit_t *e) {
        xo_emit_bc_load_global(e, qstr_from_str("it"), XO_EMIT_IDOP_GLOBAL_GLOBAL);
        xo_emit_bc_get_iter(e, true);
        xo_emit_bc_label_assign(e, 0);
        xo_emit_bc_for_iter(e, 1);
        xo_emit_bc_store_local(e, 0, 0, XO_EMIT_IDOP_LOCAL_FAST);
        xo_emit_bc_setup_block(e, 3, XO_EMIT_SETUP_BLOCK_EXCEPT);
        xo_emit_bc_unwind_jump(e, 2 | XO_EMIT_BREAK_FROM_FOR, 1);
        xo_emit_bc_pop_except_jump(e, 4);
        xo_emit_bc_label_assign(e, 3);
        xo_emit_bc_start_except_handler(e);
        xo_emit_bc_pop_top(e);
        xo_emit_bc_pop_except_jump(e, 4);
        xo_emit_bc_end_finally(e);
        xo_emit_bc_end_except_handler(e);
        xo_emit_bc_label_assign(e, 4);
        xo_emit_bc_unwind_jump(e, 2 | XO_EMIT_BREAK_FROM_FOR, 0);
        xo_emit_bc_jump(e, 0);
        xo_emit_bc_label_assign(e, 1);
        xo_emit_bc_for_iter_end(e);
        xo_emit_bc_label_assign(e, 2);
        xo_emit_bc_load_const_tok(e, 15);
        xo_emit_bc_return_value(e);
    });
    EXPECT_EQ(h.dump(s->raw_code),
              "fun h\n"
              "  prelude: 44 02 01\n"
              "  n_state=9 n_exc_stack=1 flags=0x00 n_pos=0 n_kwonly=0 n_def=0 n_info=1 n_cell=0\n"
              "  args:\n"
              "  cells:\n"
              "  lines: 1@0\n"
              "  0000: 12 02           LOAD_GLOBAL it\n"
              "  0002: 5f              GET_ITER_STACK\n"
              "  0003: 4b 10           FOR_ITER 21\n"
              "  0005: c0              STORE_FAST 0\n"
              "  0006: 48 03           SETUP_EXCEPT 11\n"
              "  0008: 40 4b 81        UNWIND_JUMP 21 depth=1 for\n"
              "  0011: 59              POP_TOP\n"
              "  0012: 4a 01           POP_EXCEPT_JUMP 15\n"
              "  0014: 5d              END_FINALLY\n"
              "  0015: 59              POP_TOP\n"
              "  0016: 59              POP_TOP\n"
              "  0017: 59              POP_TOP\n"
              "  0018: 59              POP_TOP\n"
              "  0019: 42 40           JUMP 21\n"
              "  0021: 51              LOAD_CONST_NONE\n"
              "  0022: 63              RETURN_VALUE\n");
}

// def f(): x = 1; def g(): return x -- the cell's local number in the closure section,
// "*" naming g's leading free-variable slot, and the child table.
TEST(EmitGolden, Closure) {
    Harness h;
    scope_t *f = make_scope(SCOPE_FUNCTION, "f");
    scope_t *g = make_scope(SCOPE_FUNCTION, "g");
    add_id(f, "x", ID_INFO_KIND_CELL, 0, 0);
    f->num_locals = 1;
    add_id(g, "x", ID_INFO_KIND_FREE, 0, 0);
    g->num_pos_args = 1;
    g->num_locals = 1;
    h.run(g, 0, [](emit_t *e) {
        xo_emit_bc_load_local(e, 0, 0, XO_EMIT_IDOP_LOCAL_DEREF);
        xo_emit_bc_return_value(e);
    });
    h.run(f, 1, [g](emit_t *e) {
        xo_emit_bc_load_const_small_int(e, 1);
        xo_emit_bc_store_local(e, 0, 0, XO_EMIT_IDOP_LOCAL_DEREF);
        xo_emit_bc_load_local(e, 0, 0, XO_EMIT_IDOP_LOCAL_FAST);
        xo_emit_bc_make_closure(e, g, 1, 0, 0);
        xo_emit_bc_return_value(e);
    });
    EXPECT_EQ(h.dump(f->raw_code),
              "fun f\n"
              "  prelude: 08 03 03 00\n"
              "  n_state=2 n_exc_stack=0 flags=0x00 n_pos=0 n_kwonly=0 n_def=0 n_info=1 n_cell=1\n"
              "  args:\n"
              "  cells: 0\n"
              "  lines: 1@0\n"
              "  0000: 81              LOAD_CONST_SMALL_INT 1\n"
              "  0001: 27 00           STORE_DEREF 0\n"
              "  0003: b0              LOAD_FAST 0\n"
              "  0004: 20 00 01        MAKE_CLOSURE 0 cells=1\n"
              "  0007: 63              RETURN_VALUE\n"
              "fun g\n"
              "  prelude: 09 04 01 02\n"
              "  n_state=2 n_exc_stack=0 flags=0x00 n_pos=1 n_kwonly=0 n_def=0 n_info=2 n_cell=0\n"
              "  args: *\n"
              "  cells:\n"
              "  lines: 1@0\n"
              "  0000: 25 00           LOAD_DEREF 0\n"
              "  0002: 63              RETURN_VALUE\n");
}

// Jump offsets choose the one-byte form when the offset fits. A forward jump is sized from
// label positions measured while it still took three bytes, so its own shrinking is not
// counted: the short form covers forward offsets up to one below the limit.
TEST(EmitGolden, JumpFormBoundaries) {
    const struct {
        bool is_signed;
        int gap;   // bytes between the jump and its forward target
        int len;   // expected offset bytes
    } cases[] = {
        {true, 62, 1}, {true, 63, 2}, {false, 126, 1}, {false, 127, 2}, {false, 128, 2},
    };
    for (const auto &c : cases) {
        Harness h;
        scope_t *s = make_scope(SCOPE_FUNCTION, "j");
        h.run(s, 0, [&c](emit_t *e) {
            xo_emit_bc_load_const_tok(e, 16);
            if (c.is_signed) {
                xo_emit_bc_pop_jump_if(e, true, 0);
            } else {
                xo_emit_bc_jump_if_or_pop(e, true, 0);
                xo_emit_bc_adjust_stack_size(e, 1);
            }
            for (int i = 0; i < c.gap; ++i) {
                xo_emit_bc_rot_two(e);  // one byte each
            }
            xo_emit_bc_label_assign(e, 0);
            if (!c.is_signed) {
                xo_emit_bc_pop_top(e);
            }
            xo_emit_bc_load_const_tok(e, 15);
            xo_emit_bc_return_value(e);
        });
        xo_bc_prelude_t pre;
        xo_bc_decode_prelude(s->raw_code->fun_data, &pre);
        const byte *ip = pre.opcodes + 2;  // past LOAD_CONST_TRUE and the jump opcode
        const byte *start = ip;
        int32_t off = xo_bc_decode_jump_offset(&ip, c.is_signed);
        EXPECT_EQ(ip - start, c.len) << c.gap;
        EXPECT_EQ(off, c.gap) << c.gap;
    }
    // Backward: a loop of N one-byte instructions jumps back by N + 2 (or N + 3).
    const struct {
        int body;
        int len;
    } back[] = {{62, 1}, {63, 2}};
    for (const auto &c : back) {
        Harness h;
        scope_t *s = make_scope(SCOPE_FUNCTION, "k");
        h.run(s, 0, [&c](emit_t *e) {
            xo_emit_bc_label_assign(e, 0);
            for (int i = 0; i < c.body; ++i) {
                xo_emit_bc_rot_two(e);
            }
            xo_emit_bc_jump(e, 0);
        });
        xo_bc_prelude_t pre;
        xo_bc_decode_prelude(s->raw_code->fun_data, &pre);
        const byte *ip = pre.opcodes + c.body + 1;
        const byte *start = ip;
        int32_t off = xo_bc_decode_jump_offset(&ip, true);
        EXPECT_EQ(ip - start, c.len);
        EXPECT_EQ(off, -(c.body + 1 + c.len));
        EXPECT_EQ(s->raw_code->fun_data_len, (uint32_t)(pre.opcodes - s->raw_code->fun_data) + c.body + 1 + c.len);
    }
}

// Nested forward jumps whose short forms only appear once the inner one has shrunk: the
// emit pass repeats until the layout is stable, and every offset lands on its label.
TEST(EmitGolden, RepeatedEmitPassesConverge) {
    Harness h;
    scope_t *s = make_scope(SCOPE_FUNCTION, "m");
    int emit_calls = 0;
    h.run(s, 0, [&emit_calls](emit_t *e) {
        if (e->pass == XO_PASS_EMIT) {
            ++emit_calls;
        }
        xo_emit_bc_load_const_tok(e, 16);
        xo_emit_bc_pop_jump_if(e, true, 0);  // spans the inner jump
        xo_emit_bc_load_const_tok(e, 16);
        xo_emit_bc_pop_jump_if(e, true, 1);
        for (int i = 0; i < 59; ++i) {
            xo_emit_bc_rot_two(e);
        }
        xo_emit_bc_label_assign(e, 1);
        xo_emit_bc_label_assign(e, 0);
        xo_emit_bc_load_const_tok(e, 15);
        xo_emit_bc_return_value(e);
    });
    xo_bc_prelude_t pre;
    xo_bc_decode_prelude(s->raw_code->fun_data, &pre);
    const byte *ip = pre.opcodes + 2;
    int32_t off0 = xo_bc_decode_jump_offset(&ip, true);
    const byte *label = ip + off0;
    ip += 2;
    int32_t off1 = xo_bc_decode_jump_offset(&ip, true);
    EXPECT_EQ(off1, 59);
    EXPECT_EQ(off0, 62);  // measured as 64 in the code-size pass, then shrunk
    EXPECT_EQ(ip + off1, label);
    EXPECT_EQ(*label, XO_BC_LOAD_CONST_NONE);
    EXPECT_EQ(emit_calls, 2);
}

// A jump longer than the two-byte offset allows is RuntimeError "bytecode overflow" at the
// final emit pass (never a silently wrapped offset).
namespace {
void long_jump_body(emit_t *e, int gap) {
    xo_emit_bc_load_const_tok(e, 16);
    xo_emit_bc_pop_jump_if(e, true, 0);
    for (int i = 0; i < gap; ++i) {
        xo_emit_bc_rot_two(e);
    }
    xo_emit_bc_label_assign(e, 0);
    xo_emit_bc_load_const_tok(e, 15);
    xo_emit_bc_return_value(e);
}

// Runs all passes over [s]; returns the exception raised, or null. No C++ objects here.
__attribute__((noinline)) void *emit_long_jump(emit_t *e, scope_t *s, xo_emit_common_t *ec, int gap) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        for (uint8_t pass : {XO_PASS_STACK_SIZE, XO_PASS_CODE_SIZE}) {
            if (pass == XO_PASS_CODE_SIZE) {
                ec->children = (xo_raw_code_t **)m_malloc0(sizeof(xo_raw_code_t *));
            }
            xo_emit_bc_start_pass(e, pass, s);
            long_jump_body(e, gap);
            xo_emit_bc_end_pass(e);
        }
        do {
            xo_emit_bc_start_pass(e, XO_PASS_EMIT, s);
            long_jump_body(e, gap);
        } while (!xo_emit_bc_end_pass(e));
        nlr_pop();
        return nullptr;
    }
    return nlr.ret_val;
}
}  // namespace

TEST(EmitGolden, BytecodeOverflow) {
    {
        Harness h;
        scope_t *s = make_scope(SCOPE_FUNCTION, "ok");
        EXPECT_EQ(emit_long_jump(h.emit, s, &h.ec, 0x3FFF - 10), nullptr);
        EXPECT_EQ(s->raw_code->kind, XO_CODE_BYTECODE);
    }
    Harness h;
    scope_t *s = make_scope(SCOPE_FUNCTION, "big");
    void *exc = emit_long_jump(h.emit, s, &h.ec, 0x4000);
    ASSERT_NE(exc, nullptr);
    EXPECT_EQ(xo_obj_get_type((xo_obj_t)exc), &xo_type_RuntimeError);
    EXPECT_EQ(s->raw_code->kind, XO_CODE_RESERVED);  // the record is not filled
}
