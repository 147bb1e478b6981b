// The bytecode emitter: instructions, labels and jump offsets, the prelude and the
// line-number table, over the stack-size, code-size and emit passes.
#include "py/emitbc.h"

#include <cassert>
#include <cstring>

#include "py/objexcept.h"
#include "py/runtime.h"
#include "supervisor/shared/translate/translate.h"


// Operators the emitter itself refers to (numbering of the runtime's binary operators).
enum : int {
    BOP_IN = 6,
    BOP_IS = 7,
    BOP_EXCEPTION_MATCH = 8,
    BOP_NOT_IN = 50,
    BOP_IS_NOT = 51,
    UOP_NOT = 3,
};

#define TOKEN_ELLIPSIS 13
#define TOKEN_KW_FALSE 14
#define TOKEN_KW_TRUE 16
// All bits set, so the memset with 0xFF in xo_emit_bc_start_pass marks every label at once, and no
// real offset can equal it.
#define LABEL_UNASSIGNED ((size_t)-1)

emit_t *emit_bc_new(xo_emit_common_t *emit_common) {
    emit_t *emit = (emit_t *)m_malloc0(sizeof(emit_t));
    emit->emit_common = emit_common;
    return emit;
}

// Has to run before the first stack-size pass, which fills this table. The extra byte keeps the
// request non-zero when no scope uses a label.
void emit_bc_set_max_num_labels(emit_t *emit, size_t n) {
    emit->max_num_labels = n;
    emit->label_offsets = (size_t *)m_malloc(n * sizeof(size_t) + 1);
}

void emit_bc_free(emit_t *emit) {
    m_free(emit->label_offsets);
    m_free(emit);
}

// ---- writing bytes ----

// Room for [n] bytes of the prelude and source-info section at the current position.
static byte *code_info_room(emit_t *emit, size_t n) {
    size_t at = emit->code_info_offset;
    emit->code_info_offset += n;
    if (emit->pass == XO_PASS_EMIT && at + n <= emit->code_info_size && at + n <= emit->code_alloc) {
        return emit->code_base + at;
    }
    return emit->dummy_data;
}

// The first call, with a null buffer, only returns the encoded length; the second writes the
// bytes.
static void code_info_uint(emit_t *emit, uint32_t val) {
    byte *p = code_info_room(emit, xo_encode_uint(nullptr, val));
    xo_encode_uint(p, val);
}

static void code_info_qstr(emit_t *emit, qstr qst) {
    code_info_uint(emit, (uint32_t)xo_emit_common_use_qstr(emit->emit_common, qst));
}

// Room for [n] bytes of instructions; dropped (not counted) while dead code is suppressed.
static byte *bytecode_room(emit_t *emit, size_t n) {
    if (emit->suppress) {
        return emit->dummy_data;
    }
    size_t at = emit->bytecode_offset;
    emit->bytecode_offset += n;
    // Instructions sit directly behind the prelude and source info, so their place depends on the
    // section size measured by the previous pass. The bytecode offset itself, which labels and
    // jumps use, does not include that section.
    size_t pos = emit->code_info_size + at;
    if (emit->pass == XO_PASS_EMIT && at + n <= emit->bytecode_size && pos + n <= emit->code_alloc) {
        return emit->code_base + pos;
    }
    return emit->dummy_data;
}

// Tracks the depth and keeps its high-water mark in the scope, which sizes the frame in
// write_prelude. It runs for suppressed code too, so the depth stays balanced when the next label
// makes code live again. Each delta is therefore the net effect of the instruction on the path
// that falls through.
static void adjust_stack(emit_t *emit, int delta) {
    if (emit->pass == XO_PASS_SCOPE) {
        return;
    }
    emit->stack_size += delta;
    assert(emit->stack_size >= 0);
    if (emit->stack_size > emit->scope->stack_size) {
        emit->scope->stack_size = emit->stack_size;
    }
}

static void write_op(emit_t *emit, int stack_adj, byte op) {
    adjust_stack(emit, stack_adj);
    *bytecode_room(emit, 1) = op;
}

static void write_op_uint(emit_t *emit, int stack_adj, byte op, uint32_t val) {
    adjust_stack(emit, stack_adj);
    if (emit->suppress) {
        return;
    }
    byte *p = bytecode_room(emit, 1 + xo_encode_uint(nullptr, val));
    p[0] = op;
    // In the sink the operand overwrites the opcode instead of following it, because the sink is
    // only as long as the longest encoded integer.
    xo_encode_uint(p == emit->dummy_data ? p : p + 1, val);
}

