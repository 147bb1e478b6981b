// The bytecode emitter: the compiler's whole vocabulary of instructions, written as bytes of
// the compiled-function format over the stack-size, code-size and emit passes, with the
// prelude, the line-number table, labels and jump offsets.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/bc0.h"
#include "py/emitglue.h"
#include "py/scope.h"

// Compiler passes; the emitter writes nothing in the scope pass.
enum : uint8_t {
    XO_PASS_SCOPE = 1,
    XO_PASS_STACK_SIZE = 2,
    XO_PASS_CODE_SIZE = 3,
    XO_PASS_EMIT = 4,
};

// Label bit 15 marks a for loop's break label: leaving it drops the 4-slot iterator block.
#define XO_EMIT_BREAK_FROM_FOR 0x8000u
// Largest label number (bit 15 is the for-loop mark, 0xFFFF means "no loop").
#define XO_EMIT_MAX_LABEL 0x7FFEu

// Kinds for the name, attribute, subscript and block operations.
enum { XO_EMIT_IDOP_LOCAL_FAST = 0, XO_EMIT_IDOP_LOCAL_DEREF = 1 };
enum { XO_EMIT_IDOP_GLOBAL_NAME = 0, XO_EMIT_IDOP_GLOBAL_GLOBAL = 1 };
enum { XO_EMIT_ATTR_LOAD = 0, XO_EMIT_ATTR_STORE = 1, XO_EMIT_ATTR_DELETE = 2 };
enum { XO_EMIT_SUBSCR_LOAD = 0, XO_EMIT_SUBSCR_STORE = 1, XO_EMIT_SUBSCR_DELETE = 2 };
enum { XO_EMIT_SETUP_BLOCK_WITH = 0, XO_EMIT_SETUP_BLOCK_EXCEPT = 1, XO_EMIT_SETUP_BLOCK_FINALLY = 2 };
enum { XO_EMIT_BUILD_TUPLE = 0, XO_EMIT_BUILD_LIST = 1, XO_EMIT_BUILD_MAP = 2, XO_EMIT_BUILD_SET = 3,
       XO_EMIT_BUILD_SLICE = 4 };
enum { XO_EMIT_YIELD_VALUE = 0, XO_EMIT_YIELD_FROM = 1 };
enum { XO_EMIT_IMPORT_NAME = 0, XO_EMIT_IMPORT_FROM = 1, XO_EMIT_IMPORT_STAR = 2 };

// Limits the module's shared tables can hold; passing one is a compile error.
#define XO_EMIT_QSTR_TABLE_MAX 0xFFFFu

// State shared by the compiler and the emitter for one module. Invariant: qstr index i
// (0 = the source file name) names qstrs[i]; qstr_hash maps a qstr to its index + 1 (0 =
// empty slot) by open addressing over qstr_hash_alloc slots (a power of two, never more
// than half full). consts[0..const_len) are the module's distinct constant objects.
struct xo_emit_common_t {
    uint8_t pass;
    uint8_t opt_level;         // at 3 or more no line-number entries are written
    bool table_overflow;       // a qstr number or index did not fit 16 bits
    uint16_t ct_cur_child;
    xo_raw_code_t **children;  // the current scope's child table (code-size pass on)
    size_t qstr_len, qstr_alloc, qstr_hash_alloc;
    qstr *qstrs;
    uint32_t *qstr_hash;
    size_t const_len, const_alloc;
    xo_obj_t *consts;
};

// Prepares [ec] for a module whose source is named [source_file] (qstr index 0).
void xo_emit_common_init(xo_emit_common_t *ec, qstr source_file);

// Returns the module-wide index of [qst], giving it the next free index on first use.
size_t xo_emit_common_use_qstr(xo_emit_common_t *ec, qstr qst);

// Returns the index of constant [obj]; an equal constant (same type, same value, floats of
// the same sign, tuples element by element) already in the table shares its index.
size_t xo_emit_common_use_const(xo_emit_common_t *ec, xo_obj_t obj);

// Emitter state, one per compilation, reused for every scope.
struct emit_t {
    byte dummy_data[XO_ENCODE_UINT_MAX_BYTES];  // write sink of the measuring passes
    uint8_t pass;
    bool suppress;         // after a jump, return or raise until the next label
    int stack_size;        // current depth
    xo_emit_common_t *emit_common;
    scope_t *scope;
    size_t last_source_line_offset;
    size_t last_source_line;
    size_t max_num_labels;
    size_t *label_offsets;  // by label number; (size_t)-1 when not assigned
    size_t code_info_offset;
    size_t code_info_size;
    size_t bytecode_offset;
    size_t bytecode_size;
    byte *code_base;
    bool overflow;         // a jump offset did not fit two bytes
    uint32_t n_info;
    uint32_t n_cell;
    uint32_t n_info_written;  // the n_info this pass wrote into its size field
    size_t code_alloc;        // bytes allocated at code_base
};

// Returns a new emitter bound to [emit_common].
emit_t *emit_bc_new(xo_emit_common_t *emit_common);

// Sizes the label table for [n] labels (the largest count of any scope).
void emit_bc_set_max_num_labels(emit_t *emit, size_t n);

// Frees [emit] and its label table (not the bytecode it produced).
void emit_bc_free(emit_t *emit);

// Starts [pass] over [scope]: resets the depth and writes the prelude.
void xo_emit_bc_start_pass(emit_t *emit, uint8_t pass, scope_t *scope);