// The index is looked up before the suppression check, so a name used only in dead code still gets
// a place in the module's table.
static void write_op_qstr(emit_t *emit, int stack_adj, byte op, qstr qst) {
    write_op_uint(emit, stack_adj, op, (uint32_t)xo_emit_common_use_qstr(emit->emit_common, qst));
}

static void write_op_raw_byte(emit_t *emit, byte b) {
    *bytecode_room(emit, 1) = b;
}

// A jump: opcode, offset (relative to the byte after the offset field) and an optional raw
// byte. The measuring pass counts every offset as two bytes; later passes choose the short
// form when the offset (from this pass's or, for forward labels, the previous pass's label
// positions, which only shrink) fits.
static void write_jump(emit_t *emit, int stack_adj, byte op, size_t label, bool is_signed, int extra) {
    adjust_stack(emit, stack_adj);
    if (emit->suppress) {
        return;
    }
    size_t n_extra = extra >= 0 ? 1 : 0;
    // No label position is reliable yet, so the long form is assumed: one opcode byte, two offset
    // bytes and the optional extra. Starting from the largest size is what lets later passes only
    // shrink.
    if (emit->pass < XO_PASS_CODE_SIZE) {
        bytecode_room(emit, 3 + n_extra);
        return;
    }
    size_t cur = emit->bytecode_offset;
    size_t target = emit->label_offsets[label];
    // The offset counts from the end of the jump, so it depends on the length being chosen. A jump
    // at 10 to a label at 50 has offset 38 in the short form (10 + 2) and 37 in the long one (10 +
    // 3); a jump at 20 back to 4 has -18 in the short form.
    int32_t off = (int32_t)(target - (cur + 2));
    size_t len = 1;
    if (target == LABEL_UNASSIGNED || xo_bc_jump_offset_len(off, is_signed) != 1) {
        len = 2;
        off = (int32_t)(target - (cur + 3));
    }
    byte *p = bytecode_room(emit, 1 + len + n_extra);
    p[0] = op;
    byte *q = p == emit->dummy_data ? p : p + 1;
    bool fits = target != LABEL_UNASSIGNED && xo_bc_encode_jump_offset(q, off, is_signed, len);
    // Only the emit pass records this; in the code-size pass a forward label still holds its
    // larger position from the pass before, so a misfit there may not last.
    if (!fits && emit->pass == XO_PASS_EMIT) {
        emit->overflow = true;
    }
    if (n_extra) {
        (p == emit->dummy_data ? p : p + 1 + len)[0] = (byte)extra;
    }
}

// ---- passes ----

static void write_prelude(emit_t *emit, scope_t *scope) {
    xo_bc_signature_t sig;
    sig.n_state = scope->num_locals + scope->stack_size;
    // A frame has at least one state slot, even with no locals and an empty stack.
    if (sig.n_state == 0) {
        sig.n_state = 1;
    }
    sig.n_exc_stack = scope->exc_stack_size;
    sig.scope_flags = scope->scope_flags & XO_SCOPE_FLAG_PRELUDE_MASK;
    sig.n_pos_args = scope->num_pos_args;
    sig.n_kwonly_args = scope->num_kwonly_args;
    sig.n_def_pos_args = scope->num_def_pos_args;
    // Both fields can be longer than the scratch area: write them a byte at a time.
    byte buf[16];
    size_t n = xo_bc_encode_signature(buf, &sig);
    for (size_t i = 0; i < n; ++i) {
        *code_info_room(emit, 1) = buf[i];
    }
    // These sizes come before the data they describe, so each pass can only write what the
    // previous pass measured. The value written is remembered, and xo_emit_bc_end_pass compares it
    // with the size this pass really produced.
    uint32_t n_info = emit->pass >= XO_PASS_CODE_SIZE ? emit->n_info : 0;
    uint32_t n_cell = emit->pass >= XO_PASS_CODE_SIZE ? emit->n_cell : 0;
    emit->n_info_written = n_info;
    n = xo_bc_encode_size(buf, n_info, n_cell);
    for (size_t i = 0; i < n; ++i) {
        *code_info_room(emit, 1) = buf[i];
    }
}

// Writes the scope's name and then exactly one name per argument, in local-number order. A
// position with no matching parameter entry gets the star name, so later names keep their
// positions.
static void write_source_info_head(emit_t *emit, scope_t *scope) {
    code_info_qstr(emit, scope->simple_name);
    size_t n_args = (size_t)scope->num_pos_args + scope->num_kwonly_args;
    for (size_t i = 0; i < n_args; ++i) {
        qstr qst = XO_QSTR__star_;
        for (size_t j = 0; j < scope->id_info_len; ++j) {
            id_info_t *id = &scope->id_info[j];
            if ((id->flags & ID_FLAG_IS_PARAM) && id->local_num == i) {
                qst = id->qst;
                break;
            }
        }
        code_info_qstr(emit, qst);
    }
}

void xo_emit_bc_start_pass(emit_t *emit, uint8_t pass, scope_t *scope) {
    emit->pass = pass;
    emit->stack_size = 0;
    emit->suppress = false;
    emit->scope = scope;
    emit->last_source_line_offset = 0;
    emit->last_source_line = 1;
    emit->bytecode_offset = 0;
    emit->code_info_offset = 0;
    emit->overflow = false;
    // Child functions are numbered afresh in each pass, in the order they are met, so the same
    // function gets the same index every time.
    emit->emit_common->ct_cur_child = 0;
    // Jumps read label positions left by the previous pass, so the table is cleared only here,
    // once per scope. Clearing it in a later pass would lose the forward positions.
    if (pass == XO_PASS_STACK_SIZE) {
        memset(emit->label_offsets, 0xFF, emit->max_num_labels * sizeof(size_t));
        emit->n_info = 0;
        emit->n_cell = 0;
    }
    if (pass == XO_PASS_SCOPE) {
        return;
    }
    // This order matters: write_prelude reads the section size left by the previous pass, and the
    // next statement overwrites that field with a start offset. xo_emit_bc_end_pass subtracts the
    // offset again to get the length.
    write_prelude(emit, scope);
    emit->n_info = (uint32_t)emit->code_info_offset;  // start of the source info, for now
    write_source_info_head(emit, scope);
}

// Appends one byte per cell variable, its local number, after the source info. The count goes into
// the next pass's prelude.
static void write_cells(emit_t *emit) {
    scope_t *scope = emit->scope;
    uint32_t n_cell = 0;
    for (size_t i = 0; i < scope->id_info_len; ++i) {
        id_info_t *id = &scope->id_info[i];
        if (id->kind == ID_INFO_KIND_CELL) {
            *code_info_room(emit, 1) = (byte)id->local_num;
            ++n_cell;
        }
    }
    emit->n_cell = n_cell;
}

bool xo_emit_bc_end_pass(emit_t *emit) {
    if (emit->pass == XO_PASS_SCOPE) {
        return true;
    }
    // Must come before write_cells, because the cell bytes are counted separately and are not part
    // of the source info length.
    emit->n_info = (uint32_t)(emit->code_info_offset - emit->n_info);
    write_cells(emit);
    if (emit->pass == XO_PASS_STACK_SIZE) {
        emit->code_info_size = emit->code_info_offset;
        emit->bytecode_size = emit->bytecode_offset;
        return true;
    }
    if (emit->pass == XO_PASS_CODE_SIZE) {
        emit->code_info_size = emit->code_info_offset;
        emit->bytecode_size = emit->bytecode_offset;
        // The buffer is allocated once per scope from the sizes measured here. Repeated emit
        // passes lay the code out again inside the same buffer.
        emit->code_alloc = emit->code_info_size + emit->bytecode_size;
        emit->code_base = (byte *)m_malloc_without_collect(emit->code_alloc + 1);
        return true;
    }
    // The source info length is checked as well as the totals, because the prelude already holds
    // the length from the previous pass and must agree with what was written.
    if (emit->code_info_offset != emit->code_info_size || emit->bytecode_offset != emit->bytecode_size
        || emit->n_info != emit->n_info_written) {
        // Offsets shrank: lay the code out again with the new sizes.
        emit->code_info_size = emit->code_info_offset;
        emit->bytecode_size = emit->bytecode_offset;
        return false;
    }
    // Looked at only after the layout has settled. The flag is reset at the start of each pass, so
    // a jump that was too long in an earlier layout does not count.
    if (emit->overflow) {
        xo_emit_bc_raise_bytecode_overflow();
    }
    xo_emit_glue_assign_bytecode(emit->scope->raw_code, emit->code_base, emit->emit_common->children,
                                 emit->scope->scope_flags, emit->code_info_size + emit->bytecode_size,
                                 emit->emit_common->ct_cur_child);
    return true;
}

const byte *xo_emit_bc_code(emit_t *emit, size_t *len) {
    *len = emit->code_info_size + emit->bytecode_size;
    return emit->code_base;
}