// Ends the pass. Returns false when another emit pass is needed (the sizes moved). After a
// final emit pass fills the scope's raw code; raises RuntimeError "bytecode overflow" when a
// jump did not fit.
bool xo_emit_bc_end_pass(emit_t *emit);

// Raises RuntimeError "bytecode overflow" (a jump longer than the two-byte offset form).
[[noreturn]] void xo_emit_bc_raise_bytecode_overflow(void);

// Returns the bytes of the compiled function that the last emit pass wrote (prelude then
// code), and their count in [*len]: for tests and precompiled files.
const byte *xo_emit_bc_code(emit_t *emit, size_t *len);

// Records that the code that follows belongs to source line [line].
void xo_emit_bc_set_source_line(emit_t *emit, size_t line);

void xo_emit_bc_adjust_stack_size(emit_t *emit, int delta);

// Constants. [tok] is the token kind of False, None, True or `...`.
void xo_emit_bc_load_const_tok(emit_t *emit, int tok);
void xo_emit_bc_load_const_small_int(emit_t *emit, int32_t v);
void xo_emit_bc_load_const_str(emit_t *emit, qstr qst);
void xo_emit_bc_load_const_obj(emit_t *emit, xo_obj_t obj);
void xo_emit_bc_load_null(emit_t *emit);

// Names: fast locals (kind 0) and cells (kind 1) by [local_num]; name-dictionary (kind 0)
// and global-dictionary (kind 1) names by [qst].
void xo_emit_bc_load_local(emit_t *emit, qstr qst, size_t local_num, int kind);
void xo_emit_bc_store_local(emit_t *emit, qstr qst, size_t local_num, int kind);
void xo_emit_bc_delete_local(emit_t *emit, qstr qst, size_t local_num, int kind);
void xo_emit_bc_load_global(emit_t *emit, qstr qst, int kind);
void xo_emit_bc_store_global(emit_t *emit, qstr qst, int kind);
void xo_emit_bc_delete_global(emit_t *emit, qstr qst, int kind);

void xo_emit_bc_attr(emit_t *emit, qstr qst, int kind);
void xo_emit_bc_subscr(emit_t *emit, int kind);
void xo_emit_bc_load_method(emit_t *emit, qstr qst, bool is_super);
void xo_emit_bc_load_build_class(emit_t *emit);

void xo_emit_bc_dup_top(emit_t *emit);
void xo_emit_bc_dup_top_two(emit_t *emit);
void xo_emit_bc_pop_top(emit_t *emit);
void xo_emit_bc_rot_two(emit_t *emit);
void xo_emit_bc_rot_three(emit_t *emit);

// Flow. Labels are small numbers allocated by the compiler in the same order every pass.
void xo_emit_bc_label_assign(emit_t *emit, size_t label);
void xo_emit_bc_jump(emit_t *emit, size_t label);
void xo_emit_bc_pop_jump_if(emit_t *emit, bool cond, size_t label);
void xo_emit_bc_jump_if_or_pop(emit_t *emit, bool cond, size_t label);
// Leaves [except_depth] exception blocks and jumps to [label] (bit 15: a for loop's break).
void xo_emit_bc_unwind_jump(emit_t *emit, size_t label, size_t except_depth);
void xo_emit_bc_setup_block(emit_t *emit, size_t label, int kind);
void xo_emit_bc_with_cleanup(emit_t *emit, size_t label);
void xo_emit_bc_end_finally(emit_t *emit);
void xo_emit_bc_get_iter(emit_t *emit, bool use_stack);
void xo_emit_bc_for_iter(emit_t *emit, size_t label);
void xo_emit_bc_for_iter_end(emit_t *emit);
void xo_emit_bc_pop_except_jump(emit_t *emit, size_t label);
void xo_emit_bc_start_except_handler(emit_t *emit);
void xo_emit_bc_end_except_handler(emit_t *emit);

void xo_emit_bc_unary_op(emit_t *emit, int op);
void xo_emit_bc_binary_op(emit_t *emit, int op);

// Building: [kind] is one of XO_EMIT_BUILD_*.
void xo_emit_bc_build(emit_t *emit, size_t n, int kind);
void xo_emit_bc_store_map(emit_t *emit);
void xo_emit_bc_store_comp(emit_t *emit, scope_kind_t kind, size_t stack_index);
void xo_emit_bc_unpack_sequence(emit_t *emit, size_t n);
void xo_emit_bc_unpack_ex(emit_t *emit, size_t n_before, size_t n_after);

// Functions and calls. [n_pos] and [n_kw] must be below 256 (the compiler checks).
void xo_emit_bc_make_function(emit_t *emit, scope_t *scope, size_t n_pos_defaults, size_t n_kw_defaults);
void xo_emit_bc_make_closure(emit_t *emit, scope_t *scope, size_t n_closed_over, size_t n_pos_defaults,
                             size_t n_kw_defaults);
void xo_emit_bc_call_function(emit_t *emit, size_t n_pos, size_t n_kw, size_t star_flags);
void xo_emit_bc_call_method(emit_t *emit, size_t n_pos, size_t n_kw, size_t star_flags);
void xo_emit_bc_return_value(emit_t *emit);
void xo_emit_bc_raise_varargs(emit_t *emit, size_t n);
void xo_emit_bc_yield(emit_t *emit, int kind);
void xo_emit_bc_import(emit_t *emit, qstr qst, int kind);

// The fixed head of an async-with exit sequence.
void xo_emit_bc_async_with_setup_finally(emit_t *emit, size_t label_aexit_no_exc,
                                         size_t label_finally_block, size_t label_ret_unwind_jump);