void xo_emit_bc_set_source_line(emit_t *emit, size_t line) {
    if (emit->pass == XO_PASS_SCOPE || emit->emit_common->opt_level >= 3) {
        return;
    }
    // Recorded lines only move forward. Code from the same or an earlier line adds no entry and
    // stays with the line recorded last.
    if (line <= emit->last_source_line) {
        return;
    }
    uint32_t bytes_to_skip = (uint32_t)(emit->bytecode_offset - emit->last_source_line_offset);
    uint32_t lines_to_skip = (uint32_t)(line - emit->last_source_line);
    while (bytes_to_skip != 0 || lines_to_skip != 0) {
        // One entry may not hold the whole distance, so the loop runs until both counts are used
        // up. The first call works on copies to learn the entry's length; the second writes it and
        // reduces the real counts.
        uint32_t b = bytes_to_skip, l = lines_to_skip;
        size_t n = xo_bc_encode_line_entry(nullptr, &b, &l);
        xo_bc_encode_line_entry(code_info_room(emit, n), &bytes_to_skip, &lines_to_skip);
    }
    emit->last_source_line_offset = emit->bytecode_offset;
    emit->last_source_line = line;
}

void xo_emit_bc_adjust_stack_size(emit_t *emit, int delta) {
    adjust_stack(emit, delta);
}

// ---- constants ----

void xo_emit_bc_load_const_tok(emit_t *emit, int tok) {
    if (tok == TOKEN_ELLIPSIS) {
        xo_emit_bc_load_const_obj(emit, (xo_obj_t)xo_const_ellipsis);
        return;
    }
    assert(tok >= TOKEN_KW_FALSE && tok <= TOKEN_KW_TRUE);
    // Relies on the False, None and True tokens (14, 15, 16) being in the same order as their
    // opcodes: token 15 gives the opcode one after XO_BC_LOAD_CONST_FALSE.
    write_op(emit, 1, (byte)(tok + (XO_BC_LOAD_CONST_FALSE - TOKEN_KW_FALSE)));
}

void xo_emit_bc_load_const_small_int(emit_t *emit, int32_t v) {
    // Small values are folded into the opcode, one byte in all. The excess shifts the range so
    // that negative values also map to opcodes at or above the base.
    if (v >= XO_BC_SMALL_INT_MULTI_MIN && v <= XO_BC_SMALL_INT_MULTI_MAX) {
        write_op(emit, 1, (byte)(XO_BC_LOAD_CONST_SMALL_INT_MULTI + XO_BC_LOAD_CONST_SMALL_INT_MULTI_EXCESS + v));
        return;
    }
    // Same shape as write_op_uint, but with the signed encoding, which that helper does not offer.
    adjust_stack(emit, 1);
    if (emit->suppress) {
        return;
    }
    byte *p = bytecode_room(emit, 1 + xo_encode_sint(nullptr, v));
    p[0] = XO_BC_LOAD_CONST_SMALL_INT;
    xo_encode_sint(p == emit->dummy_data ? p : p + 1, v);
}

void xo_emit_bc_load_const_str(emit_t *emit, qstr qst) {
    write_op_qstr(emit, 1, XO_BC_LOAD_CONST_STRING, qst);
}

void xo_emit_bc_load_const_obj(emit_t *emit, xo_obj_t obj) {
    write_op_uint(emit, 1, XO_BC_LOAD_CONST_OBJ, (uint32_t)xo_emit_common_use_const(emit->emit_common, obj));
}

void xo_emit_bc_load_null(emit_t *emit) {
    write_op(emit, 1, XO_BC_LOAD_NULL);
}

// ---- names ----

void xo_emit_bc_load_local(emit_t *emit, qstr qst, size_t local_num, int kind) {
    (void)qst;
    // The first 16 fast locals have their number in the opcode: local 5 is XO_BC_LOAD_FAST_MULTI +
    // 5 in one byte, while local 16 needs XO_BC_LOAD_FAST_N and an operand. Cells use the operand
    // form for every number.
    if (kind == XO_EMIT_IDOP_LOCAL_FAST && local_num < 16) {
        write_op(emit, 1, (byte)(XO_BC_LOAD_FAST_MULTI + local_num));
    } else {
        write_op_uint(emit, 1, kind == XO_EMIT_IDOP_LOCAL_FAST ? XO_BC_LOAD_FAST_N : XO_BC_LOAD_DEREF,
                      (uint32_t)local_num);
    }
}

void xo_emit_bc_store_local(emit_t *emit, qstr qst, size_t local_num, int kind) {
    (void)qst;
    if (kind == XO_EMIT_IDOP_LOCAL_FAST && local_num < 16) {
        write_op(emit, -1, (byte)(XO_BC_STORE_FAST_MULTI + local_num));
    } else {
        write_op_uint(emit, -1, kind == XO_EMIT_IDOP_LOCAL_FAST ? XO_BC_STORE_FAST_N : XO_BC_STORE_DEREF,
                      (uint32_t)local_num);
    }
}

void xo_emit_bc_delete_local(emit_t *emit, qstr qst, size_t local_num, int kind) {
    (void)qst;
    write_op_uint(emit, 0, kind == XO_EMIT_IDOP_LOCAL_FAST ? XO_BC_DELETE_FAST : XO_BC_DELETE_DEREF,
                  (uint32_t)local_num);
}

void xo_emit_bc_load_global(emit_t *emit, qstr qst, int kind) {
    write_op_qstr(emit, 1, kind == XO_EMIT_IDOP_GLOBAL_NAME ? XO_BC_LOAD_NAME : XO_BC_LOAD_GLOBAL, qst);
}

void xo_emit_bc_store_global(emit_t *emit, qstr qst, int kind) {
    write_op_qstr(emit, -1, kind == XO_EMIT_IDOP_GLOBAL_NAME ? XO_BC_STORE_NAME : XO_BC_STORE_GLOBAL, qst);
}

void xo_emit_bc_delete_global(emit_t *emit, qstr qst, int kind) {
    write_op_qstr(emit, 0, kind == XO_EMIT_IDOP_GLOBAL_NAME ? XO_BC_DELETE_NAME : XO_BC_DELETE_GLOBAL, qst);
}

void xo_emit_bc_attr(emit_t *emit, qstr qst, int kind) {
    if (kind == XO_EMIT_ATTR_LOAD) {
        write_op_qstr(emit, 0, XO_BC_LOAD_ATTR, qst);
        return;
    }
    // Deleting is storing null. The object is on top of the stack, so null is pushed and swapped
    // beneath it, where a store expects the value. Delete nets -1 (+1, then -2), which removes the
    // object.
    if (kind == XO_EMIT_ATTR_DELETE) {
        xo_emit_bc_load_null(emit);
        xo_emit_bc_rot_two(emit);
    }
    write_op_qstr(emit, -2, XO_BC_STORE_ATTR, qst);
}

void xo_emit_bc_subscr(emit_t *emit, int kind) {
    if (kind == XO_EMIT_SUBSCR_LOAD) {
        write_op(emit, -1, XO_BC_LOAD_SUBSCR);
        return;
    }
    // As with attributes, a null value marks deletion. Rotating three turns object, index, null
    // into null, object, index, the order a store takes; the net effect is -2.
    if (kind == XO_EMIT_SUBSCR_DELETE) {
        xo_emit_bc_load_null(emit);
        xo_emit_bc_rot_three(emit);
    }
    write_op(emit, -3, XO_BC_STORE_SUBSCR);
}

// Leaves two entries for xo_emit_bc_call_method to consume. The plain form makes them from one
// object (+1), the super form from three entries (-1).
void xo_emit_bc_load_method(emit_t *emit, qstr qst, bool is_super) {
    write_op_qstr(emit, is_super ? -1 : 1, is_super ? XO_BC_LOAD_SUPER_METHOD : XO_BC_LOAD_METHOD, qst);
}

void xo_emit_bc_load_build_class(emit_t *emit) {
    write_op(emit, 1, XO_BC_LOAD_BUILD_CLASS);
}

void xo_emit_bc_dup_top(emit_t *emit) { write_op(emit, 1, XO_BC_DUP_TOP); }
void xo_emit_bc_dup_top_two(emit_t *emit) { write_op(emit, 2, XO_BC_DUP_TOP_TWO); }
void xo_emit_bc_pop_top(emit_t *emit) { write_op(emit, -1, XO_BC_POP_TOP); }
void xo_emit_bc_rot_two(emit_t *emit) { write_op(emit, 0, XO_BC_ROT_TWO); }
void xo_emit_bc_rot_three(emit_t *emit) { write_op(emit, 0, XO_BC_ROT_THREE); }

// ---- flow ----

void xo_emit_bc_label_assign(emit_t *emit, size_t label) {
    // A label can be reached by a jump, so code after it is live again even if the code before it
    // ended in a jump, return or raise.
    emit->suppress = false;
    if (emit->pass == XO_PASS_SCOPE) {
        return;
    }
    assert(label < emit->max_num_labels);
    if (emit->pass > XO_PASS_STACK_SIZE) {
        // Offsets only shrink from pass to pass; anything else breaks the jump sizing.
        assert(emit->bytecode_offset <= emit->label_offsets[label]);
    }
    emit->label_offsets[label] = emit->bytecode_offset;
}

// Code after an unconditional jump cannot run, so it is dropped until the next label. Conditional
// jumps leave suppression alone because they can fall through.
void xo_emit_bc_jump(emit_t *emit, size_t label) {
    write_jump(emit, 0, XO_BC_JUMP, label, true, -1);
    emit->suppress = true;
}

void xo_emit_bc_pop_jump_if(emit_t *emit, bool cond, size_t label) {
    write_jump(emit, -1, cond ? XO_BC_POP_JUMP_IF_TRUE : XO_BC_POP_JUMP_IF_FALSE, label, true, -1);
}

// The -1 is for falling through, where the value is popped; a taken jump keeps it. In "a and b"
// the depth is 1 after a, 0 after this jump and 1 after b, so both paths reach the label at depth
// 1. The offset is unsigned, so the label must lie ahead.
void xo_emit_bc_jump_if_or_pop(emit_t *emit, bool cond, size_t label) {
    write_jump(emit, -1, cond ? XO_BC_JUMP_IF_TRUE_OR_POP : XO_BC_JUMP_IF_FALSE_OR_POP, label, false, -1);
}

void xo_emit_bc_unwind_jump(emit_t *emit, size_t label, size_t except_depth) {
    // The for-loop mark is not part of the label number and must be removed before the label table
    // is indexed.
    size_t target = label & ~(size_t)XO_EMIT_BREAK_FROM_FOR;
    if (except_depth == 0) {
        if (label & XO_EMIT_BREAK_FROM_FOR) {
            // Drop the iterator block; the depth after this point is dead anyway.
            for (int i = 0; i < 4; ++i) {
                write_op_raw_byte(emit, XO_BC_POP_TOP);
            }
        }
        xo_emit_bc_jump(emit, target);
        return;
    }
    // The extra byte holds the number of blocks to leave in its low seven bits and the for-loop
    // mark in the top bit: leaving 2 blocks out of a for loop gives 0x82.
    int depth = (int)except_depth | ((label & XO_EMIT_BREAK_FROM_FOR) ? 0x80 : 0);
    write_jump(emit, 0, XO_BC_UNWIND_JUMP, target, true, depth & 0xFF);
    emit->suppress = true;
}

void xo_emit_bc_setup_block(emit_t *emit, size_t label, int kind) {
    // Indexed by the XO_EMIT_SETUP_BLOCK_* values, so the order here must match theirs.
    static const byte ops[] = {XO_BC_SETUP_WITH, XO_BC_SETUP_EXCEPT, XO_BC_SETUP_FINALLY};
    write_jump(emit, kind == XO_EMIT_SETUP_BLOCK_WITH ? 2 : 0, ops[kind], label, false, -1);
}

// The normal path falls in with None on top, and the exception path enters at the label. The
// temporary +2 raises the recorded maximum depth and is taken back within the -4, so the whole
// sequence nets -1.
void xo_emit_bc_with_cleanup(emit_t *emit, size_t label) {
    xo_emit_bc_load_const_tok(emit, TOKEN_KW_FALSE + 1);  // None
    xo_emit_bc_label_assign(emit, label);
    adjust_stack(emit, 2);  // the handler's values
    write_op(emit, -4, XO_BC_WITH_CLEANUP);
}

void xo_emit_bc_end_finally(emit_t *emit) { write_op(emit, -1, XO_BC_END_FINALLY); }

// The on-stack form turns the iterable's one slot into the four-slot iterator block, hence +3; the
// other form replaces the iterable in place.
void xo_emit_bc_get_iter(emit_t *emit, bool use_stack) {
    write_op(emit, use_stack ? 3 : 0, use_stack ? XO_BC_GET_ITER_STACK : XO_BC_GET_ITER);
}

void xo_emit_bc_for_iter(emit_t *emit, size_t label) {
    write_jump(emit, 1, XO_BC_FOR_ITER, label, false, -1);
}

// Writes no instruction; it only takes the four-slot iterator block off the tracked depth. The
// break path in xo_emit_bc_unwind_jump pops the same four slots explicitly.
void xo_emit_bc_for_iter_end(emit_t *emit) { adjust_stack(emit, -4); }

void xo_emit_bc_pop_except_jump(emit_t *emit, size_t label) {
    write_jump(emit, 0, XO_BC_POP_EXCEPT_JUMP, label, false, -1);
}

// Accounting only, for entries present when a handler is entered. Start and end together leave +1,
// the amount xo_emit_bc_end_finally takes off.
void xo_emit_bc_start_except_handler(emit_t *emit) { adjust_stack(emit, 4); }
void xo_emit_bc_end_except_handler(emit_t *emit) { adjust_stack(emit, -3); }

// ---- operators ----

void xo_emit_bc_unary_op(emit_t *emit, int op) {
    write_op(emit, 0, (byte)(XO_BC_UNARY_OP_MULTI + op));
}

// "not in" and "is not" have no opcode of their own here: each becomes the positive test followed
// by a logical not, two bytes in all. The depth change is still -1, because the not replaces its
// operand.
void xo_emit_bc_binary_op(emit_t *emit, int op) {
    bool invert = false;
    if (op == BOP_NOT_IN) {
        op = BOP_IN;
        invert = true;
    } else if (op == BOP_IS_NOT) {
        op = BOP_IS;
        invert = true;
    }
    write_op(emit, -1, (byte)(XO_BC_BINARY_OP_MULTI + op));
    if (invert) {
        xo_emit_bc_unary_op(emit, UOP_NOT);
    }
}

// ---- building ----

void xo_emit_bc_build(emit_t *emit, size_t n, int kind) {
    // A map is pushed before its entries, which xo_emit_bc_store_map then adds by popping two
    // values each time. The other kinds consume n entries and push one result: n = 3 gives -2, and
    // n = 0 gives +1.
    int adj = kind == XO_EMIT_BUILD_MAP ? 1 : 1 - (int)n;
    write_op_uint(emit, adj, (byte)(XO_BC_BUILD_TUPLE + kind), (uint32_t)n);
}

void xo_emit_bc_store_map(emit_t *emit) { write_op(emit, -2, XO_BC_STORE_MAP); }

// Packs the collection's stack position and its type into one operand, with the type in the low
// two bits. A dict has a key and a value above it instead of one value, so its position is one
// deeper: index 3 gives (4 << 2) | 1 = 17, while a list at index 3 gives 12.
void xo_emit_bc_store_comp(emit_t *emit, scope_kind_t kind, size_t stack_index) {
    uint32_t t = kind == SCOPE_LIST_COMP ? 0 : kind == SCOPE_DICT_COMP ? 1 : 2;
    uint32_t k = kind == SCOPE_DICT_COMP ? 1 : 0;
    write_op_uint(emit, kind == SCOPE_DICT_COMP ? -2 : -1, XO_BC_STORE_COMP,
                  (uint32_t)((stack_index + k) << 2) | t);
}

// One sequence is replaced by its n items, so an empty target list (n = 0) nets -1.
void xo_emit_bc_unpack_sequence(emit_t *emit, size_t n) {
    write_op_uint(emit, (int)n - 1, XO_BC_UNPACK_SEQUENCE, (uint32_t)n);
}

// The sequence becomes the items before and after the star plus one entry for the starred target.
// For "a, *b, c" the operand is 1 | 1 << 8 = 257 and the depth grows by 2.
void xo_emit_bc_unpack_ex(emit_t *emit, size_t n_before, size_t n_after) {
    write_op_uint(emit, (int)(n_before + n_after), XO_BC_UNPACK_EX, (uint32_t)(n_before | n_after << 8));
}

// ---- functions and calls ----

static uint32_t next_child(emit_t *emit, scope_t *scope) {
    xo_emit_common_t *ec = emit->emit_common;
    uint32_t idx = ec->ct_cur_child++;
    if (emit->pass == XO_PASS_EMIT && ec->children != nullptr) {
        ec->children[idx] = scope->raw_code;
    }
    return idx;
}

void xo_emit_bc_make_function(emit_t *emit, scope_t *scope, size_t n_pos_defaults, size_t n_kw_defaults) {
    uint32_t idx = next_child(emit, scope);
    if (n_pos_defaults == 0 && n_kw_defaults == 0) {
        write_op_uint(emit, 1, XO_BC_MAKE_FUNCTION, idx);
    } else {
        // Two entries, the positional and the keyword defaults, are replaced by the function. Both
        // must be on the stack even when only one kind is present.
        write_op_uint(emit, -1, XO_BC_MAKE_FUNCTION_DEFARGS, idx);
    }
}

void xo_emit_bc_make_closure(emit_t *emit, scope_t *scope, size_t n_closed_over, size_t n_pos_defaults,
                             size_t n_kw_defaults) {
    uint32_t idx = next_child(emit, scope);
    if (n_pos_defaults == 0 && n_kw_defaults == 0) {
        // The closed-over cells are consumed and one closure is pushed: two cells give -1. With
        // defaults, two more entries are consumed.
        write_op_uint(emit, 1 - (int)n_closed_over, XO_BC_MAKE_CLOSURE, idx);
    } else {
        write_op_uint(emit, -1 - (int)n_closed_over, XO_BC_MAKE_CLOSURE_DEFARGS, idx);
    }
    // The cell count follows the child index as a plain byte, not an encoded integer, so it must
    // be below 256.
    write_op_raw_byte(emit, (byte)n_closed_over);
}

// The result takes the callee's slot, so the change is minus the arguments, with a keyword
// argument taking two slots. Two positional and one keyword argument give -4 and the operand 2 | 1
// << 8 = 258. A method call also drops its second callee slot, and a starred call uses the next
// opcode and consumes one more entry.
static void emit_call(emit_t *emit, byte op, int extra, size_t n_pos, size_t n_kw, size_t star_flags) {
    int adj = -(int)(n_pos + 2 * n_kw) - extra - (star_flags ? 1 : 0);
    write_op_uint(emit, adj, (byte)(op + (star_flags ? 1 : 0)), (uint32_t)(n_pos | n_kw << 8));
}

void xo_emit_bc_call_function(emit_t *emit, size_t n_pos, size_t n_kw, size_t star_flags) {
    emit_call(emit, XO_BC_CALL_FUNCTION, 0, n_pos, n_kw, star_flags);
}

void xo_emit_bc_call_method(emit_t *emit, size_t n_pos, size_t n_kw, size_t star_flags) {
    emit_call(emit, XO_BC_CALL_METHOD, 1, n_pos, n_kw, star_flags);
}

void xo_emit_bc_return_value(emit_t *emit) {
    write_op(emit, -1, XO_BC_RETURN_VALUE);
    emit->suppress = true;
}

void xo_emit_bc_raise_varargs(emit_t *emit, size_t n) {
    assert(n <= 2);
    // The three raise opcodes are consecutive, for no operand, an exception, and an exception with
    // its cause.
    write_op(emit, -(int)n, (byte)(XO_BC_RAISE_LAST + n));
    emit->suppress = true;
}

void xo_emit_bc_yield(emit_t *emit, int kind) {
    // Yielding a value swaps it for the value sent back, so the depth stays the same; yield-from
    // turns two entries into one.
    write_op(emit, kind == XO_EMIT_YIELD_VALUE ? 0 : -1, (byte)(XO_BC_YIELD_VALUE + kind));
    // Set even when the yield is in suppressed code, since an unreachable yield still makes a
    // Python function a generator. write_prelude runs at the start of a pass, so it relies on an
    // earlier pass having set this flag.
    emit->scope->scope_flags |= XO_SCOPE_FLAG_GENERATOR;
}

// Importing a name turns two entries into the module; importing from it keeps the module and
// pushes the attribute; the star form consumes the module.
void xo_emit_bc_import(emit_t *emit, qstr qst, int kind) {
    if (kind == XO_EMIT_IMPORT_NAME) {
        write_op_qstr(emit, -1, XO_BC_IMPORT_NAME, qst);
    } else if (kind == XO_EMIT_IMPORT_FROM) {
        write_op_qstr(emit, 1, XO_BC_IMPORT_FROM, qst);
    } else {
        write_op(emit, -1, XO_BC_IMPORT_STAR);
    }
}

// The normal path puts None under the top entry and jumps away. The exception path enters at the
// finally label and tests a copy of the top value against BaseException: a match falls through
// with the original still on the stack, and anything else goes to the return or unwind-jump label.
void xo_emit_bc_async_with_setup_finally(emit_t *emit, size_t label_aexit_no_exc,
                                         size_t label_finally_block, size_t label_ret_unwind_jump) {
    xo_emit_bc_load_const_tok(emit, TOKEN_KW_FALSE + 1);  // None
    xo_emit_bc_rot_two(emit);
    xo_emit_bc_jump(emit, label_aexit_no_exc);
    xo_emit_bc_label_assign(emit, label_finally_block);
    xo_emit_bc_dup_top(emit);
    xo_emit_bc_load_global(emit, XO_QSTR_BaseException, XO_EMIT_IDOP_GLOBAL_GLOBAL);
    xo_emit_bc_binary_op(emit, BOP_EXCEPTION_MATCH);
    xo_emit_bc_pop_jump_if(emit, false, label_ret_unwind_jump);
}

void xo_emit_bc_raise_bytecode_overflow(void) {
    xo_raise_msg(&xo_type_RuntimeError, XO_ERROR_TEXT("bytecode overflow"));
}
