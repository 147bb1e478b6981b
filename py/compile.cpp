// The compiler: scope pass and code passes over a parse tree, name resolution through the
// scopes, and the code of every statement and expression, driven through the emitter.

#include "py/compile.h"

#include <cstring>

#include "py/emitbc.h"
#include "py/scope.h"
#include "py/state.h"

// ---- compiler state ----

#define LABEL_NONE 0xFFFFu

// How a target is compiled. ASSIGN_STORE consumes the value on top of the stack. The other two are
// the halves of `x += v`: ASSIGN_AUG_LOAD pushes the target's present value and leaves its object
// (and index) underneath, and ASSIGN_AUG_STORE consumes those again instead of compiling them a
// second time, so `f().a += 1` calls f once.
enum { ASSIGN_STORE, ASSIGN_AUG_LOAD, ASSIGN_AUG_STORE };

// Binary and unary operator numbers the compiler emits (the runtime's numbering).
enum : int {
    // Operators without a name here are computed from token or rule numbers in comparison_op,
    // compile_binary_chain and compile_expr_stmt. Renumbering tokens, grammar rules or the
    // runtime's operators therefore has to keep those offsets valid as well as these values.
    BOP_LESS = 0,
    BOP_IN = 6,
    BOP_IS = 7,
    BOP_EXCEPTION_MATCH = 8,
    BOP_INPLACE_ADD = 14,
    BOP_OR = 22,
    BOP_POWER = 34,
    BOP_NOT_IN = 50,
    BOP_IS_NOT = 51,
    BOP_MORE = 1,
    UOP_POSITIVE = 0,
    UOP_NEGATIVE = 1,
    UOP_INVERT = 2,
    UOP_NOT = 3,
};

// Identifier record flag: the name is bound in the scope (assigned, imported, a parameter,
// a def, class or loop target). Only the compiler reads it.
#define ID_FLAG_IS_BOUND 0x08

// One compilation's state, on the machine stack. Invariant: labels are allocated in the
// same order in every pass of a scope, so a label number names the same place each time.
struct compiler_t {
    // Makes an expression statement at module level hand its value to __repl_print__ instead of
    // dropping it.
    uint8_t is_repl;
    // The pass being run. In XO_PASS_SCOPE the name functions only record names in the scope's
    // table; in the later passes they emit code from what was recorded.
    uint8_t pass;
    // This flag and the two parameter counters below describe the def or lambda whose defaults are
    // being compiled. A default may itself contain a lambda, so compile_make_function saves and
    // restores them.
    uint8_t have_star;
    xo_rom_error_text_t compile_error;  // the first SyntaxError's message, or null
    // Zero when no line was known; xo_compile_to_raw_code then falls back to the line of the
    // scope's own node.
    size_t compile_error_line;
    // Restarts at 0 for each pass of each scope, so a label number has a meaning inside one scope
    // only.
    unsigned next_label;
    // Keyword-only defaults stored in the dict so far. Zero also tells compile_param_default that
    // this dict has not been built yet.
    uint16_t num_dict_params;
    uint16_t num_default_params;
    // LABEL_NONE outside a loop. In a loop that keeps an iterator on the stack it also carries the
    // XO_EMIT_BREAK_FROM_FOR bit, so it is not a bare label number there.
    uint16_t break_label;
    uint16_t continue_label;
    // How many exception blocks are open at this point of the scope; its highest value becomes the
    // scope's exc_stack_size.
    uint16_t cur_except_level;
    // The block depth at which the innermost loop began. The difference from cur_except_level is
    // the number of blocks that a break or continue has to unwind.
    uint16_t break_continue_except_level;
    // List of scopes in order of creation. An enclosing scope stands before the scopes it
    // contains, and compile_all_scopes depends on that order.
    scope_t *scope_head;
    // The scope whose body is being compiled; a newly made scope takes it as its parent. After an
    // error it names the block to report.
    scope_t *scope_cur;
    emit_t *emit;
    // Holds the name and constant tables that the scopes of one module share; fill_constants
    // copies them out at the end.
    xo_emit_common_t emit_common;
    size_t cur_line;  // line of the node being compiled, for errors
    // Highest label count that a pass of a scope has reached; it sizes the emitter's label table
    // before the code passes.
    size_t max_labels;
};

static void compile_node(compiler_t *c, xo_parse_node_t pn);

// Records an error without unwinding anything: the caller returns normally and compilation runs on
// until compile_all_scopes looks at compile_error. Later errors are dropped, because they may only
// follow from the first. A leaf or null node has no line of its own, so the line of the node being
// compiled is used.
static void compile_syntax_error(compiler_t *c, xo_parse_node_t pn, xo_rom_error_text_t msg) {
    if (c->compile_error != nullptr) {
        return;
    }
    c->compile_error = msg;
    if (xo_parse_node_is_struct(pn)) {
        c->compile_error_line = xo_parse_node_struct(pn)->source_line;
    } else {
        c->compile_error_line = c->cur_line;
    }
}

// A call to this must not depend on the pass. If one code pass took a label that another skipped,
// the numbers after it would name different places and jumps would go astray.
static unsigned comp_next_label(compiler_t *c) {
    return c->next_label++;
}

// Relies on the order of the scope kinds: those from SCOPE_LAMBDA on keep the names they assign in
// numbered slots, while those before it keep them by name. Inserting a kind in the enumeration
// changes what note_bound does.
static bool is_function_like(const scope_t *s) {
    return s->kind >= SCOPE_LAMBDA;
}

// Also relies on the enumeration's order: the comprehension kinds have to stay together, from
// SCOPE_LIST_COMP to SCOPE_GEN_EXPR.
static bool is_comprehension(const scope_t *s) {
    return s->kind >= SCOPE_LIST_COMP && s->kind <= SCOPE_GEN_EXPR;
}

// ---- small parse-tree helpers ----

static xo_parse_node_struct_t *pns_of(xo_parse_node_t pn) {
    return xo_parse_node_struct(pn);
}

static size_t pns_n(const xo_parse_node_struct_t *pns) {
    return xo_parse_node_struct_num_nodes(pns);
}

// The node must be a struct; callers test that first or use pn_is_rule instead.
static size_t pn_rule(xo_parse_node_t pn) {
    return xo_parse_node_struct_kind(xo_parse_node_struct(pn));
}

// Returns the leaf's argument without looking at the leaf's kind. Identifiers and strings both
// carry a qstr there, so callers have to know which one they hold.
static qstr pn_id(xo_parse_node_t pn) {
    return (qstr)xo_parse_node_leaf_arg(pn);
}

// Used freely on leaves and null nodes too, for which it has to answer false; many branches test
// an optional child this way without a null check.
static bool pn_is_rule(xo_parse_node_t pn, size_t rule) {
    return xo_parse_node_is_struct_kind(pn, rule);
}

// Views [pn] as a list of [rule] items. A lone item counts as a list of one, and then *nodes may
// point at the variable behind [pn], so that variable has to live as long as the items are used.
static size_t pn_list(xo_parse_node_t *pn, size_t rule, xo_parse_node_t **nodes) {
    return xo_parse_node_extract_list(pn, rule, nodes);
}

// The scope a funcdef, lambdef, classdef or comp_for node carries in its last child.
static scope_t *pn_scope(xo_parse_node_struct_t *pns) {
    return (scope_t *)pns->nodes[pns_n(pns) - 1];
}

// The slot holds a scope pointer dressed as a parse node from here on, so it must never be handed
// to compile_node. The code passes read it back through pn_scope instead of making a second scope.
static void pn_set_scope(xo_parse_node_struct_t *pns, scope_t *scope) {
    pns->nodes[pns_n(pns) - 1] = (xo_parse_node_t)scope;
}

// ---- scopes ----

static scope_t *scope_new_and_link(compiler_t *c, scope_kind_t kind, xo_parse_node_t pn, qstr name,
                                   uint16_t emit_options) {
    // The parent is whichever scope is being compiled, which is null for the module itself.
    // Resolution of captured names climbs these parent links.
    scope_t *scope = scope_new(kind, pn, name, emit_options);
    scope->parent = c->scope_cur;
    scope->next = nullptr;
    if (c->scope_head == nullptr) {
        c->scope_head = scope;
    } else {
        scope_t *s = c->scope_head;
        // Appending at the tail is what lets compile_all_scopes reach a scope created while it is
        // walking the list, and it keeps outer scopes ahead of inner ones.
        while (s->next != nullptr) {
            s = s->next;
        }
        s->next = scope;
    }
    return scope;
}

// ---- names: the dispatcher that picks fast, cell, name-dictionary or global forms ----

static void note_read(compiler_t *c, qstr qst) {
    // Reading a name never changes an entry that exists. A new one starts as an implicit global,
    // and close_over_scope may later turn it into a captured variable of an enclosing function.
    bool added;
    scope_find_or_add_id(c->scope_cur, qst, ID_INFO_KIND_GLOBAL_IMPLICIT, &added);
}

static id_info_t *note_bound(compiler_t *c, qstr qst) {
    // Marks a name as bound in the current scope and settles its kind. `x = 1` makes x a local in
    // a function but an assigned global at module or class level. After `global x` the entry keeps
    // its explicit kind and only gains the bound flag.
    bool added;
    scope_t *scope = c->scope_cur;
    id_info_t *id = scope_find_or_add_id(scope, qst, ID_INFO_KIND_GLOBAL_IMPLICIT, &added);
    // Only a name still undeclared changes kind. A name read first and assigned further down
    // becomes a local for the whole function, since code is emitted only after the full scope
    // pass.
    if (id->kind == ID_INFO_KIND_GLOBAL_IMPLICIT) {
        id->kind = is_function_like(scope) ? ID_INFO_KIND_LOCAL : ID_INFO_KIND_GLOBAL_IMPLICIT_ASSIGNED;
    }
    id->flags |= ID_FLAG_IS_BOUND;
    return id;
}

enum { NAME_LOAD, NAME_STORE, NAME_DELETE };

// Used in the code passes, when the kind of each name is final. It picks the addressing form by
// kind and the instruction by [op].
static void emit_name_op(compiler_t *c, qstr qst, int op) {
    scope_t *scope = c->scope_cur;
    id_info_t *id = scope_find(scope, qst);
    emit_t *e = c->emit;
    int kind;
    if (id == nullptr) {
        // Only names the scope pass never saw (none, for trees of the parser): globals.
        kind = is_function_like(scope) ? ID_INFO_KIND_GLOBAL_EXPLICIT : ID_INFO_KIND_GLOBAL_IMPLICIT;
    } else {
        kind = id->kind;
    }
    // The slot of a plain local holds the value. The slot of a cell or free variable holds a cell
    // shared between functions, so it needs the dereferencing form.
    if (kind == ID_INFO_KIND_LOCAL || kind == ID_INFO_KIND_CELL || kind == ID_INFO_KIND_FREE) {
        int form = kind == ID_INFO_KIND_LOCAL ? XO_EMIT_IDOP_LOCAL_FAST : XO_EMIT_IDOP_LOCAL_DEREF;
        if (op == NAME_LOAD) {
            xo_emit_bc_load_local(e, qst, id->local_num, form);
        } else if (op == NAME_STORE) {
            xo_emit_bc_store_local(e, qst, id->local_num, form);
        } else {
            xo_emit_bc_delete_local(e, qst, id->local_num, form);
        }
        return;
    }
    // A name declared global goes straight to the module's globals; the others are looked up by
    // name, which in a class body has to find the class's own names first.
    int form = kind == ID_INFO_KIND_GLOBAL_EXPLICIT ? XO_EMIT_IDOP_GLOBAL_GLOBAL : XO_EMIT_IDOP_GLOBAL_NAME;
    if (op == NAME_LOAD) {
        xo_emit_bc_load_global(e, qst, form);
    } else if (op == NAME_STORE) {
        xo_emit_bc_store_global(e, qst, form);
    } else {
        xo_emit_bc_delete_global(e, qst, form);
    }
}

// The scope pass and the code passes run through the same compile functions; this switch lets one
// tree walk first collect names and later emit them.
static void compile_load_id(compiler_t *c, qstr qst) {
    if (c->pass == XO_PASS_SCOPE) {
        note_read(c, qst);
    } else {
        emit_name_op(c, qst, NAME_LOAD);
    }
}

static void compile_store_id(compiler_t *c, qstr qst) {
    if (c->pass == XO_PASS_SCOPE) {
        note_bound(c, qst);
    } else {
        emit_name_op(c, qst, NAME_STORE);
    }
}

// Deleting counts as binding: a function that contains `del x` treats x as its own local even if
// it never assigns it.
static void compile_delete_id(compiler_t *c, qstr qst) {
    if (c->pass == XO_PASS_SCOPE) {
        note_bound(c, qst);
    } else {
        emit_name_op(c, qst, NAME_DELETE);
    }
}

// True when [qst] is bound in the current scope or assigned at module level: an
// optimisation that assumes the built-in of that name must not be applied.
static bool name_is_rebound(compiler_t *c, qstr qst) {
    // Its answer is complete only once the scope passes are done, since a later statement may
    // still bind the name; for_range_args asks it in the code passes only.
    id_info_t *id = scope_find(c->scope_cur, qst);
    if (id != nullptr && (id->flags & (ID_FLAG_IS_BOUND | ID_FLAG_IS_PARAM))) {
        return true;
    }
    // A name bound at module level may replace the built-in for functions too, so the module's
    // entry is checked from inside any scope.
    id = scope_find_global(c->scope_cur, qst);
    return id != nullptr && (id->flags & ID_FLAG_IS_BOUND);
}

// True when [qst] is a local, cell or free variable of the current function: certainly not
// the module-level (imported) name.
static bool name_is_local_variable(compiler_t *c, qstr qst) {
    // Kinds change until the last scope pass has run, so callers ask this in the code passes.
    id_info_t *id = scope_find(c->scope_cur, qst);
    return id != nullptr && (id->kind == ID_INFO_KIND_LOCAL || id->kind == ID_INFO_KIND_CELL
                             || id->kind == ID_INFO_KIND_FREE || (id->flags & ID_FLAG_IS_PARAM));
}

// ---- exception levels and loops ----

static void compile_increase_except_level(compiler_t *c, unsigned label, int kind) {
    // Opens an exception block whose handler is at [label]. Each call is paired with
    // compile_decrease_except_level, and code compiled between the two counts one level deeper,
    // which break and continue use to work out how many blocks to leave.
    xo_emit_bc_setup_block(c->emit, label, kind);
    c->cur_except_level += 1;
    // The frame reserves room for its deepest nesting of blocks, not for their total number: two
    // try statements in a row need one entry, one inside the other needs two.
    if (c->cur_except_level > c->scope_cur->exc_stack_size) {
        c->scope_cur->exc_stack_size = c->cur_except_level;
    }
}

// Emits the instruction that ends a handler or finally body before lowering the count, since that
// instruction still belongs to the block.
static void compile_decrease_except_level(compiler_t *c) {
    xo_emit_bc_end_finally(c->emit);
    c->cur_except_level -= 1;
}

// The enclosing loop's state, kept on the machine stack by the loop being compiled, so loops can
// nest to any depth without a list of their own.
struct loop_save_t {
    uint16_t break_label, continue_label, except_level;
};

// Makes the given labels the targets of break and continue. The current block depth is noted so
// that a break leaves only the blocks opened inside this loop, not those around it.
static loop_save_t start_loop(compiler_t *c, unsigned break_label, unsigned continue_label) {
    loop_save_t save = {c->break_label, c->continue_label, c->break_continue_except_level};
    c->break_label = (uint16_t)break_label;
    c->continue_label = (uint16_t)continue_label;
    c->break_continue_except_level = c->cur_except_level;
    return save;
}

// Loops call this before compiling their else body, so a break written in the else part belongs to
// the loop outside.
static void end_loop(compiler_t *c, loop_save_t save) {
    c->break_label = save.break_label;
    c->continue_label = save.continue_label;
    c->break_continue_except_level = save.except_level;
}

// ---- constants and generic lists ----

static bool node_is_const_leaf(xo_parse_node_t pn) {
    // A statement made of one of these, such as a docstring or a lone number, can be dropped
    // without changing what the program does. A bare identifier is left out, because loading it
    // can raise NameError.
    return xo_parse_node_is_small_int(pn) || xo_parse_node_is_string(pn)
           || (xo_parse_node_is_token(pn) && !xo_parse_node_is_token_kind(pn, XO_TOKEN_NEWLINE))
           || pn_is_rule(pn, RULE_const_object);
}

static void compile_generic_all_nodes(compiler_t *c, xo_parse_node_struct_t *pns) {
    for (size_t i = 0; i < pns_n(pns); ++i) {
        compile_node(c, pns->nodes[i]);
    }
}

// Compiles the [n] items at [items] as a tuple, list or set ([kind] XO_EMIT_BUILD_*).
static void compile_build(compiler_t *c, size_t n, xo_parse_node_t *items, int kind) {
    // The items are pushed in source order and the build operation then takes [n] of them. A
    // starred item would need a count known only at run time, so it is refused here.
    for (size_t i = 0; i < n; ++i) {
        if (pn_is_rule(items[i], RULE_star_expr)) {
            compile_syntax_error(c, items[i], XO_ERROR_TEXT("*x must be assignment target"));
            return;
        }
        compile_node(c, items[i]);
    }
    xo_emit_bc_build(c->emit, n, kind);
}

static void compile_tuple_node(compiler_t *c, xo_parse_node_struct_t *pns) {
    compile_build(c, pns_n(pns), pns->nodes, XO_EMIT_BUILD_TUPLE);
}

// ---- conditions ----

// Compiles [pn] as a jump to [label] taken when its truth equals [jump_if], without
// building booleans for constants, or, and and not.
static void c_if_cond(compiler_t *c, xo_parse_node_t pn, bool jump_if, unsigned label) {
    // A constant condition is settled now: it yields either an unconditional jump or nothing, and
    // no value is pushed or tested.
    if (xo_parse_node_is_const_false(pn)) {
        if (!jump_if) {
            xo_emit_bc_jump(c->emit, label);
        }
        return;
    }
    if (xo_parse_node_is_const_true(pn)) {
        if (jump_if) {
            xo_emit_bc_jump(c->emit, label);
        }
        return;
    }
    if (xo_parse_node_is_struct(pn)) {
        xo_parse_node_struct_t *pns = pns_of(pn);
        size_t rule = pn_rule(pn), n = pns_n(pns);
        if (rule == RULE_or_test || rule == RULE_and_test) {
            // "or" jumping if true and "and" jumping if false test each operand alike.
            bool same = (rule == RULE_or_test) == jump_if;
            // One deciding operand is enough here. For `a or b` jumping if true, each operand that
            // is true jumps straight to [label]; if none does, control falls through.
            if (same) {
                for (size_t i = 0; i < n; ++i) {
                    c_if_cond(c, pns->nodes[i], jump_if, label);
                }
            } else {
                // Here an early operand can only rule the jump out. `a and b` jumping to L if true
                // becomes: a false, go to l2; b true, go to L; l2 follows. Only the last operand
                // can reach [label].
                unsigned l2 = comp_next_label(c);
                for (size_t i = 0; i + 1 < n; ++i) {
                    c_if_cond(c, pns->nodes[i], !jump_if, l2);
                }
                c_if_cond(c, pns->nodes[n - 1], jump_if, label);
                xo_emit_bc_label_assign(c->emit, l2);
            }
            return;
        }
        // Negation costs no instruction: the wanted truth is flipped and the operand is compiled
        // in its place.
        if (rule == RULE_not_test_2) {
            c_if_cond(c, pns->nodes[0], !jump_if, label);
            return;
        }
    }
    // Any other expression is evaluated, and the conditional jump pops its value on both paths, so
    // the stack depth is the same at [label] and after the jump.
    compile_node(c, pn);
    xo_emit_bc_pop_jump_if(c->emit, jump_if, label);
}

// ---- assignment targets ----

static void c_assign(compiler_t *c, xo_parse_node_t pn, int kind);

// Unpacks the value on the stack into the targets of a tuple or list pattern. The index of the
// starred target is searched first, with [star] equal to n when there is none, because it decides
// which unpack operation is emitted.
static void c_assign_tuple(compiler_t *c, size_t n, xo_parse_node_t *items) {
    size_t star = n;
    for (size_t i = 0; i < n; ++i) {
        if (pn_is_rule(items[i], RULE_star_expr)) {
            if (star != n) {
                compile_syntax_error(c, items[i], XO_ERROR_TEXT("multiple *x in assignment"));
                return;
            }
            star = i;
        }
    }
    if (star == n) {
        xo_emit_bc_unpack_sequence(c->emit, n);
    } else {
        // For `a, *b, c` the counts are 1 target before the star and 1 after it.
        if (star > 255 || n - star - 1 > 255) {
            // Unpack-extended packs both counts into 8 bits each.
            compile_syntax_error(c, items[star], XO_ERROR_TEXT("too many args"));
            return;
        }
        xo_emit_bc_unpack_ex(c->emit, star, n - star - 1);
    }
    // The first element lies on top after unpacking, so storing from left to right pops the values
    // in the right order. A nested pattern unpacks its own element in turn.
    for (size_t i = 0; i < n; ++i) {
        // The starred target receives its collected items as an ordinary value; the star is
        // stripped because c_assign refuses a star_expr.
        if (i == star) {
            c_assign(c, pns_of(items[i])->nodes[0], ASSIGN_STORE);
        } else {
            c_assign(c, items[i], ASSIGN_STORE);
        }
    }
}

static void compile_trailer(compiler_t *c, xo_parse_node_t trailer);

// x.attr and x[i] targets: compiles the object and all but the last trailer, then assigns
// through the last one.
static void c_assign_atom_expr(compiler_t *c, xo_parse_node_struct_t *pns, int kind) {
    // The last trailer decides the kind of store; everything before it is evaluated as a normal
    // expression. The same function serves both halves of an augmented assignment, which must
    // agree on what is left on the stack between them.
    xo_parse_node_t trailers = pns->nodes[1];
    xo_parse_node_t *tr;
    size_t n = pn_list(&trailers, RULE_atom_expr_trailers, &tr);
    if (n == 0) {
        compile_syntax_error(c, (xo_parse_node_t)pns, XO_ERROR_TEXT("can't assign to expression"));
        return;
    }
    xo_parse_node_t last = tr[n - 1];
    // In the second half of `x += v` the object, and the index if there is one, are still on the
    // stack from the first half. Compiling them again would repeat their side effects.
    if (kind != ASSIGN_AUG_STORE) {
        compile_node(c, pns->nodes[0]);
        for (size_t i = 0; i + 1 < n; ++i) {
            compile_trailer(c, tr[i]);
        }
    }
    emit_t *e = c->emit;
    if (pn_is_rule(last, RULE_trailer_bracket)) {
        // The stack is [object, index, value]. The rotation moves the value to the bottom, giving
        // [value, object, index], the layout that a plain subscript store also leaves.
        if (kind == ASSIGN_AUG_STORE) {
            xo_emit_bc_rot_three(e);
            xo_emit_bc_subscr(e, XO_EMIT_SUBSCR_STORE);
            return;
        }
        compile_node(c, pns_of(last)->nodes[0]);
        // Loading consumes the object and the index, so a copy of the pair is made first and the
        // pair below waits for the store.
        if (kind == ASSIGN_AUG_LOAD) {
            xo_emit_bc_dup_top_two(e);
            xo_emit_bc_subscr(e, XO_EMIT_SUBSCR_LOAD);
        } else {
            xo_emit_bc_subscr(e, XO_EMIT_SUBSCR_STORE);
        }
        return;
    }
    if (pn_is_rule(last, RULE_trailer_period)) {
        qstr attr = pn_id(pns_of(last)->nodes[0]);
        // Only the object has to survive the load, so one copy is enough: [object, object] becomes
        // [object, value].
        if (kind == ASSIGN_AUG_LOAD) {
            xo_emit_bc_dup_top(e);
            xo_emit_bc_attr(e, attr, XO_EMIT_ATTR_LOAD);
        } else {
            // Turns [object, value] into [value, object], the order that a plain attribute store
            // has as well.
            if (kind == ASSIGN_AUG_STORE) {
                xo_emit_bc_rot_two(e);
            }
            xo_emit_bc_attr(e, attr, XO_EMIT_ATTR_STORE);
        }
        return;
    }
    // Reached when the last trailer is a call, as in `f() = 1`: the result of a call is not a
    // place that can be stored to.
    compile_syntax_error(c, (xo_parse_node_t)pns, XO_ERROR_TEXT("can't assign to expression"));
}

// Compiles one target. Patterns recurse through c_assign_tuple, and shapes that are not targets
// leave the switch with break and end in the common error. For ASSIGN_STORE the value is on top of
// the stack and is consumed.
static void c_assign(compiler_t *c, xo_parse_node_t pn, int kind) {
    if (xo_parse_node_is_id(pn)) {
        if (kind == ASSIGN_AUG_LOAD) {
            compile_load_id(c, pn_id(pn));
        } else {
            compile_store_id(c, pn_id(pn));
        }
        return;
    }
    if (!xo_parse_node_is_struct(pn)) {
        compile_syntax_error(c, pn, XO_ERROR_TEXT("can't assign to expression"));
        return;
    }
    xo_parse_node_struct_t *pns = pns_of(pn);
    switch (pn_rule(pn)) {
        case RULE_atom_expr_normal:
            c_assign_atom_expr(c, pns, kind);
            return;
        case RULE_testlist_star_expr:
        case RULE_exprlist:
        case RULE_testlist:
            // An augmented assignment has a single target, so `a, b += 1` falls through to the
            // error.
            if (kind != ASSIGN_STORE) {
                break;
            }
            c_assign_tuple(c, pns_n(pns), pns->nodes);
            return;
        case RULE_atom_paren:
        case RULE_atom_bracket: {
            if (kind != ASSIGN_STORE) {
                break;
            }
            xo_parse_node_t inner = pns->nodes[0];
            // An empty pair of brackets is accepted and unpacks zero items, which makes the value
            // prove that it is empty at run time; an empty pair of parentheses is refused.
            if (xo_parse_node_is_null(inner)) {
                if (pn_rule(pn) == RULE_atom_paren) {
                    break;  // ()
                }
                c_assign_tuple(c, 0, nullptr);  // []
                return;
            }
            if (pn_is_rule(inner, RULE_testlist_comp)) {
                xo_parse_node_struct_t *tl = pns_of(inner);
                // A comprehension parses to the same node as a two-item list; only its second
                // child being a comp_for tells them apart.
                if (pns_n(tl) == 2 && pn_is_rule(tl->nodes[1], RULE_comp_for)) {
                    break;  // a comprehension
                }
                c_assign_tuple(c, pns_n(tl), tl->nodes);
                return;
            }
            // `[a] = v` unpacks exactly one item. A list with a single target has no testlist_comp
            // node, so the child slot itself serves as an array of one.
            if (pn_rule(pn) == RULE_atom_bracket) {
                c_assign_tuple(c, 1, &pns->nodes[0]);  // [a]
                return;
            }
            break;
        }
        // A star is valid only inside a tuple or list pattern, where c_assign_tuple strips it
        // before coming here. Arriving with one means it stood alone, as in `*a = v`.
        case RULE_star_expr:
            compile_syntax_error(c, pn, XO_ERROR_TEXT("*x must be assignment target"));
            return;
        default:
            break;
    }
    compile_syntax_error(c, pn, XO_ERROR_TEXT("can't assign to expression"));
}

// ---- del ----

static void c_del_stmt(compiler_t *c, xo_parse_node_t pn) {
    // Deletes one target, or each target of a tuple by recursion, in source order.
    if (xo_parse_node_is_id(pn)) {
        compile_delete_id(c, pn_id(pn));
        return;
    }
    if (pn_is_rule(pn, RULE_atom_expr_normal)) {
        xo_parse_node_struct_t *pns = pns_of(pn);
        xo_parse_node_t trailers = pns->nodes[1];
        xo_parse_node_t *tr;
        size_t n = pn_list(&trailers, RULE_atom_expr_trailers, &tr);
        // Only an item or an attribute can be removed from an object. Everything before the last
        // trailer is evaluated normally, so `del a.b[0]` loads a.b and deletes its item 0.
        if (n > 0 && (pn_is_rule(tr[n - 1], RULE_trailer_bracket) || pn_is_rule(tr[n - 1], RULE_trailer_period))) {
            compile_node(c, pns->nodes[0]);
            for (size_t i = 0; i + 1 < n; ++i) {
                compile_trailer(c, tr[i]);
            }
            xo_parse_node_struct_t *last = pns_of(tr[n - 1]);
            if (pn_is_rule(tr[n - 1], RULE_trailer_bracket)) {
                compile_node(c, last->nodes[0]);
                xo_emit_bc_subscr(c->emit, XO_EMIT_SUBSCR_DELETE);
            } else {
                xo_emit_bc_attr(c->emit, pn_id(last->nodes[0]), XO_EMIT_ATTR_DELETE);
            }
            return;
        }
    } else if (pn_is_rule(pn, RULE_atom_paren)) {
        xo_parse_node_t inner = pns_of(pn)->nodes[0];
        if (pn_is_rule(inner, RULE_testlist_comp)) {
            xo_parse_node_struct_t *tl = pns_of(inner);
            // A parenthesised list of targets is accepted, a generator expression with the same
            // node kind is not; that case drops to the error at the end.
            if (!(pns_n(tl) == 2 && pn_is_rule(tl->nodes[1], RULE_comp_for))) {
                for (size_t i = 0; i < pns_n(tl); ++i) {
                    c_del_stmt(c, tl->nodes[i]);
                }
                return;
            }
        }
    } else if (pn_is_rule(pn, RULE_exprlist) || pn_is_rule(pn, RULE_testlist_star_expr)
               || pn_is_rule(pn, RULE_testlist)) {
        xo_parse_node_struct_t *pns = pns_of(pn);
        for (size_t i = 0; i < pns_n(pns); ++i) {
            c_del_stmt(c, pns->nodes[i]);
        }
        return;
    }
    compile_syntax_error(c, pn, XO_ERROR_TEXT("can't delete expression"));
}

// ---- making functions: defaults, closing over, the function object ----

// Loads the cells [new_scope] captures from the current scope, then makes the function or
// closure (Part of every def, lambda, class body and comprehension).
static void close_over_variables_etc(compiler_t *c, scope_t *new_scope, size_t n_pos_defaults,
                                     size_t n_kw_defaults) {
    // Runs in the enclosing scope with the default values already on the stack. In the scope pass
    // the new scope has no names yet, so no cells are found and the plain function form is
    // emitted; the real choice falls in the code passes.
    if (n_kw_defaults != 0) {
        new_scope->scope_flags |= XO_SCOPE_FLAG_DEFKWARGS;
    }
    new_scope->num_def_pos_args = (uint16_t)n_pos_defaults;
    size_t n_free = 0;
    scope_t *cur = c->scope_cur;
    // Module variables live in a dictionary and are never captured through cells, so a function
    // made at module level has nothing to load.
    if (cur->kind != SCOPE_MODULE) {
        for (size_t i = 0; i < cur->id_info_len; ++i) {
            id_info_t *id = &cur->id_info[i];
            // A free variable of the current scope is passed on as well. This is how a function
            // two levels down reaches a variable of the outermost one: each function in between
            // hands over the same cell.
            if (id->kind != ID_INFO_KIND_CELL && id->kind != ID_INFO_KIND_FREE) {
                continue;
            }
            for (size_t j = 0; j < new_scope->id_info_len; ++j) {
                id_info_t *id2 = &new_scope->id_info[j];
                if (id2->kind == ID_INFO_KIND_FREE && id2->qst == id->qst) {
                    // The fast form loads the cell itself and not its content, so both functions
                    // go on sharing one variable and see each other's later assignments. Cells are
                    // pushed in the order of the enclosing scope's table.
                    xo_emit_bc_load_local(c->emit, id->qst, id->local_num, XO_EMIT_IDOP_LOCAL_FAST);
                    ++n_free;
                    break;
                }
            }
        }
    }
    // The number of captured cells is stored in one byte.
    if (n_free > 255) {
        compile_syntax_error(c, XO_PARSE_NODE_NULL, XO_ERROR_TEXT("function too big"));
        return;
    }
    if (n_free > 0) {
        xo_emit_bc_make_closure(c->emit, new_scope, n_free, n_pos_defaults, n_kw_defaults);
    } else {
        xo_emit_bc_make_function(c->emit, new_scope, n_pos_defaults, n_kw_defaults);
    }
}

// One parameter of a def or lambda, in the defining scope: compiles its default.
static void compile_param_default(compiler_t *c, xo_parse_node_t pn, bool is_lambda) {
    size_t r_star = is_lambda ? RULE_varargslist_star : RULE_typedargslist_star;
    size_t r_dbl = is_lambda ? RULE_varargslist_dbl_star : RULE_typedargslist_dbl_star;
    size_t r_name = is_lambda ? RULE_varargslist_name : RULE_typedargslist_name;
    // From here on the parameters are keyword-only, so their defaults go into a dict instead of
    // the positional tuple.
    if (pn_is_rule(pn, r_star)) {
        c->have_star = true;
        return;
    }
    if (pn_is_rule(pn, r_dbl)) {
        return;
    }
    qstr name;
    xo_parse_node_t dflt = XO_PARSE_NODE_NULL;
    if (xo_parse_node_is_id(pn)) {
        name = pn_id(pn);
    } else if (pn_is_rule(pn, r_name)) {
        xo_parse_node_struct_t *pns = pns_of(pn);
        name = pn_id(pns->nodes[0]);
        // A def's parameter node keeps its default one child further on than a lambda's does.
        dflt = pns->nodes[is_lambda ? 1 : 2];
    } else {
        return;
    }
    if (xo_parse_node_is_null(dflt)) {
        // `def f(a=1, b)` is refused because positional defaults are matched from the right end.
        // After a star the parameters are matched by name, so `def f(*, a=1, b)` is fine.
        if (!c->have_star && c->num_default_params > 0) {
            compile_syntax_error(c, pn, XO_ERROR_TEXT("non-default argument follows default argument"));
        }
        return;
    }
    // The value stays on the stack; when the positional defaults are complete, num_default_params
    // of them are gathered into one tuple.
    if (!c->have_star) {
        compile_node(c, dflt);
        c->num_default_params += 1;
        return;
    }
    // The function maker expects the tuple (or null) below the dict. For `def f(a=1, *, k=2)` the
    // stack grows from 1 to (1,), then an empty map is pushed, and 2 and 'k' are stored in it.
    if (c->num_dict_params == 0) {
        // First keyword-only default: the positional defaults become their tuple.
        if (c->num_default_params > 0) {
            xo_emit_bc_build(c->emit, c->num_default_params, XO_EMIT_BUILD_TUPLE);
        } else {
            xo_emit_bc_load_null(c->emit);
        }
        xo_emit_bc_build(c->emit, 0, XO_EMIT_BUILD_MAP);
    }
    // The value goes before the key, the order the map store takes them in, as in
    // compile_dict_pairs.
    compile_node(c, dflt);
    xo_emit_bc_load_const_str(c->emit, name);
    xo_emit_bc_store_map(c->emit);
    c->num_dict_params += 1;
}

// Compiles the defaults of [params] and makes the function of [scope].
static void compile_make_function(compiler_t *c, xo_parse_node_t params, scope_t *scope, bool is_lambda) {
    // A default such as `g=lambda x=1: x` comes through here again while the outer parameters are
    // being counted, so the outer counts are kept aside and put back at the end.
    uint8_t old_have_star = c->have_star;
    uint16_t old_dict = c->num_dict_params, old_default = c->num_default_params;
    c->have_star = false;
    c->num_dict_params = 0;
    c->num_default_params = 0;
    xo_parse_node_t *items;
    size_t n = pn_list(&params, is_lambda ? RULE_varargslist : RULE_typedargslist, &items);
    for (size_t i = 0; i < n; ++i) {
        compile_param_default(c, items[i], is_lambda);
    }
    // With positional defaults only, a null fills the place of the dict. With no defaults at all
    // nothing is pushed, and the zero counts say so.
    if (c->num_default_params > 0 && c->num_dict_params == 0) {
        xo_emit_bc_build(c->emit, c->num_default_params, XO_EMIT_BUILD_TUPLE);
        xo_emit_bc_load_null(c->emit);
    }
    // In the scope pass an error already recorded ends the work here, before the function is made.
    if (c->pass != XO_PASS_SCOPE || c->compile_error == nullptr) {
        close_over_variables_etc(c, scope, c->num_default_params, c->num_dict_params);
    }
    c->have_star = old_have_star;
    c->num_dict_params = old_dict;
    c->num_default_params = old_default;
}

// def: creates the scope in the scope pass and makes the function. Returns its name; the
// caller stores it (after applying decorators).
static qstr compile_funcdef_helper(compiler_t *c, xo_parse_node_struct_t *pns, uint16_t emit_options, bool is_async) {
    // Handles the def in its enclosing scope: the defaults are compiled here, but the body is not.
    // It gets its own passes when compile_all_scopes reaches the new scope in the list.
    qstr name = pn_id(pns->nodes[0]);
    scope_t *scope;
    if (c->pass == XO_PASS_SCOPE) {
        scope = scope_new_and_link(c, SCOPE_FUNCTION, (xo_parse_node_t)pns, name, emit_options);
        // An async function is a generator even if its body contains no await, so the flag is set
        // before the body is seen.
        if (is_async) {
            scope->scope_flags |= XO_SCOPE_FLAG_GENERATOR | XO_SCOPE_FLAG_ASYNC;
        }
        pn_set_scope(pns, scope);
    } else {
        scope = pn_scope(pns);
    }
    compile_make_function(c, pns->nodes[1], scope, false);
    return name;
}

// Works like compile_funcdef_helper, but the function stays on the stack as the value of the
// expression and is not stored under a name.
static void compile_lambdef(compiler_t *c, xo_parse_node_struct_t *pns) {
    scope_t *scope;
    if (c->pass == XO_PASS_SCOPE) {
        scope = scope_new_and_link(c, SCOPE_LAMBDA, (xo_parse_node_t)pns, 0, XO_EMIT_OPT_NONE);
        pn_set_scope(pns, scope);
    } else {
        scope = pn_scope(pns);
    }
    compile_make_function(c, pns->nodes[0], scope, true);
}

static void compile_trailer_paren_helper(compiler_t *c, xo_parse_node_t args, bool is_method, size_t n_extra);

// class: the build-class call with the body function, the name and the bases. Returns the
// class name; the caller stores it.
static qstr compile_classdef_helper(compiler_t *c, xo_parse_node_struct_t *pns, uint16_t emit_options) {
    qstr name = pn_id(pns->nodes[0]);
    scope_t *scope;
    if (c->pass == XO_PASS_SCOPE) {
        scope = scope_new_and_link(c, SCOPE_CLASS, (xo_parse_node_t)pns, name, emit_options);
        pn_set_scope(pns, scope);
    } else {
        scope = pn_scope(pns);
    }
    // The class builder goes on the stack first, because it is the callee: then follow the body
    // function, the class name and the arguments in parentheses, and one call creates the class.
    xo_emit_bc_load_build_class(c->emit);
    close_over_variables_etc(c, scope, 0, 0);
    xo_emit_bc_load_const_str(c->emit, name);
    xo_parse_node_t bases = pns->nodes[1];
    if (pn_is_rule(bases, RULE_classdef_2)) {
        bases = pns_of(bases)->nodes[0];  // empty parentheses
    }
    // The 2 counts the body function and the name, already pushed. `class A(B)` thus becomes a
    // call with 3 positional arguments.
    compile_trailer_paren_helper(c, bases, false, 2);
    return name;
}

// Decorators: compiled first, in source order; applied innermost first after the body.
static bool is_vesperine_decorator(compiler_t *c, xo_parse_node_t name_pn, uint16_t *emit_options) {
    // Recognises decorators that are instructions to the compiler. They return true and are never
    // called at run time; an unknown one is recorded as an error and also returns true, so the
    // caller does not load it as a name.
    xo_parse_node_t *parts;
    size_t n = pn_list(&name_pn, RULE_dotted_name, &parts);
    if (pn_id(parts[0]) != XO_QSTR_vesperine) {
        return false;
    }
    if (n == 2 && pn_id(parts[1]) == XO_QSTR_bytecode) {
        *emit_options = XO_EMIT_OPT_BYTECODE;
    } else {
        compile_syntax_error(c, name_pn, XO_ERROR_TEXT("invalid vesperine decorator"));
    }
    return true;
}

static void compile_decorated(compiler_t *c, xo_parse_node_struct_t *pns) {
    xo_parse_node_t decs = pns->nodes[0];
    xo_parse_node_t *dec;
    size_t n = pn_list(&decs, RULE_decorators, &dec);
    uint16_t emit_options = XO_EMIT_OPT_NONE;
    // Counts only the decorators left on the stack; those handled by is_vesperine_decorator push
    // nothing and must not get a call below.
    size_t n_applied = 0;
    for (size_t i = 0; i < n; ++i) {
        xo_parse_node_struct_t *d = pns_of(dec[i]);
        if (is_vesperine_decorator(c, d->nodes[0], &emit_options)) {
            continue;
        }
        xo_parse_node_t name_pn = d->nodes[0];
        xo_parse_node_t *parts;
        size_t np = pn_list(&name_pn, RULE_dotted_name, &parts);
        // The dotted name is loaded step by step: its first part as a variable, the others as
        // attributes.
        compile_load_id(c, pn_id(parts[0]));
        for (size_t j = 1; j < np; ++j) {
            xo_emit_bc_attr(c->emit, pn_id(parts[j]), XO_EMIT_ATTR_LOAD);
        }
        // A decorator with arguments is called right away, and the result of that call is what
        // gets applied to the function.
        if (!xo_parse_node_is_null(d->nodes[1])) {
            compile_trailer_paren_helper(c, pns_of(d->nodes[1])->nodes[0], false, 0);
        }
        ++n_applied;
    }
    xo_parse_node_t body = pns->nodes[1];
    qstr name;
    if (pn_is_rule(body, RULE_classdef)) {
        name = compile_classdef_helper(c, pns_of(body), emit_options);
    } else if (pn_is_rule(body, RULE_async_funcdef)) {
        name = compile_funcdef_helper(c, pns_of(pns_of(body)->nodes[0]), emit_options, true);
    } else {
        name = compile_funcdef_helper(c, pns_of(body), emit_options, false);
    }
    // With @a above @b the stack is [a, b, f]. The first call gives [a, b(f)] and the second
    // [a(b(f))], so the innermost decorator is applied first.
    for (size_t i = 0; i < n_applied; ++i) {
        xo_emit_bc_call_function(c->emit, 1, 0, 0);
    }
    // The name is bound after the decorators have run, so it never refers to the undecorated
    // function.
    compile_store_id(c, name);
}

// ---- comprehensions ----

// The comprehension whose expression and first comp_for are the two children of [pns]:
// makes its function in the current scope and calls it on the outermost iterable.
static void compile_comprehension(compiler_t *c, xo_parse_node_struct_t *pns, scope_kind_t kind) {
    // The scope is kept in the comp_for node and not in the parent, because the parent varies: a
    // bracketed list, a brace display or a call argument, each with just two children.
    xo_parse_node_struct_t *comp_for = pns_of(pns->nodes[1]);
    scope_t *scope;
    if (c->pass == XO_PASS_SCOPE) {
        scope = scope_new_and_link(c, kind, (xo_parse_node_t)pns, 0, XO_EMIT_OPT_NONE);
        pn_set_scope(comp_for, scope);
    } else {
        scope = pn_scope(comp_for);
    }
    close_over_variables_etc(c, scope, 0, 0);
    // The outermost iterable is evaluated outside the comprehension and passed in as its argument,
    // so in `[x for x in x]` the last x is the enclosing one.
    compile_node(c, comp_for->nodes[1]);
    // A generator's body does not run until the first value is asked for. Taking the iterator here
    // reports a value that cannot be iterated at the place where the expression stands; the other
    // kinds take it inside their function.
    if (kind == SCOPE_GEN_EXPR) {
        xo_emit_bc_get_iter(c->emit, false);
    }
    xo_emit_bc_call_function(c->emit, 1, 0, 0);
}

// One level of a comprehension loop inside its own scope: [pn_iter] is the rest (comp_if,
// comp_for or nothing), [pn_inner] the innermost expression.
static void compile_scope_comp_iter(compiler_t *c, xo_parse_node_struct_t *comp_for, xo_parse_node_t pn_inner,
                                    size_t depth);

static void compile_comp_rest(compiler_t *c, xo_parse_node_t pn_iter, xo_parse_node_t pn_inner, unsigned l_top,
                              size_t depth) {
    // Consecutive comp_if clauses are handled by looping, a nested for by recursion through
    // compile_scope_comp_iter. The function returns once the innermost expression has been
    // compiled.
    for (;;) {
        if (xo_parse_node_is_null(pn_iter)) {
            scope_t *scope = c->scope_cur;
            if (scope->kind == SCOPE_GEN_EXPR) {
                compile_node(c, pn_inner);
                xo_emit_bc_yield(c->emit, XO_EMIT_YIELD_VALUE);
                // Removes the value that the yield expression leaves when the generator is
                // resumed.
                xo_emit_bc_pop_top(c->emit);
            } else if (scope->kind == SCOPE_DICT_COMP) {
                xo_parse_node_struct_t *kv = pns_of(pn_inner);
                // The value is compiled before the key, matching the order used for dict displays.
                compile_node(c, kv->nodes[1]);
                compile_node(c, kv->nodes[0]);
                // Tells the store how far down the collection lies. Each loop keeps a four-slot
                // iterator block above it, so the distance is 5 in a single loop and 9 with one
                // nested for.
                xo_emit_bc_store_comp(c->emit, scope->kind, 4 * depth + 5);
            } else {
                compile_node(c, pn_inner);
                xo_emit_bc_store_comp(c->emit, scope->kind, 4 * depth + 5);
            }
            return;
        }
        if (pn_is_rule(pn_iter, RULE_comp_if)) {
            xo_parse_node_struct_t *pns = pns_of(pn_iter);
            // A false condition goes to the top of the innermost loop, which fetches the next item
            // without storing anything.
            c_if_cond(c, pns->nodes[0], false, l_top);
            pn_iter = pns->nodes[1];
            continue;
        }
        // A nested for: its iterable, then a deeper loop.
        xo_parse_node_struct_t *inner = pns_of(pn_iter);
        // Unlike the first iterable, this one is compiled inside the comprehension, so it is
        // evaluated anew for each item of the outer loop and may use the outer loop's variable.
        compile_node(c, inner->nodes[1]);
        xo_emit_bc_get_iter(c->emit, true);
        compile_scope_comp_iter(c, inner, pn_inner, depth + 1);
        return;
    }
}

static void compile_scope_comp_iter(compiler_t *c, xo_parse_node_struct_t *comp_for, xo_parse_node_t pn_inner,
                                    size_t depth) {
    // One for level: fetch an item or leave for l_end, store it in the target, run the rest, go
    // back to the top. A comprehension has no break or continue, so start_loop is not involved.
    unsigned l_top = comp_next_label(c);
    unsigned l_end = comp_next_label(c);
    xo_emit_bc_label_assign(c->emit, l_top);
    xo_emit_bc_for_iter(c->emit, l_end);
    c_assign(c, comp_for->nodes[0], ASSIGN_STORE);
    compile_comp_rest(c, comp_for->nodes[2], pn_inner, l_top, depth);
    xo_emit_bc_jump(c->emit, l_top);
    xo_emit_bc_label_assign(c->emit, l_end);
    xo_emit_bc_for_iter_end(c->emit);
}

// ---- calls and trailers ----

// The arguments of a call in [args]; [n_extra] positional values are already pushed.
static void compile_trailer_paren_helper(compiler_t *c, xo_parse_node_t args, bool is_method, size_t n_extra) {
    // Compiles the arguments in source order and then the call itself. The callee is already on
    // the stack, below the [n_extra] values.
    xo_parse_node_t *items;
    size_t n = pn_list(&args, RULE_arglist, &items);
    // Positions in the star bitmap count the extra values too. In `f(a, *b)` b is at position 1
    // and the bitmap is 2; in `class A(*b)` it comes after two extra values, at position 2, and
    // the bitmap is 4.
    size_t n_pos = n_extra, n_kw = 0, star_bitmap = 0;
    bool any_star = false, seen_dbl_star = false;
    for (size_t i = 0; i < n; ++i) {
        xo_parse_node_t arg = items[i];
        if (pn_is_rule(arg, RULE_arglist_star)) {
            if (seen_dbl_star) {
                compile_syntax_error(c, arg, XO_ERROR_TEXT("* arg after **"));
                return;
            }
            if (n_pos >= 30) {
                // The star bitmap is a small integer.
                compile_syntax_error(c, arg, XO_ERROR_TEXT("too many args"));
                return;
            }
            star_bitmap |= (size_t)1 << n_pos;
            any_star = true;
            compile_node(c, pns_of(arg)->nodes[0]);
            ++n_pos;
        } else if (pn_is_rule(arg, RULE_arglist_dbl_star)) {
            seen_dbl_star = true;
            any_star = true;
            // A null stands where a keyword's name would be and marks the value as a mapping to be
            // spread. The pair counts as one keyword argument.
            xo_emit_bc_load_null(c->emit);
            compile_node(c, pns_of(arg)->nodes[0]);
            ++n_kw;
        } else if (pn_is_rule(arg, RULE_argument) && !pn_is_rule(pns_of(arg)->nodes[1], RULE_comp_for)
                   && !pn_is_rule(pns_of(arg)->nodes[1], RULE_argument_3)) {
            xo_parse_node_struct_t *kw = pns_of(arg);
            // `f(a.b=1)` parses, but a keyword must be a plain name because it is passed as a
            // constant string.
            if (!xo_parse_node_is_id(kw->nodes[0])) {
                compile_syntax_error(c, arg, XO_ERROR_TEXT("LHS of keyword arg must be an id"));
                return;
            }
            xo_emit_bc_load_const_str(c->emit, pn_id(kw->nodes[0]));
            compile_node(c, kw->nodes[1]);
            ++n_kw;
        } else {
            if (seen_dbl_star) {
                compile_syntax_error(c, arg, XO_ERROR_TEXT("positional arg after **"));
                return;
            }
            // Plain positional values must all precede the keyword pairs, since the call finds
            // them on the stack by count alone.
            if (n_kw > 0) {
                compile_syntax_error(c, arg, XO_ERROR_TEXT("positional arg after keyword arg"));
                return;
            }
            compile_node(c, arg);
            ++n_pos;
        }
        // Checked after each argument, so neither count can run far past the limit before the
        // error is recorded.
        if (n_pos > 255 || n_kw > 255) {
            // The call operand packs both counts into 8 bits each.
            compile_syntax_error(c, arg, XO_ERROR_TEXT("too many args"));
            return;
        }
    }
    // The bitmap is pushed last, above the arguments. It is needed for a call that has only `**`,
    // too, where it is 0.
    if (any_star) {
        xo_emit_bc_load_const_small_int(c->emit, (int32_t)star_bitmap);
    }
    if (is_method) {
        xo_emit_bc_call_method(c->emit, n_pos, n_kw, any_star ? 1 : 0);
    } else {
        xo_emit_bc_call_function(c->emit, n_pos, n_kw, any_star ? 1 : 0);
    }
}

static void compile_subscript(compiler_t *c, xo_parse_node_t pn);

// Compiles one trailer applied to the value on the stack and leaves the result in its place. A
// period is the default case, since the callers pass no other kinds than call, subscript and
// attribute.
static void compile_trailer(compiler_t *c, xo_parse_node_t trailer) {
    xo_parse_node_struct_t *pns = pns_of(trailer);
    switch (pn_rule(trailer)) {
        case RULE_trailer_paren:
            compile_trailer_paren_helper(c, pns->nodes[0], false, 0);
            break;
        case RULE_trailer_bracket:
            compile_subscript(c, pns->nodes[0]);
            xo_emit_bc_subscr(c->emit, XO_EMIT_SUBSCR_LOAD);
            break;
        default:
            xo_emit_bc_attr(c->emit, pn_id(pns->nodes[0]), XO_EMIT_ATTR_LOAD);
            break;
    }
}

// Compiles the trailers [tr][i..n), turning .name(args) into a method call.
static void compile_trailers_from(compiler_t *c, xo_parse_node_t *tr, size_t i, size_t n) {
    for (; i < n; ++i) {
        // A period followed directly by a call is taken as a pair and the extra increment skips
        // the call. `x.f(1)` then loads the method together with its object, with no bound-method
        // object between them.
        if (i + 1 < n && pn_is_rule(tr[i], RULE_trailer_period) && pn_is_rule(tr[i + 1], RULE_trailer_paren)) {
            xo_emit_bc_load_method(c->emit, pn_id(pns_of(tr[i])->nodes[0]), false);
            compile_trailer_paren_helper(c, pns_of(tr[i + 1])->nodes[0], true, 0);
            ++i;
        } else {
            compile_trailer(c, tr[i]);
        }
    }
}

// super() inside a function: the name, the class cell and the first parameter.
static bool compile_super_call(compiler_t *c, xo_parse_node_t *tr, size_t n) {
    // Returns false without having emitted anything when this is not a call of super without
    // arguments inside a function, so the caller can compile it the ordinary way. True means that
    // the trailers have been used up or an error has been recorded.
    scope_t *scope = c->scope_cur;
    if (!is_function_like(scope) || !pn_is_rule(tr[0], RULE_trailer_paren)
        || !xo_parse_node_is_null(pns_of(tr[0])->nodes[0])) {
        return false;
    }
    compile_load_id(c, XO_QSTR_super);
    // Reading __class__ here makes the scope pass record it, and the method then captures the cell
    // that the class body provides under that name.
    compile_load_id(c, XO_QSTR___class__);
    id_info_t *self = nullptr;
    // compile_scope_params enters the parameters first and in source order, so the first entry
    // with the flag is the method's first parameter, whatever it is called.
    for (size_t i = 0; i < scope->id_info_len; ++i) {
        if (scope->id_info[i].flags & ID_FLAG_IS_PARAM) {
            self = &scope->id_info[i];
            break;
        }
    }
    if (self == nullptr) {
        compile_syntax_error(c, tr[0], XO_ERROR_TEXT("super() can't find self"));
        return true;
    }
    // Loaded through the name dispatcher because the parameter may itself be captured by an inner
    // function and live in a cell.
    compile_load_id(c, self->qst);
    // For `super().m(...)` the method is looked up directly from the class and the object, without
    // creating a super object. This uses three trailers, the empty call, the period and the second
    // call, so the rest starts at index 3.
    if (n >= 3 && pn_is_rule(tr[1], RULE_trailer_period) && pn_is_rule(tr[2], RULE_trailer_paren)) {
        xo_emit_bc_load_method(c->emit, pn_id(pns_of(tr[1])->nodes[0]), true);
        compile_trailer_paren_helper(c, pns_of(tr[2])->nodes[0], true, 0);
        compile_trailers_from(c, tr, 3, n);
    } else {
        // In other uses, such as `s = super()`, a real super object is made from the two values;
        // only the first trailer is used up.
        xo_emit_bc_call_function(c->emit, 2, 0, 0);
        compile_trailers_from(c, tr, 1, n);
    }
    return true;
}

static bool compile_dict_pairs(compiler_t *c, xo_parse_node_t pn);

// OrderedDict({k: v, ...}): an empty OrderedDict filled straight from the display, when the
// name is not a variable of this function (the store into it checks its target at run
// time, so a rebound global stays safe).
static bool compile_ordereddict_call(compiler_t *c, xo_parse_node_t atom, xo_parse_node_t *tr, size_t n) {
    // Accepts one exact shape: a single call whose one argument is a brace display. Any further
    // trailer or other argument returns false before anything is emitted.
    if (n != 1 || !pn_is_rule(tr[0], RULE_trailer_paren) || pn_id(atom) != XO_QSTR_OrderedDict) {
        return false;
    }
    xo_parse_node_t arg = pns_of(tr[0])->nodes[0];
    if (!pn_is_rule(arg, RULE_atom_brace)) {
        return false;
    }
    xo_parse_node_t inner = pns_of(arg)->nodes[0];
    // The braces may be empty, hold one pair, or hold a list starting with a pair. A set or a
    // comprehension is left to the general form.
    if (!xo_parse_node_is_null(inner) && !pn_is_rule(inner, RULE_dictorsetmaker_item)
        && !(pn_is_rule(inner, RULE_dictorsetmaker) && pn_is_rule(pns_of(inner)->nodes[0], RULE_dictorsetmaker_item)
             && pn_is_rule(pns_of(inner)->nodes[1], RULE_dictorsetmaker_list))) {
        return false;
    }
    // In the scope pass the kinds of names are not settled, so the check waits. Either way the
    // scope pass records the same names, because the general form visits the same keys and values.
    if (c->pass != XO_PASS_SCOPE && name_is_local_variable(c, XO_QSTR_OrderedDict)) {
        return false;
    }
    // The pairs go straight into the new object in source order, with no plain dict built first
    // and copied over.
    compile_load_id(c, XO_QSTR_OrderedDict);
    xo_emit_bc_call_function(c->emit, 0, 0, 0);
    compile_dict_pairs(c, arg);
    return true;
}

static void compile_atom_expr_normal(compiler_t *c, xo_parse_node_struct_t *pns) {
    xo_parse_node_t atom = pns->nodes[0];
    xo_parse_node_t trailers = pns->nodes[1];
    xo_parse_node_t *tr;
    size_t n = pn_list(&trailers, RULE_atom_expr_trailers, &tr);
    // Both special forms emit nothing before they return false, so falling through to the general
    // form cannot push a value twice.
    if (xo_parse_node_is_id(atom) && pn_id(atom) == XO_QSTR_super && n > 0 && compile_super_call(c, tr, n)) {
        return;
    }
    if (xo_parse_node_is_id(atom) && compile_ordereddict_call(c, atom, tr, n)) {
        return;
    }
    compile_node(c, atom);
    compile_trailers_from(c, tr, 0, n);
}

// ---- subscripts and slices ----

static void compile_slice_rest(compiler_t *c, xo_parse_node_t sub) {
    // The start value, or None for an omitted one, is already on the stack; this adds the end and,
    // if written, the step. `x[1:]` gives 1, None and a slice of 2 parts, and `x[1::2]` gives 1,
    // None, 2 and a slice of 3.
    emit_t *e = c->emit;
    if (xo_parse_node_is_null(sub)) {
        xo_emit_bc_load_const_tok(e, XO_TOKEN_KW_NONE);
        xo_emit_bc_build(e, 2, XO_EMIT_BUILD_SLICE);
    } else if (pn_is_rule(sub, RULE_subscript_3c)) {
        xo_emit_bc_load_const_tok(e, XO_TOKEN_KW_NONE);
        xo_parse_node_t step = pns_of(sub)->nodes[0];
        // In `x[a::]` the second colon has no step after it, so the slice is built from two parts
        // as if that colon were not there.
        if (xo_parse_node_is_null(step)) {
            xo_emit_bc_build(e, 2, XO_EMIT_BUILD_SLICE);
        } else {
            compile_node(c, step);
            xo_emit_bc_build(e, 3, XO_EMIT_BUILD_SLICE);
        }
    } else if (pn_is_rule(sub, RULE_subscript_3d)) {
        xo_parse_node_struct_t *pns = pns_of(sub);
        compile_node(c, pns->nodes[0]);
        // The child after the end value holds the second colon and its optional step; `a:b:` again
        // counts as two parts.
        xo_parse_node_t step = pns_of(pns->nodes[1])->nodes[0];
        if (xo_parse_node_is_null(step)) {
            xo_emit_bc_build(e, 2, XO_EMIT_BUILD_SLICE);
        } else {
            compile_node(c, step);
            xo_emit_bc_build(e, 3, XO_EMIT_BUILD_SLICE);
        }
    } else {
        compile_node(c, sub);
        xo_emit_bc_build(e, 2, XO_EMIT_BUILD_SLICE);
    }
}

// The shapes are told apart by rule: subscript_2 has a start value before the colon, subscript_3
// begins with the colon and gets None as its start.
static void compile_subscript(compiler_t *c, xo_parse_node_t pn) {
    if (pn_is_rule(pn, RULE_subscript_2)) {
        xo_parse_node_struct_t *pns = pns_of(pn);
        compile_node(c, pns->nodes[0]);
        compile_slice_rest(c, pns_of(pns->nodes[1])->nodes[0]);
    } else if (pn_is_rule(pn, RULE_subscript_3)) {
        xo_emit_bc_load_const_tok(c->emit, XO_TOKEN_KW_NONE);
        compile_slice_rest(c, pns_of(pn)->nodes[0]);
    } else if (pn_is_rule(pn, RULE_subscriptlist)) {
        xo_parse_node_struct_t *pns = pns_of(pn);
        // `x[1:2, 3]` becomes a subscript with one tuple, whose elements may each be a slice.
        for (size_t i = 0; i < pns_n(pns); ++i) {
            compile_subscript(c, pns->nodes[i]);
        }
        xo_emit_bc_build(c->emit, pns_n(pns), XO_EMIT_BUILD_TUPLE);
    } else {
        compile_node(c, pn);
    }
}

// ---- displays ----

// The elements of a dict or set display body [inner] (not a comprehension): the first at
// [*first], the others at [*rest] ([*n_rest] of them).
static void display_elements(xo_parse_node_t inner, xo_parse_node_t *first, xo_parse_node_t **rest, size_t *n_rest) {
    // A display with one element has no list node around it, so [inner] is that element and there
    // are no others.
    if (!pn_is_rule(inner, RULE_dictorsetmaker)) {
        *first = inner;
        *n_rest = 0;
        *rest = nullptr;
        return;
    }
    xo_parse_node_struct_t *dsm = pns_of(inner);
    *first = dsm->nodes[0];
    *n_rest = pn_list(&pns_of(dsm->nodes[1])->nodes[0], RULE_dictorsetmaker_list2, rest);
}

// Stores the pairs of dict display [pn] (an atom_brace) into the dict on the stack, value
// before key. Returns false (after recording the error) when an element is not key: value.
static bool compile_dict_pairs(compiler_t *c, xo_parse_node_t pn) {
    // The dict or OrderedDict must already be on the stack, and it stays there after each store.
    xo_parse_node_t inner = pns_of(pn)->nodes[0];
    if (xo_parse_node_is_null(inner)) {
        return true;
    }
    xo_parse_node_t first, *rest;
    size_t n_rest;
    display_elements(inner, &first, &rest, &n_rest);
    for (size_t i = 0; i <= n_rest; ++i) {
        xo_parse_node_t item = i == 0 ? first : rest[i - 1];
        // A display whose first element is a pair must consist of pairs; `{1: 2, 3}` is refused at
        // the 3.
        if (!pn_is_rule(item, RULE_dictorsetmaker_item)) {
            compile_syntax_error(c, item, XO_ERROR_TEXT("expecting key:value for dict"));
            return false;
        }
        xo_parse_node_struct_t *kv = pns_of(item);
        compile_node(c, kv->nodes[1]);
        compile_node(c, kv->nodes[0]);
        xo_emit_bc_store_map(c->emit);
    }
    return true;
}

static void compile_atom_brace(compiler_t *c, xo_parse_node_struct_t *pns) {
    xo_parse_node_t inner = pns->nodes[0];
    emit_t *e = c->emit;
    // Empty braces are an empty dict, never a set.
    if (xo_parse_node_is_null(inner)) {
        xo_emit_bc_build(e, 0, XO_EMIT_BUILD_MAP);
        return;
    }
    if (pn_is_rule(inner, RULE_dictorsetmaker) && pn_is_rule(pns_of(inner)->nodes[1], RULE_comp_for)) {
        bool is_dict = pn_is_rule(pns_of(inner)->nodes[0], RULE_dictorsetmaker_item);
        compile_comprehension(c, pns_of(inner), is_dict ? SCOPE_DICT_COMP : SCOPE_SET_COMP);
        return;
    }
    xo_parse_node_t first, *rest;
    size_t n_rest;
    display_elements(inner, &first, &rest, &n_rest);
    // The first element decides between dict and set, and the later ones are checked against it.
    if (pn_is_rule(first, RULE_dictorsetmaker_item)) {
        // The number of pairs is given as the size in advance; the pairs are then stored one at a
        // time.
        xo_emit_bc_build(e, n_rest + 1, XO_EMIT_BUILD_MAP);
        compile_dict_pairs(c, (xo_parse_node_t)pns);
        return;
    }
    // Unlike the pairs of a dict, the elements of a set are all pushed first and gathered by one
    // build operation at the end.
    for (size_t i = 0; i <= n_rest; ++i) {
        xo_parse_node_t item = i == 0 ? first : rest[i - 1];
        if (pn_is_rule(item, RULE_dictorsetmaker_item)) {
            compile_syntax_error(c, item, XO_ERROR_TEXT("expecting just a value for set"));
            return;
        }
        if (pn_is_rule(item, RULE_star_expr)) {
            compile_syntax_error(c, item, XO_ERROR_TEXT("*x must be assignment target"));
            return;
        }
        compile_node(c, item);
    }
    xo_emit_bc_build(e, n_rest + 1, XO_EMIT_BUILD_SET);
}

// (x), (x, y), (x for ...), (yield x), () and [ ... ].
static void compile_atom_paren_or_bracket(compiler_t *c, xo_parse_node_struct_t *pns, bool is_list) {
    xo_parse_node_t inner = pns->nodes[0];
    int kind = is_list ? XO_EMIT_BUILD_LIST : XO_EMIT_BUILD_TUPLE;
    if (xo_parse_node_is_null(inner)) {
        xo_emit_bc_build(c->emit, 0, kind);
        return;
    }
    if (pn_is_rule(inner, RULE_testlist_comp)) {
        xo_parse_node_struct_t *tl = pns_of(inner);
        // The same test as for targets: two children with a comp_for second is a comprehension,
        // otherwise the children are the elements.
        if (pns_n(tl) == 2 && pn_is_rule(tl->nodes[1], RULE_comp_for)) {
            compile_comprehension(c, tl, is_list ? SCOPE_LIST_COMP : SCOPE_GEN_EXPR);
            return;
        }
        compile_build(c, pns_n(tl), tl->nodes, kind);
        return;
    }
    // A list with one element has that element directly as its child, with no testlist_comp node
    // around it.
    if (is_list) {
        compile_build(c, 1, &pns->nodes[0], kind);
        return;
    }
    compile_node(c, inner);  // (yield x)
}

// ---- operators ----

static void compile_or_and(compiler_t *c, xo_parse_node_struct_t *pns, bool is_or) {
    // Leaves the deciding operand itself on the stack, not a boolean. In `a or b` a true a jumps
    // to l_end with its value kept; otherwise it is popped and b becomes the result. The last
    // operand needs no test.
    unsigned l_end = comp_next_label(c);
    size_t n = pns_n(pns);
    for (size_t i = 0; i < n; ++i) {
        compile_node(c, pns->nodes[i]);
        if (i + 1 < n) {
            xo_emit_bc_jump_if_or_pop(c->emit, is_or, l_end);
        }
    }
    xo_emit_bc_label_assign(c->emit, l_end);
}

static int comparison_op(xo_parse_node_t op) {
    if (xo_parse_node_is_token(op)) {
        size_t tok = xo_parse_node_leaf_arg(op);
        // The comparison tokens lie in the same order as the runtime's operators from OP_LESS on,
        // so the distance is the operator number: `<` gives 0. The `in` token lies elsewhere and
        // is handled apart.
        return tok == XO_TOKEN_KW_IN ? BOP_IN : (int)tok - XO_TOKEN_OP_LESS;
    }
    if (pn_is_rule(op, RULE_comp_op_not_in)) {
        return BOP_NOT_IN;
    }
    // What remains is `is`, whose optional child is the word `not`.
    return xo_parse_node_is_null(pns_of(op)->nodes[0]) ? BOP_IS : BOP_IS_NOT;
}

static void compile_comparison(compiler_t *c, xo_parse_node_struct_t *pns) {
    // The children alternate between operand and operator, so the operands have even indexes and n
    // is odd. With a single comparison there is nothing to keep, and the short form is used.
    size_t n = pns_n(pns);
    emit_t *e = c->emit;
    compile_node(c, pns->nodes[0]);
    if (n == 3) {
        compile_node(c, pns->nodes[2]);
        xo_emit_bc_binary_op(e, comparison_op(pns->nodes[1]));
        return;
    }
    // a < b < c: each middle operand once, the chain stops at the first false.
    unsigned l_fail = comp_next_label(c);
    for (size_t i = 2; i < n; i += 2) {
        compile_node(c, pns->nodes[i]);
        if (i + 2 < n) {
            // For `a < b < c`, [a, b] becomes [b, a, b] by copy and rotation, and the comparison
            // leaves [b, a<b]. If that is true it is popped and b is the left operand of the next
            // comparison.
            xo_emit_bc_dup_top(e);
            xo_emit_bc_rot_three(e);
            xo_emit_bc_binary_op(e, comparison_op(pns->nodes[i - 1]));
            xo_emit_bc_jump_if_or_pop(e, false, l_fail);
        } else {
            xo_emit_bc_binary_op(e, comparison_op(pns->nodes[i - 1]));
        }
    }
    unsigned l_end = comp_next_label(c);
    // The successful path holds just the last result, while l_fail is reached with the unused
    // operand beneath a false one, so success has to jump over the clean-up.
    xo_emit_bc_jump(e, l_end);
    xo_emit_bc_label_assign(e, l_fail);
    xo_emit_bc_adjust_stack_size(e, 1);  // the failed result and the extra operand
    xo_emit_bc_rot_two(e);
    xo_emit_bc_pop_top(e);
    xo_emit_bc_label_assign(e, l_end);
}

// | ^ & chains: operator (rule - 13); << >> + - * @ // / % chains: operator (token - 36).
static void compile_binary_chain(compiler_t *c, xo_parse_node_struct_t *pns, size_t rule) {
    size_t n = pns_n(pns);
    compile_node(c, pns->nodes[0]);
    // The rules for | ^ and & have one operator each, so their nodes hold operands only and the
    // rule number gives the operator. The test needs those three rules to precede the shift,
    // arithmetic and term rules.
    if (rule <= RULE_and_expr) {
        for (size_t i = 1; i < n; ++i) {
            compile_node(c, pns->nodes[i]);
            xo_emit_bc_binary_op(c->emit, (int)rule - 13);
        }
        return;
    }
    // Here the operator tokens stand between the operands: `a - b + c` has five children, and the
    // loop takes a token and its right operand at a time, which makes the chain left-associative.
    for (size_t i = 1; i + 1 < n; i += 2) {
        compile_node(c, pns->nodes[i + 1]);
        xo_emit_bc_binary_op(c->emit, (int)xo_parse_node_leaf_arg(pns->nodes[i]) - 36);
    }
}

static void compile_factor(compiler_t *c, xo_parse_node_struct_t *pns) {
    // The operand is compiled first although the sign is written before it. A sign that is neither
    // plus nor minus is the inverting one.
    compile_node(c, pns->nodes[1]);
    size_t tok = xo_parse_node_leaf_arg(pns->nodes[0]);
    int op = tok == XO_TOKEN_OP_PLUS ? UOP_POSITIVE : tok == XO_TOKEN_OP_MINUS ? UOP_NEGATIVE : UOP_INVERT;
    xo_emit_bc_unary_op(c->emit, op);
}

static void compile_test_if_expr(compiler_t *c, xo_parse_node_struct_t *pns) {
    // In `a if t else b` the node holds a first and then a pair of t and b. The condition is
    // compiled first, as it has to run before either value.
    xo_parse_node_struct_t *ifelse = pns_of(pns->nodes[1]);
    unsigned l_else = comp_next_label(c);
    unsigned l_end = comp_next_label(c);
    c_if_cond(c, ifelse->nodes[0], false, l_else);
    compile_node(c, pns->nodes[0]);
    xo_emit_bc_jump(c->emit, l_end);
    xo_emit_bc_label_assign(c->emit, l_else);
    xo_emit_bc_adjust_stack_size(c->emit, -1);  // only one branch's value is pushed
    compile_node(c, ifelse->nodes[1]);
    xo_emit_bc_label_assign(c->emit, l_end);
}

// The innermost scope that is not a comprehension.
static scope_t *enclosing_non_comp(scope_t *s) {
    while (is_comprehension(s) && s->parent != nullptr) {
        s = s->parent;
    }
    return s;
}

static void declare_nonlocal(compiler_t *c, xo_parse_node_t pn, qstr qst);
static void declare_global(compiler_t *c, xo_parse_node_t pn, qstr qst);

// name := value. Inside a comprehension the name belongs to the enclosing function (or
// module), as in the language.
static void compile_namedexpr(compiler_t *c, xo_parse_node_t target, xo_parse_node_t value) {
    if (!xo_parse_node_is_id(target)) {
        compile_syntax_error(c, target, XO_ERROR_TEXT("can't assign to expression"));
        return;
    }
    qstr qst = pn_id(target);
    scope_t *scope = c->scope_cur;
    // Whose variable the name is must be decided once, in the scope pass; the code passes find the
    // decision in the name tables.
    if (c->pass == XO_PASS_SCOPE && is_comprehension(scope)) {
        scope_t *owner = enclosing_non_comp(scope);
        id_info_t *oid = scope_find(owner, qst);
        // If the enclosing function declared the name global, the comprehension has to follow it,
        // or the two would use different variables.
        if (oid != nullptr && oid->kind == ID_INFO_KIND_GLOBAL_EXPLICIT) {
            declare_global(c, target, qst);
        } else if (owner->kind >= SCOPE_LAMBDA) {
            bool added;
            id_info_t *id = scope_find_or_add_id(owner, qst, ID_INFO_KIND_LOCAL, &added);
            // A name that the owner has only read so far becomes its local, just as an ordinary
            // assignment in the owner would make it.
            if (id->kind == ID_INFO_KIND_GLOBAL_IMPLICIT) {
                id->kind = ID_INFO_KIND_LOCAL;
            }
            id->flags |= ID_FLAG_IS_BOUND;
            declare_nonlocal(c, target, qst);
        } else {
            // A module or class owner has no slots that could be captured, so the name becomes a
            // global.
            declare_global(c, target, qst);
        }
    }
    // The value is compiled after the declarations. In `(t := t + x)` reading t first would enter
    // it as an implicit global, and declare_nonlocal would then refuse it as redefined.
    compile_node(c, value);
    // One copy is stored, the other remains as the value of the expression.
    xo_emit_bc_dup_top(c->emit);
    compile_store_id(c, qst);
}

static void compile_yield_expr(compiler_t *c, xo_parse_node_struct_t *pns) {
    scope_t *scope = c->scope_cur;
    // Class bodies, modules and comprehension scopes cannot be suspended, so a yield there is an
    // error even if a function surrounds them.
    if (scope->kind != SCOPE_FUNCTION && scope->kind != SCOPE_LAMBDA) {
        compile_syntax_error(c, (xo_parse_node_t)pns, XO_ERROR_TEXT("'yield' outside function"));
        return;
    }
    xo_parse_node_t arg = pns->nodes[0];
    if (xo_parse_node_is_null(arg)) {
        xo_emit_bc_load_const_tok(c->emit, XO_TOKEN_KW_NONE);
        xo_emit_bc_yield(c->emit, XO_EMIT_YIELD_VALUE);
    } else if (pn_is_rule(arg, RULE_yield_arg_from)) {
        if (scope->scope_flags & XO_SCOPE_FLAG_ASYNC) {
            compile_syntax_error(c, arg, XO_ERROR_TEXT("'yield from' inside async function"));
            return;
        }
        compile_node(c, pns_of(arg)->nodes[0]);
        // Delegation works on an iterator and a value to send; None is the first thing sent, which
        // starts the inner iterator.
        xo_emit_bc_get_iter(c->emit, false);
        xo_emit_bc_load_const_tok(c->emit, XO_TOKEN_KW_NONE);
        xo_emit_bc_yield(c->emit, XO_EMIT_YIELD_FROM);
    } else {
        compile_node(c, arg);
        xo_emit_bc_yield(c->emit, XO_EMIT_YIELD_VALUE);
    }
}

// await of the value on the stack.
static void compile_await_top(compiler_t *c) {
    // Awaiting is built from delegation: __await__ gives the iterator, and yielding from it leaves
    // its result on the stack in place of the awaited object.
    xo_emit_bc_load_method(c->emit, XO_QSTR___await__, false);
    xo_emit_bc_call_method(c->emit, 0, 0, 0);
    xo_emit_bc_load_const_tok(c->emit, XO_TOKEN_KW_NONE);
    xo_emit_bc_yield(c->emit, XO_EMIT_YIELD_FROM);
}

static void compile_atom_expr_await(compiler_t *c, xo_parse_node_struct_t *pns) {
    scope_t *scope = c->scope_cur;
    if (scope->kind != SCOPE_FUNCTION && scope->kind != SCOPE_LAMBDA) {
        compile_syntax_error(c, (xo_parse_node_t)pns, XO_ERROR_TEXT("'await' outside function"));
        return;
    }
    // The await applies to the whole expression with its trailers, so in `await a.b()` the call is
    // made first and its result is awaited.
    xo_parse_node_t *tr;
    xo_parse_node_t trailers = pns->nodes[1];
    size_t n = pn_list(&trailers, RULE_atom_expr_trailers, &tr);
    compile_node(c, pns->nodes[0]);
    compile_trailers_from(c, tr, 0, n);
    compile_await_top(c);
}

// ---- statements ----

static bool is_plain_two_tuple(xo_parse_node_t pn) {
    // Starred items are excluded because the shortcut in compile_expr_stmt needs exactly two
    // values on the right and two single targets on the left.
    if (!pn_is_rule(pn, RULE_testlist_star_expr) || pns_n(pns_of(pn)) != 2) {
        return false;
    }
    xo_parse_node_struct_t *pns = pns_of(pn);
    return !pn_is_rule(pns->nodes[0], RULE_star_expr) && !pn_is_rule(pns->nodes[1], RULE_star_expr);
}

// Handles an expression statement in its forms: bare expression, annotation, augmented, chained
// and plain assignment. Each leaves the stack as it found it.
static void compile_expr_stmt(compiler_t *c, xo_parse_node_struct_t *pns) {
    xo_parse_node_t lhs = pns->nodes[0], rest = pns->nodes[1];
    emit_t *e = c->emit;
    if (xo_parse_node_is_null(rest)) {
        // The printing function is loaded before the value because a callee lies below its
        // arguments. Its own result is dropped. Statements inside functions and classes do not
        // print, even in interactive use.
        if (c->is_repl && c->scope_cur->kind == SCOPE_MODULE) {
            compile_load_id(c, XO_QSTR___repl_print__);
            compile_node(c, lhs);
            xo_emit_bc_call_function(e, 1, 0, 0);
            xo_emit_bc_pop_top(e);
        } else if (!node_is_const_leaf(lhs)) {
            compile_node(c, lhs);
            xo_emit_bc_pop_top(e);
        }
        return;
    }
    if (pn_is_rule(rest, RULE_annassign)) {
        xo_parse_node_t value = pns_of(rest)->nodes[1];
        if (xo_parse_node_is_null(value)) {
            // `x: int` without a value runs no code, but in a function it makes x a local. The
            // annotation itself is not evaluated.
            if (c->pass == XO_PASS_SCOPE && xo_parse_node_is_id(lhs) && is_function_like(c->scope_cur)) {
                note_bound(c, pn_id(lhs));
            }
            return;
        }
        compile_node(c, value);
        c_assign(c, lhs, ASSIGN_STORE);
        return;
    }
    if (pn_is_rule(rest, RULE_expr_stmt_augassign)) {
        xo_parse_node_struct_t *aug = pns_of(rest);
        // For `a[i] += v` this loads a, i and the item, then v; the in-place operator leaves the
        // result above a and i, and the store consumes all three.
        c_assign(c, lhs, ASSIGN_AUG_LOAD);
        compile_node(c, aug->nodes[1]);
        // The tokens of the augmented operators run parallel to the runtime's in-place operators,
        // so a constant distance converts one to the other.
        xo_emit_bc_binary_op(e, (int)xo_parse_node_leaf_arg(aug->nodes[0]) - 62);
        c_assign(c, lhs, ASSIGN_AUG_STORE);
        return;
    }
    if (pn_is_rule(rest, RULE_expr_stmt_assign_list)) {
        // a = b = v: v once, duplicated for all but the last target, stored left to right.
        xo_parse_node_struct_t *list = pns_of(rest);
        // The list holds the targets after the first, then the value. For `a = b = c = v` it is
        // [b, c, v]: v is duplicated before a and before b, and c takes the last copy.
        size_t n = pns_n(list);
        compile_node(c, list->nodes[n - 1]);
        xo_emit_bc_dup_top(e);
        c_assign(c, lhs, ASSIGN_STORE);
        for (size_t i = 0; i + 1 < n; ++i) {
            if (i + 2 < n) {
                xo_emit_bc_dup_top(e);
            }
            c_assign(c, list->nodes[i], ASSIGN_STORE);
        }
        return;
    }
    if (is_plain_two_tuple(lhs) && is_plain_two_tuple(rest)) {
        // a, b = x, y without a tuple.
        xo_parse_node_struct_t *l = pns_of(lhs), *r = pns_of(rest);
        // Both values are evaluated before the first store, so `a, b = b, a` swaps correctly. The
        // rotation puts the first value on top, to be stored first.
        compile_node(c, r->nodes[0]);
        compile_node(c, r->nodes[1]);
        xo_emit_bc_rot_two(e);
        c_assign(c, l->nodes[0], ASSIGN_STORE);
        c_assign(c, l->nodes[1], ASSIGN_STORE);
        return;
    }
    // The right side is always evaluated before any part of the target, such as the object or
    // index it is stored through.
    compile_node(c, rest);
    c_assign(c, lhs, ASSIGN_STORE);
}

static void compile_return_stmt(compiler_t *c, xo_parse_node_struct_t *pns) {
    // A lambda is excluded as well, though a return statement cannot be written inside one;
    // classes and modules are the cases that matter.
    if (c->scope_cur->kind != SCOPE_FUNCTION) {
        compile_syntax_error(c, (xo_parse_node_t)pns, XO_ERROR_TEXT("'return' outside function"));
        return;
    }
    if (xo_parse_node_is_null(pns->nodes[0])) {
        xo_emit_bc_load_const_tok(c->emit, XO_TOKEN_KW_NONE);
    } else {
        compile_node(c, pns->nodes[0]);
    }
    xo_emit_bc_return_value(c->emit);
}

static void compile_raise_stmt(compiler_t *c, xo_parse_node_struct_t *pns) {
    xo_parse_node_t arg = pns->nodes[0];
    if (xo_parse_node_is_null(arg)) {
        // The operand counts the values pushed: 0 re-raises the exception being handled, 1 raises
        // a value, and 2 adds the cause given after `from`.
        xo_emit_bc_raise_varargs(c->emit, 0);
    } else if (pn_is_rule(arg, RULE_raise_stmt_arg)) {
        compile_node(c, pns_of(arg)->nodes[0]);
        compile_node(c, pns_of(arg)->nodes[1]);
        xo_emit_bc_raise_varargs(c->emit, 2);
    } else {
        compile_node(c, arg);
        xo_emit_bc_raise_varargs(c->emit, 1);
    }
}

static void compile_break_continue(compiler_t *c, xo_parse_node_t pn, bool is_break) {
    unsigned label = is_break ? c->break_label : c->continue_label;
    if (label == LABEL_NONE) {
        compile_syntax_error(c, pn, XO_ERROR_TEXT("'break'/'continue' outside loop"));
        return;
    }
    // Example: a loop begun at depth 1 with a try inside it reaches depth 2 in the try body, so a
    // break there unwinds 2 - 1 = 1 block and runs its finally part on the way.
    xo_emit_bc_unwind_jump(c->emit, label, c->cur_except_level - c->break_continue_except_level);
}

// The dotted name [pn] as one interned string.
static qstr dotted_name_qstr(xo_parse_node_t pn) {
    xo_parse_node_t *parts;
    size_t n = pn_list(&pn, RULE_dotted_name, &parts);
    // The usual undotted name is interned already and needs no buffer.
    if (n == 1) {
        return pn_id(parts[0]);
    }
    // Starts with the dots: `a.bc` has two parts, so the length is 1 + 1 + 2 = 4.
    size_t len = n - 1;
    for (size_t i = 0; i < n; ++i) {
        len += qstr_len(pn_id(parts[i]));
    }
    char *buf = (char *)m_malloc(len + 1);
    char *p = buf;
    for (size_t i = 0; i < n; ++i) {
        if (i > 0) {
            *p++ = '.';
        }
        size_t l = qstr_len(pn_id(parts[i]));
        memcpy(p, qstr_str(pn_id(parts[i])), l);
        p += l;
    }
    // The length is passed explicitly, so the buffer needs no terminator. It is released right
    // afterwards; the interned string does not depend on it.
    qstr q = qstr_from_strn(buf, len);
    m_free(buf);
    return q;
}

static void compile_import_name(compiler_t *c, xo_parse_node_struct_t *pns) {
    xo_parse_node_t names = pns->nodes[0];
    xo_parse_node_t *items;
    size_t n = pn_list(&names, RULE_dotted_as_names, &items);
    emit_t *e = c->emit;
    for (size_t i = 0; i < n; ++i) {
        xo_parse_node_t dotted = items[i];
        qstr as_name = 0;
        if (pn_is_rule(dotted, RULE_dotted_as_name)) {
            as_name = pn_id(pns_of(dotted)->nodes[1]);
            dotted = pns_of(dotted)->nodes[0];
        }
        // Level 0 means an absolute import, and None as the from-list makes the import return the
        // top-level module even for a dotted name.
        xo_emit_bc_load_const_small_int(e, 0);
        xo_emit_bc_load_const_tok(e, XO_TOKEN_KW_NONE);
        xo_emit_bc_import(e, dotted_name_qstr(dotted), XO_EMIT_IMPORT_NAME);
        xo_parse_node_t *parts;
        size_t np = pn_list(&dotted, RULE_dotted_name, &parts);
        // `import a.b` binds only a, through which b is reached. With `as c` the submodule itself
        // is wanted, so the attributes are followed from a down to it before storing.
        if (as_name == 0) {
            compile_store_id(c, pn_id(parts[0]));
        } else {
            for (size_t j = 1; j < np; ++j) {
                xo_emit_bc_attr(e, pn_id(parts[j]), XO_EMIT_ATTR_LOAD);
            }
            compile_store_id(c, as_name);
        }
    }
}

static void compile_import_from(compiler_t *c, xo_parse_node_struct_t *pns) {
    // The part after `from` has three shapes: dots and a name, dots alone, or a name alone. They
    // are brought to a level and a module name first, since the rest is the same for all.
    emit_t *e = c->emit;
    xo_parse_node_t from = pns->nodes[0];
    xo_parse_node_t module = XO_PARSE_NODE_NULL;
    size_t level = 0;
    xo_parse_node_t dots = XO_PARSE_NODE_NULL;
    if (pn_is_rule(from, RULE_import_from_2b)) {
        dots = pns_of(from)->nodes[0];
        module = pns_of(from)->nodes[1];
    } else if (xo_parse_node_is_token(from) || pn_is_rule(from, RULE_one_or_more_period_or_ellipsis)) {
        dots = from;
    } else {
        module = from;
    }
    xo_parse_node_t *d;
    size_t nd = pn_list(&dots, RULE_one_or_more_period_or_ellipsis, &d);
    for (size_t i = 0; i < nd; ++i) {
        // Three dots in a row are read as one ellipsis token, so `from ....a` arrives as two
        // tokens worth 3 + 1 = 4.
        level += xo_parse_node_is_token_kind(d[i], XO_TOKEN_ELLIPSIS) ? 3 : 1;
    }
    qstr mod = xo_parse_node_is_null(module) ? XO_QSTR_ : dotted_name_qstr(module);
    xo_parse_node_t what = pns->nodes[1];
    if (xo_parse_node_is_token_kind(what, XO_TOKEN_OP_STAR)) {
        // Names that are known only at run time cannot be given slots in a function, so the star
        // form is limited to module level.
        if (c->scope_cur->kind != SCOPE_MODULE) {
            compile_syntax_error(c, (xo_parse_node_t)pns, XO_ERROR_TEXT("import * not at module level"));
            return;
        }
        xo_emit_bc_load_const_small_int(e, (int32_t)level);
        xo_emit_bc_load_const_str(e, XO_QSTR__star_);
        // The from-list is a tuple with one string, which also makes the import return the last
        // component of a dotted name, whose names are wanted.
        xo_emit_bc_build(e, 1, XO_EMIT_BUILD_TUPLE);
        xo_emit_bc_import(e, mod, XO_EMIT_IMPORT_NAME);
        // Takes the module off the stack and stores its names itself, so no name operand, no store
        // and no pop follow.
        xo_emit_bc_import(e, 0, XO_EMIT_IMPORT_STAR);
        return;
    }
    xo_parse_node_t *names;
    size_t n = pn_list(&what, RULE_import_as_names, &names);
    // The import expects the level below the from-list. The names in the tuple are those of the
    // module, not the aliases given with `as`.
    xo_emit_bc_load_const_small_int(e, (int32_t)level);
    for (size_t i = 0; i < n; ++i) {
        xo_emit_bc_load_const_str(e, pn_id(pns_of(names[i])->nodes[0]));
    }
    xo_emit_bc_build(e, n, XO_EMIT_BUILD_TUPLE);
    xo_emit_bc_import(e, mod, XO_EMIT_IMPORT_NAME);
    for (size_t i = 0; i < n; ++i) {
        xo_parse_node_struct_t *item = pns_of(names[i]);
        qstr name = pn_id(item->nodes[0]);
        // The attribute is pushed above the module, which stays for the next name and is popped
        // once after the loop.
        xo_emit_bc_import(e, name, XO_EMIT_IMPORT_FROM);
        compile_store_id(c, xo_parse_node_is_null(item->nodes[1]) ? name : pn_id(item->nodes[1]));
    }
    xo_emit_bc_pop_top(e);
}

static void declare_global(compiler_t *c, xo_parse_node_t pn, qstr qst) {
    bool added;
    id_info_t *id = scope_find_or_add_id(c->scope_cur, qst, ID_INFO_KIND_GLOBAL_EXPLICIT, &added);
    // The declaration is allowed for a name that is new, already declared global, or has only been
    // read. A parameter or a name already assigned here has a fixed meaning, which the declaration
    // would contradict.
    if (!added && id->kind != ID_INFO_KIND_GLOBAL_EXPLICIT && id->kind != ID_INFO_KIND_UNDECIDED
        && id->kind != ID_INFO_KIND_GLOBAL_IMPLICIT) {
        compile_syntax_error(c, pn, XO_ERROR_TEXT("identifier redefined as global"));
        return;
    }
    id->kind = ID_INFO_KIND_GLOBAL_EXPLICIT;
    // The module's own entry, where there is one, takes the explicit form as well, so module code
    // and function code reach the variable the same way.
    id_info_t *mid = scope_find_global(c->scope_cur, qst);
    if (mid != nullptr && mid != id) {
        mid->kind = ID_INFO_KIND_GLOBAL_EXPLICIT;
    }
}

static void declare_nonlocal(compiler_t *c, xo_parse_node_t pn, qstr qst) {
    scope_t *scope = c->scope_cur;
    if (scope->kind == SCOPE_MODULE) {
        compile_syntax_error(c, pn, XO_ERROR_TEXT("can't declare nonlocal in outer code"));
        return;
    }
    bool added;
    id_info_t *id = scope_find_or_add_id(scope, qst, ID_INFO_KIND_GLOBAL_IMPLICIT, &added);
    // Repeating a nonlocal declaration is harmless. Any other earlier use of the name in this
    // scope conflicts with it.
    if (!added) {
        if (id->kind != ID_INFO_KIND_FREE) {
            compile_syntax_error(c, pn, XO_ERROR_TEXT("identifier redefined as nonlocal"));
        }
        return;
    }
    // Looks for the name in the enclosing functions and turns the entry into a free variable when
    // it is found. This works at once because enclosing scopes come earlier in the list and have
    // finished their scope pass.
    scope_check_to_close_over(scope, id);
    if (id->kind != ID_INFO_KIND_FREE) {
        compile_syntax_error(c, pn, XO_ERROR_TEXT("no binding for nonlocal found"));
    }
}

static void compile_global_nonlocal(compiler_t *c, xo_parse_node_struct_t *pns, bool is_global) {
    // A declaration produces no code; it changes the name table, and the code passes read the
    // result from there.
    if (c->pass != XO_PASS_SCOPE) {
        return;
    }
    xo_parse_node_t names = pns->nodes[0];
    xo_parse_node_t *items;
    size_t n = pn_list(&names, RULE_name_list, &items);
    for (size_t i = 0; i < n; ++i) {
        if (is_global) {
            declare_global(c, (xo_parse_node_t)pns, pn_id(items[i]));
        } else {
            declare_nonlocal(c, (xo_parse_node_t)pns, pn_id(items[i]));
        }
    }
}

static void compile_assert_stmt(compiler_t *c, xo_parse_node_struct_t *pns) {
    // With optimisation on, neither the condition nor the message is compiled, so their side
    // effects disappear too. The setting has to stay the same through all the passes, because a
    // label is taken below.
    if (XO_STATE_VM(xo_optimise_value) != 0) {
        return;
    }
    unsigned l_end = comp_next_label(c);
    // A true condition jumps over the rest, so the message is evaluated only when the assertion
    // fails.
    c_if_cond(c, pns->nodes[0], true, l_end);
    // Loaded with the global form, so a local variable of the same name has no influence.
    xo_emit_bc_load_global(c->emit, XO_QSTR_AssertionError, XO_EMIT_IDOP_GLOBAL_GLOBAL);
    if (!xo_parse_node_is_null(pns->nodes[1])) {
        compile_node(c, pns->nodes[1]);
        xo_emit_bc_call_function(c->emit, 1, 0, 0);
    }
    xo_emit_bc_raise_varargs(c->emit, 1);
    xo_emit_bc_label_assign(c->emit, l_end);
}

static void compile_if_stmt(compiler_t *c, xo_parse_node_struct_t *pns) {
    unsigned l_end = comp_next_label(c);
    xo_parse_node_t *elifs;
    xo_parse_node_t elif_pn = pns->nodes[2];
    size_t n_elif = pn_list(&elif_pn, RULE_if_stmt_elif_list, &elifs);
    xo_parse_node_t pn_else = pns->nodes[3];
    // Branches in order: (condition, body); then the else body.
    for (size_t i = 0; i <= n_elif; ++i) {
        xo_parse_node_t cond = i == 0 ? pns->nodes[0] : pns_of(elifs[i - 1])->nodes[0];
        xo_parse_node_t body = i == 0 ? pns->nodes[1] : pns_of(elifs[i - 1])->nodes[1];
        // A branch that can never run is skipped in each pass, including the scope pass. A def
        // inside it therefore has no scope, and nothing later looks for one.
        if (xo_parse_node_is_const_false(cond)) {
            continue;
        }
        // This branch always ends the chain: later conditions and the else body can never be
        // reached and are not compiled.
        if (xo_parse_node_is_const_true(cond)) {
            compile_node(c, body);
            xo_emit_bc_label_assign(c->emit, l_end);
            return;
        }
        unsigned l_fail = comp_next_label(c);
        c_if_cond(c, cond, false, l_fail);
        compile_node(c, body);
        // The jump to the end is needed only when more code follows; a lone `if` simply runs off
        // its body.
        bool more = i < n_elif || !xo_parse_node_is_null(pn_else);
        if (more) {
            xo_emit_bc_jump(c->emit, l_end);
        }
        xo_emit_bc_label_assign(c->emit, l_fail);
    }
    compile_node(c, pn_else);
    xo_emit_bc_label_assign(c->emit, l_end);
}

static void compile_while_stmt(compiler_t *c, xo_parse_node_struct_t *pns) {
    unsigned l_break = comp_next_label(c), l_continue = comp_next_label(c), l_top = comp_next_label(c);
    xo_parse_node_t cond = pns->nodes[0];
    // A loop that never runs still executes its else part, which is compiled below in either case.
    if (!xo_parse_node_is_const_false(cond)) {
        loop_save_t save = start_loop(c, l_break, l_continue);
        bool forever = xo_parse_node_is_const_true(cond);
        if (!forever) {
            // The condition is placed after the body, so the first round has to jump ahead to it.
            // Each later round then needs one conditional jump instead of two.
            xo_emit_bc_jump(c->emit, l_continue);
        }
        xo_emit_bc_label_assign(c->emit, l_top);
        compile_node(c, pns->nodes[1]);
        // A continue lands on the condition, or, in a loop without one, on the jump back to the
        // top.
        xo_emit_bc_label_assign(c->emit, l_continue);
        if (forever) {
            xo_emit_bc_jump(c->emit, l_top);
        } else {
            c_if_cond(c, cond, true, l_top);
        }
        end_loop(c, save);
    }
    // Reached when the condition turns false. A break goes to l_break behind it and so skips the
    // else part.
    compile_node(c, pns->nodes[2]);
    xo_emit_bc_label_assign(c->emit, l_break);
}

// The range(...) arguments of `for name in range(...)` when the loop can count without an
// iterator: 1 to 3 plain positional arguments, a constant non-zero step, range not rebound.
static size_t for_range_args(compiler_t *c, xo_parse_node_t target, xo_parse_node_t iter, xo_parse_node_t **args) {
    // Returns the number of arguments, or 0 to choose the general form, which is correct for any
    // loop. Each check rules out a shape for which counting on the stack would behave differently
    // from a real range object.
    if (!xo_parse_node_is_id(target) || !pn_is_rule(iter, RULE_atom_expr_normal)) {
        return 0;
    }
    xo_parse_node_struct_t *pns = pns_of(iter);
    // The trailer must be one single call: in `range(9)[2:]` the second child is a list of
    // trailers and the test fails.
    if (!xo_parse_node_is_id(pns->nodes[0]) || pn_id(pns->nodes[0]) != XO_QSTR_range
        || !pn_is_rule(pns->nodes[1], RULE_trailer_paren)) {
        return 0;
    }
    xo_parse_node_t arglist = pns_of(pns->nodes[1])->nodes[0];
    if (xo_parse_node_is_null(arglist)) {
        return 0;
    }
    // The list is taken from the slot in the tree and not from the local copy, because the caller
    // uses *args after this function has returned.
    size_t n = pn_list(&pns_of(pns->nodes[1])->nodes[0], RULE_arglist, args);
    if (n < 1 || n > 3) {
        return 0;
    }
    for (size_t i = 0; i < n; ++i) {
        xo_parse_node_t a = (*args)[i];
        if (pn_is_rule(a, RULE_arglist_star) || pn_is_rule(a, RULE_arglist_dbl_star) || pn_is_rule(a, RULE_argument)) {
            return 0;
        }
    }
    // The sign of the step decides at compile time whether the end test is "less" or "more", so
    // the step has to be a literal. Zero has no direction and is left to range itself.
    if (n == 3 && (!xo_parse_node_is_small_int((*args)[2]) || xo_parse_node_leaf_small_int((*args)[2]) == 0)) {
        return 0;
    }
    // Whether the name is bound elsewhere is not known until the scope passes are over. Until then
    // the fast form is assumed, which visits the same target, arguments and bodies as the general
    // one.
    if (c->pass == XO_PASS_SCOPE) {
        note_read(c, XO_QSTR_range);  // the general form, if chosen later, loads it
    } else if (name_is_rebound(c, XO_QSTR_range)) {
        return 0;
    }
    return n;
}

static void compile_for_range(compiler_t *c, xo_parse_node_struct_t *pns, xo_parse_node_t *args, size_t n,
                              unsigned *labels) {
    emit_t *e = c->emit;
    xo_parse_node_t start = n >= 2 ? args[0] : XO_PARSE_NODE_NULL;
    xo_parse_node_t end = n == 1 ? args[0] : args[1];
    xo_int_t step = n == 3 ? xo_parse_node_leaf_small_int(args[2]) : 1;
    // A literal end is loaded anew for each test. Another end is kept on the stack below the
    // counter, which is why one or two slots are in use during the loop.
    bool const_end = xo_parse_node_is_small_int(end);
    size_t n_slots = const_end ? 1 : 2;
    unsigned l_break = labels[0], l_continue = labels[1], l_top = labels[2], l_test = labels[3], l_end = labels[4];
    // An end that is not a literal is evaluated once, and before the start value, because it lies
    // deeper on the stack.
    if (!const_end) {
        compile_node(c, end);
    }
    if (xo_parse_node_is_null(start)) {
        xo_emit_bc_load_const_small_int(e, 0);
    } else {
        compile_node(c, start);
    }
    loop_save_t save = start_loop(c, l_break, l_continue);
    // The test comes first, so with an empty range the body is skipped and the loop variable is
    // never assigned.
    xo_emit_bc_jump(e, l_test);
    xo_emit_bc_label_assign(e, l_top);
    // The loop variable gets a copy. Assigning to it in the body does not disturb the counting,
    // and after `range(3)` it still holds 2 although the counter has reached 3.
    xo_emit_bc_dup_top(e);
    c_assign(c, pns->nodes[0], ASSIGN_STORE);
    compile_node(c, pns->nodes[2]);
    // A continue lands here so that the counter still advances.
    xo_emit_bc_label_assign(e, l_continue);
    xo_emit_bc_load_const_small_int(e, (int32_t)step);
    xo_emit_bc_binary_op(e, BOP_INPLACE_ADD);
    xo_emit_bc_label_assign(e, l_test);
    if (const_end) {
        xo_emit_bc_dup_top(e);
        compile_node(c, end);
    } else {
        // Copies [end, counter] and swaps the copies to [end, counter, counter, end], so that the
        // counter is the left operand of the test.
        xo_emit_bc_dup_top_two(e);
        xo_emit_bc_rot_two(e);
    }
    xo_emit_bc_binary_op(e, step >= 0 ? BOP_LESS : BOP_MORE);
    xo_emit_bc_pop_jump_if(e, true, l_top);
    end_loop(c, save);
    // With an else part the two exits differ: a normal end drops the counter before the else body,
    // while a break arrives with it still on the stack. Without one, both ends share the pops
    // below.
    if (!xo_parse_node_is_null(pns->nodes[3])) {
        for (size_t i = 0; i < n_slots; ++i) {
            xo_emit_bc_pop_top(e);
        }
        compile_node(c, pns->nodes[3]);
        // The normal path has dropped its slots already and must not run the pops meant for a
        // break.
        xo_emit_bc_jump(e, l_end);
        xo_emit_bc_label_assign(e, l_break);
        xo_emit_bc_adjust_stack_size(e, (int)n_slots);  // a break arrives with the counter
    } else {
        xo_emit_bc_label_assign(e, l_break);
    }
    for (size_t i = 0; i < n_slots; ++i) {
        xo_emit_bc_pop_top(e);
    }
    xo_emit_bc_label_assign(e, l_end);
}

static void compile_for_stmt(compiler_t *c, xo_parse_node_struct_t *pns) {
    // Both forms take the same five labels, so the count is the same in every pass.
    unsigned labels[5];
    for (unsigned &l : labels) {
        l = comp_next_label(c);
    }
    xo_parse_node_t *args;
    size_t n = for_range_args(c, pns->nodes[0], pns->nodes[1], &args);
    if (n > 0) {
        compile_for_range(c, pns, args, n, labels);
        return;
    }
    emit_t *e = c->emit;
    // The general form uses the same label array with other roles; its third label marks the
    // exhausted loop and the last two stay unused.
    unsigned l_break = labels[0], l_continue = labels[1], l_end = labels[2];
    compile_node(c, pns->nodes[1]);
    xo_emit_bc_get_iter(e, true);
    // The flag tells the jump that an iterator lies on the stack and has to be dropped by a break.
    // The counting form does without it, because it pops its own slots after l_break.
    loop_save_t save = start_loop(c, l_break | XO_EMIT_BREAK_FROM_FOR, l_continue);
    // Fetching the next item is also the target of continue, since this loop has no separate
    // condition.
    xo_emit_bc_label_assign(e, l_continue);
    xo_emit_bc_for_iter(e, l_end);
    c_assign(c, pns->nodes[0], ASSIGN_STORE);
    compile_node(c, pns->nodes[2]);
    xo_emit_bc_jump(e, l_continue);
    end_loop(c, save);
    xo_emit_bc_label_assign(e, l_end);
    xo_emit_bc_for_iter_end(e);
    // Reached only when the iterator runs out; a break has dropped the iterator and goes past the
    // else part to l_break.
    compile_node(c, pns->nodes[3]);
    xo_emit_bc_label_assign(e, l_break);
}

// ---- exception blocks ----

static void compile_try_except(compiler_t *c, xo_parse_node_t body, size_t n_except, xo_parse_node_t *excepts,
                               xo_parse_node_t pn_else) {
    emit_t *e = c->emit;
    unsigned l_handler = comp_next_label(c);
    unsigned l_success = comp_next_label(c);
    compile_increase_except_level(c, l_handler, XO_EMIT_SETUP_BLOCK_EXCEPT);
    compile_node(c, body);
    // Closes the block and goes to the else part when the body has raised nothing; what follows is
    // the handler code.
    xo_emit_bc_pop_except_jump(e, l_success);
    xo_emit_bc_label_assign(e, l_handler);
    xo_emit_bc_start_except_handler(e);
    unsigned l_end = comp_next_label(c);
    for (size_t i = 0; i < n_except; ++i) {
        xo_parse_node_struct_t *h = pns_of(excepts[i]);
        xo_parse_node_t type = h->nodes[0];
        qstr as_name = 0;
        if (xo_parse_node_is_null(type)) {
            // Clauses are tried in order and a bare one matches everything, so any clause after it
            // could never run.
            if (i + 1 < n_except) {
                compile_syntax_error(c, excepts[i], XO_ERROR_TEXT("default 'except' must be last"));
                return;
            }
        } else if (pn_is_rule(type, RULE_try_stmt_as_name)) {
            as_name = pn_id(pns_of(type)->nodes[1]);
            type = pns_of(type)->nodes[0];
        }
        unsigned l_next = 0;
        if (!xo_parse_node_is_null(type)) {
            l_next = comp_next_label(c);
            // The match consumes one copy of the exception; the other stays for the handler or for
            // the next clause.
            xo_emit_bc_dup_top(e);
            compile_node(c, type);
            xo_emit_bc_binary_op(e, BOP_EXCEPTION_MATCH);
            xo_emit_bc_pop_jump_if(e, false, l_next);
        }
        // `except E as e` runs its body under a finally block of its own, so the name is cleared
        // however the body is left, including by return, break or another exception.
        if (as_name != 0) {
            compile_store_id(c, as_name);
            unsigned l_fin = comp_next_label(c);
            compile_increase_except_level(c, l_fin, XO_EMIT_SETUP_BLOCK_FINALLY);
            compile_node(c, h->nodes[1]);
            xo_emit_bc_load_const_tok(e, XO_TOKEN_KW_NONE);
            xo_emit_bc_label_assign(e, l_fin);
            xo_emit_bc_adjust_stack_size(e, 1);  // an unwind arrives with two values
            xo_emit_bc_adjust_stack_size(e, -1);
            // Storing None first makes the delete succeed even when the handler's body has deleted
            // the name itself.
            xo_emit_bc_load_const_tok(e, XO_TOKEN_KW_NONE);
            compile_store_id(c, as_name);
            compile_delete_id(c, as_name);
            compile_decrease_except_level(c);
        } else {
            // Without a name nobody needs the exception, so it is dropped before the body runs.
            xo_emit_bc_pop_top(e);
            compile_node(c, h->nodes[1]);
        }
        // Leaves the handler and skips both the remaining clauses and the else part.
        xo_emit_bc_pop_except_jump(e, l_end);
        if (!xo_parse_node_is_null(type)) {
            xo_emit_bc_label_assign(e, l_next);
        }
        xo_emit_bc_adjust_stack_size(e, 1);  // the next handler sees the exception again
    }
    // Reached when no clause has matched: the exception is still on the stack and ending the block
    // raises it again.
    compile_decrease_except_level(c);
    xo_emit_bc_end_except_handler(e);
    xo_emit_bc_label_assign(e, l_success);
    // The else body lies outside the protected block, so an exception raised in it is not caught
    // by the clauses of the same statement.
    compile_node(c, pn_else);
    xo_emit_bc_label_assign(e, l_end);
}

static void compile_try_finally(compiler_t *c, xo_parse_node_t body, size_t n_except, xo_parse_node_t *excepts,
                                xo_parse_node_t pn_else, xo_parse_node_t pn_finally) {
    emit_t *e = c->emit;
    unsigned l_finally = comp_next_label(c);
    compile_increase_except_level(c, l_finally, XO_EMIT_SETUP_BLOCK_FINALLY);
    if (n_except == 0) {
        // With except clauses the complete try/except/else statement becomes the body of the
        // finally block, so the finally part also covers exceptions raised in a handler or in the
        // else part.
        compile_node(c, body);
    } else {
        compile_try_except(c, body, n_except, excepts, pn_else);
    }
    // None on the stack means that the finally part was entered normally. An exception or an
    // unwinding jump puts its own values there, and the end of the block reads them to know how to
    // go on.
    xo_emit_bc_load_const_tok(e, XO_TOKEN_KW_NONE);
    xo_emit_bc_label_assign(e, l_finally);
    xo_emit_bc_adjust_stack_size(e, 1);  // an unwind arrives with two values
    // The two adjustments cancel out for the current depth; they are there so that the highest
    // stack depth counts the second value.
    xo_emit_bc_adjust_stack_size(e, -1);
    compile_node(c, pn_finally);
    compile_decrease_except_level(c);
}

static void compile_try_stmt(compiler_t *c, xo_parse_node_struct_t *pns) {
    // The second child tells the forms apart: a finally alone, except clauses alone, or a node
    // that holds the clauses with an optional else and an optional finally.
    xo_parse_node_t body = pns->nodes[0], rest = pns->nodes[1];
    if (pn_is_rule(rest, RULE_try_stmt_finally)) {
        compile_try_finally(c, body, 0, nullptr, XO_PARSE_NODE_NULL, pns_of(rest)->nodes[0]);
        return;
    }
    xo_parse_node_t list = rest, pn_else = XO_PARSE_NODE_NULL, pn_finally = XO_PARSE_NODE_NULL;
    if (pn_is_rule(rest, RULE_try_stmt_except_and_more)) {
        xo_parse_node_struct_t *more = pns_of(rest);
        list = more->nodes[0];
        pn_else = more->nodes[1];
        if (!xo_parse_node_is_null(more->nodes[2])) {
            pn_finally = pns_of(more->nodes[2])->nodes[0];
        }
    }
    xo_parse_node_t *excepts;
    size_t n = pn_list(&list, RULE_try_stmt_except_list, &excepts);
    if (xo_parse_node_is_null(pn_finally)) {
        compile_try_except(c, body, n, excepts, pn_else);
    } else {
        compile_try_finally(c, body, n, excepts, pn_else, pn_finally);
    }
}

static void compile_with_items(compiler_t *c, size_t n, xo_parse_node_t *items, xo_parse_node_t body) {
    // Several managers nest: `with a, b: body` is compiled as `with a:` around `with b:` around
    // the body. They are left in reverse order, and an exception from entering b is seen by a.
    if (n == 0) {
        compile_node(c, body);
        return;
    }
    xo_parse_node_t ctx = items[0], target = XO_PARSE_NODE_NULL;
    if (pn_is_rule(ctx, RULE_with_item)) {
        target = pns_of(ctx)->nodes[1];
        ctx = pns_of(ctx)->nodes[0];
    }
    unsigned l_end = comp_next_label(c);
    compile_node(c, ctx);
    // Entering the manager puts its result on the stack. The target is assigned inside the block,
    // so a failing assignment still leads to the manager's exit.
    compile_increase_except_level(c, l_end, XO_EMIT_SETUP_BLOCK_WITH);
    if (xo_parse_node_is_null(target)) {
        xo_emit_bc_pop_top(c->emit);
    } else {
        c_assign(c, target, ASSIGN_STORE);
    }
    compile_with_items(c, n - 1, items + 1, body);
    // Covers both ways into the exit, after the body and through an exception at l_end; the block
    // is closed after it.
    xo_emit_bc_with_cleanup(c->emit, l_end);
    compile_decrease_except_level(c);
}

static void compile_with_stmt(compiler_t *c, xo_parse_node_struct_t *pns) {
    xo_parse_node_t list = pns->nodes[0];
    xo_parse_node_t *items;
    size_t n = pn_list(&list, RULE_with_stmt_list, &items);
    compile_with_items(c, n, items, pns->nodes[1]);
}

// ---- async for / async with ----

static void compile_async_for(compiler_t *c, xo_parse_node_struct_t *pns) {
    emit_t *e = c->emit;
    unsigned l_break = comp_next_label(c), l_continue = comp_next_label(c);
    unsigned l_except = comp_next_label(c), l_reraise = comp_next_label(c);
    unsigned l_body = comp_next_label(c), l_else = comp_next_label(c);
    // The async iterator stays on the stack for the whole loop. Each round opens an except block
    // around fetching and assigning the next item, and that block is closed again before the body
    // runs.
    compile_node(c, pns->nodes[1]);
    xo_emit_bc_load_method(e, XO_QSTR___aiter__, false);
    xo_emit_bc_call_method(e, 0, 0, 0);
    loop_save_t save = start_loop(c, l_break, l_continue);
    xo_emit_bc_label_assign(e, l_continue);
    compile_increase_except_level(c, l_except, XO_EMIT_SETUP_BLOCK_EXCEPT);
    // Fetching uses up a copy, so the iterator is still there for the next round.
    xo_emit_bc_dup_top(e);
    xo_emit_bc_load_method(e, XO_QSTR___anext__, false);
    xo_emit_bc_call_method(e, 0, 0, 0);
    compile_await_top(c);
    c_assign(c, pns->nodes[0], ASSIGN_STORE);
    xo_emit_bc_pop_except_jump(e, l_body);
    xo_emit_bc_label_assign(e, l_except);
    xo_emit_bc_start_except_handler(e);
    xo_emit_bc_dup_top(e);
    // StopAsyncIteration is the normal end of the loop and leads to the else part. Any other
    // exception goes to l_reraise and is raised again.
    xo_emit_bc_load_global(e, XO_QSTR_StopAsyncIteration, XO_EMIT_IDOP_GLOBAL_GLOBAL);
    xo_emit_bc_binary_op(e, BOP_EXCEPTION_MATCH);
    xo_emit_bc_pop_jump_if(e, false, l_reraise);
    xo_emit_bc_pop_top(e);
    xo_emit_bc_pop_except_jump(e, l_else);
    xo_emit_bc_label_assign(e, l_reraise);
    // Lowering the level here, before the body is compiled, keeps the depth right for a break or
    // continue in the body, which runs outside the block.
    compile_decrease_except_level(c);
    xo_emit_bc_end_except_handler(e);
    xo_emit_bc_adjust_stack_size(e, 1);  // the iterator, under the handler's values
    xo_emit_bc_label_assign(e, l_body);
    compile_node(c, pns->nodes[2]);
    xo_emit_bc_jump(e, l_continue);
    end_loop(c, save);
    xo_emit_bc_label_assign(e, l_else);
    compile_node(c, pns->nodes[3]);
    xo_emit_bc_label_assign(e, l_break);
    // The else path and a break both arrive with the iterator still on the stack, so one pop
    // serves both; this is why the break label carries no iterator flag here.
    xo_emit_bc_pop_top(e);
}

// Calls __aexit__(None, None, None) of the manager on top of the stack and drops the
// awaited result.
static void compile_aexit_none(compiler_t *c) {
    emit_t *e = c->emit;
    xo_emit_bc_load_method(e, XO_QSTR___aexit__, false);
    xo_emit_bc_load_const_tok(e, XO_TOKEN_KW_NONE);
    xo_emit_bc_load_const_tok(e, XO_TOKEN_KW_NONE);
    xo_emit_bc_load_const_tok(e, XO_TOKEN_KW_NONE);
    xo_emit_bc_call_method(e, 3, 0, 0);
    compile_await_top(c);
    xo_emit_bc_pop_top(e);
}

// async with a as x, b: body. Each manager stays on the stack under a finally block; the
// exit sequence has three ways in: normal exit, an exception (passed to __aexit__, which
// may suppress it) and an unwinding return/break/continue (resumed after __aexit__).
static void compile_async_with_items(compiler_t *c, size_t n, xo_parse_node_t *items, xo_parse_node_t body) {
    if (n == 0) {
        compile_node(c, body);
        return;
    }
    emit_t *e = c->emit;
    xo_parse_node_t ctx = items[0], target = XO_PARSE_NODE_NULL;
    if (pn_is_rule(ctx, RULE_with_item)) {
        target = pns_of(ctx)->nodes[1];
        ctx = pns_of(ctx)->nodes[0];
    }
    unsigned l_finally = comp_next_label(c), l_aexit_no_exc = comp_next_label(c);
    unsigned l_ret_unwind = comp_next_label(c), l_suppress = comp_next_label(c), l_end = comp_next_label(c);
    compile_node(c, ctx);  // [cm]
    // Calling __aenter__ uses up one reference; the other stays on the stack for __aexit__.
    xo_emit_bc_dup_top(e);
    xo_emit_bc_load_method(e, XO_QSTR___aenter__, false);
    xo_emit_bc_call_method(e, 0, 0, 0);
    compile_await_top(c);
    if (xo_parse_node_is_null(target)) {
        xo_emit_bc_pop_top(e);
    } else {
        c_assign(c, target, ASSIGN_STORE);
    }
    compile_increase_except_level(c, l_finally, XO_EMIT_SETUP_BLOCK_FINALLY);
    // Further managers and finally the body are compiled inside this block, so they are left
    // before this manager is.
    compile_async_with_items(c, n - 1, items + 1, body);
    xo_emit_bc_async_with_setup_finally(e, l_aexit_no_exc, l_finally, l_ret_unwind);
    // An exception: [cm, exc] -> [exc, aexit, cm, type, exc, None], call, await.
    xo_emit_bc_dup_top(e);
    xo_emit_bc_rot_three(e);
    xo_emit_bc_rot_two(e);
    // The steps so far made [cm, exc] into [exc, exc, cm]. Loading the method gives [exc, exc,
    // aexit, cm], and two rotations sink the upper exc's companions to reach [exc, aexit, cm,
    // exc].
    xo_emit_bc_load_method(e, XO_QSTR___aexit__, false);
    xo_emit_bc_rot_three(e);
    xo_emit_bc_rot_three(e);
    // The copy is turned into its class and swapped below the exception, so that the arguments
    // read type, value, None. The exception at the very bottom is kept in case it has to be raised
    // again.
    xo_emit_bc_dup_top(e);
    xo_emit_bc_attr(e, XO_QSTR___class__, XO_EMIT_ATTR_LOAD);
    xo_emit_bc_rot_two(e);
    xo_emit_bc_load_const_tok(e, XO_TOKEN_KW_NONE);
    xo_emit_bc_call_method(e, 3, 0, 0);
    compile_await_top(c);
    // A true result from __aexit__ suppresses the exception: it is replaced by None, which the end
    // of the finally block takes as a normal exit.
    xo_emit_bc_pop_jump_if(e, true, l_suppress);
    xo_emit_bc_jump(e, l_end);  // [exc]: the end of the finally block re-raises it
    xo_emit_bc_label_assign(e, l_suppress);
    xo_emit_bc_pop_top(e);
    xo_emit_bc_load_const_tok(e, XO_TOKEN_KW_NONE);
    xo_emit_bc_jump(e, l_end);
    // An unwind: [cm, data, marker] -> [data, marker, cm].
    xo_emit_bc_label_assign(e, l_ret_unwind);
    xo_emit_bc_adjust_stack_size(e, 2);
    // Two rotations bring the manager up from beneath the two unwinding values, which then wait
    // below until the end of the block resumes the return, break or continue.
    xo_emit_bc_rot_three(e);
    xo_emit_bc_rot_three(e);
    compile_aexit_none(c);
    xo_emit_bc_jump(e, l_end);
    // Normal exit: [None, cm].
    xo_emit_bc_label_assign(e, l_aexit_no_exc);
    // The None below the manager is left in place after the call and marks the normal exit for the
    // end of the block.
    compile_aexit_none(c);
    xo_emit_bc_label_assign(e, l_end);
    compile_decrease_except_level(c);
}

static void compile_async_stmt(compiler_t *c, xo_parse_node_struct_t *pns) {
    xo_parse_node_t inner = pns->nodes[0];
    // An async def is allowed in any scope; only the other two forms need an async function around
    // them.
    if (pn_is_rule(inner, RULE_funcdef)) {
        qstr name = compile_funcdef_helper(c, pns_of(inner), XO_EMIT_OPT_NONE, true);
        compile_store_id(c, name);
        return;
    }
    // The flag of the current scope itself is tested, so an ordinary def nested in an async one
    // does not qualify.
    if (!(c->scope_cur->scope_flags & XO_SCOPE_FLAG_ASYNC)) {
        compile_syntax_error(c, inner, XO_ERROR_TEXT("async for/with outside async function"));
        return;
    }
    if (pn_is_rule(inner, RULE_for_stmt)) {
        compile_async_for(c, pns_of(inner));
        return;
    }
    xo_parse_node_t list = pns_of(inner)->nodes[0];
    xo_parse_node_t *items;
    size_t n = pn_list(&list, RULE_with_stmt_list, &items);
    compile_async_with_items(c, n, items, pns_of(inner)->nodes[1]);
}

// ---- dispatch ----

static void compile_leaf(compiler_t *c, xo_parse_node_t pn) {
    emit_t *e = c->emit;
    if (xo_parse_node_is_small_int(pn)) {
        xo_emit_bc_load_const_small_int(e, (int32_t)xo_parse_node_leaf_small_int(pn));
    } else if (xo_parse_node_is_id(pn)) {
        compile_load_id(c, pn_id(pn));
    } else if (xo_parse_node_is_string(pn)) {
        xo_emit_bc_load_const_str(e, pn_id(pn));
    } else {
        size_t tok = xo_parse_node_leaf_arg(pn);
        // A lone line end stands for an empty statement and must not push a value, since nobody
        // would pop it.
        if (tok == XO_TOKEN_NEWLINE) {
            return;
        }
        xo_emit_bc_load_const_tok(e, (int)tok);
    }
}

// Dispatches on the grammar rule. Expression nodes leave one value on the stack and statement
// nodes leave none; a new case has to keep to that, because the callers pop or consume
// accordingly.
static void compile_node_struct(compiler_t *c, xo_parse_node_struct_t *pns) {
    emit_t *e = c->emit;
    xo_parse_node_t pn = (xo_parse_node_t)pns;
    size_t rule = xo_parse_node_struct_kind(pns);
    switch (rule) {
        case RULE_file_input:
        case RULE_file_input_2:
        case RULE_simple_stmt_2:
        case RULE_suite_block_stmts:
            compile_generic_all_nodes(c, pns);
            break;
        case RULE_decorated: compile_decorated(c, pns); break;
        // An undecorated def is stored at once; a decorated one goes through compile_decorated,
        // which applies the decorators in between.
        case RULE_funcdef: compile_store_id(c, compile_funcdef_helper(c, pns, XO_EMIT_OPT_NONE, false)); break;
        case RULE_expr_stmt: compile_expr_stmt(c, pns); break;
        case RULE_testlist_star_expr:
        case RULE_testlist:
        case RULE_subscriptlist:
            compile_tuple_node(c, pns);
            break;
        case RULE_del_stmt: c_del_stmt(c, pns->nodes[0]); break;
        case RULE_pass_stmt: break;
        case RULE_break_stmt: compile_break_continue(c, pn, true); break;
        case RULE_continue_stmt: compile_break_continue(c, pn, false); break;
        case RULE_return_stmt: compile_return_stmt(c, pns); break;
        case RULE_yield_stmt:
            compile_node(c, pns->nodes[0]);
            // Used as a statement, the value sent into the generator is of no interest and is
            // dropped.
            xo_emit_bc_pop_top(e);
            break;
        case RULE_raise_stmt: compile_raise_stmt(c, pns); break;
        case RULE_import_name: compile_import_name(c, pns); break;
        case RULE_import_from: compile_import_from(c, pns); break;
        case RULE_global_stmt: compile_global_nonlocal(c, pns, true); break;
        case RULE_nonlocal_stmt: compile_global_nonlocal(c, pns, false); break;
        case RULE_assert_stmt: compile_assert_stmt(c, pns); break;
        case RULE_async_stmt: compile_async_stmt(c, pns); break;
        case RULE_if_stmt: compile_if_stmt(c, pns); break;
        case RULE_while_stmt: compile_while_stmt(c, pns); break;
        case RULE_for_stmt: compile_for_stmt(c, pns); break;
        case RULE_try_stmt: compile_try_stmt(c, pns); break;
        case RULE_with_stmt: compile_with_stmt(c, pns); break;
        case RULE_namedexpr_test: compile_namedexpr(c, pns->nodes[0], pns->nodes[1]); break;
        case RULE_test_if_expr: compile_test_if_expr(c, pns); break;
        case RULE_lambdef:
        case RULE_lambdef_nocond:
            compile_lambdef(c, pns);
            break;
        case RULE_or_test: compile_or_and(c, pns, true); break;
        case RULE_and_test: compile_or_and(c, pns, false); break;
        case RULE_not_test_2:
            compile_node(c, pns->nodes[0]);
            // This form is for a negation used as a value; in a condition c_if_cond swaps the jump
            // instead.
            xo_emit_bc_unary_op(e, UOP_NOT);
            break;
        case RULE_comparison: compile_comparison(c, pns); break;
        case RULE_star_expr:
            compile_syntax_error(c, pn, XO_ERROR_TEXT("*x must be assignment target"));
            break;
        case RULE_expr:
        case RULE_xor_expr:
        case RULE_and_expr:
        case RULE_shift_expr:
        case RULE_arith_expr:
        case RULE_term:
            compile_binary_chain(c, pns, rule);
            break;
        case RULE_factor_2: compile_factor(c, pns); break;
        case RULE_power:
            compile_node(c, pns->nodes[0]);
            compile_node(c, pns->nodes[1]);
            xo_emit_bc_binary_op(e, BOP_POWER);
            break;
        case RULE_atom_expr_await: compile_atom_expr_await(c, pns); break;
        case RULE_atom_expr_normal: compile_atom_expr_normal(c, pns); break;
        case RULE_atom_paren: compile_atom_paren_or_bracket(c, pns, false); break;
        case RULE_atom_bracket: compile_atom_paren_or_bracket(c, pns, true); break;
        case RULE_atom_brace: compile_atom_brace(c, pns); break;
        case RULE_classdef: compile_store_id(c, compile_classdef_helper(c, pns, XO_EMIT_OPT_NONE)); break;
        case RULE_yield_expr: compile_yield_expr(c, pns); break;
        case RULE_const_object:
            xo_emit_bc_load_const_obj(e, xo_parse_node_const_object_value(pns));
            break;
        case RULE_subscript_2:
        case RULE_subscript_3:
            compile_subscript(c, pn);
            break;
        case RULE_argument:
            // A generator expression given as a call's argument: f(x for x in y).
            if (pns_n(pns) == 2 && pn_is_rule(pns->nodes[1], RULE_comp_for)) {
                compile_comprehension(c, pns, SCOPE_GEN_EXPR);
                break;
            }
            compile_syntax_error(c, pn, XO_ERROR_TEXT("invalid syntax"));
            break;
        default:
            // Rules without a compile function never stand alone in a finished tree.
            compile_syntax_error(c, pn, XO_ERROR_TEXT("invalid syntax"));
            break;
    }
}

static void compile_node(compiler_t *c, xo_parse_node_t pn) {
    // Optional children, such as the else part of a loop, are passed here without a test and
    // compile to nothing when they are null. Callers that need a value have to check for null
    // themselves.
    if (xo_parse_node_is_null(pn)) {
        return;
    }
    if (!xo_parse_node_is_struct(pn)) {
        compile_leaf(c, pn);
        return;
    }
    xo_parse_node_struct_t *pns = pns_of(pn);
    // The line is restored after the children, so an error found later in the parent is reported
    // on the parent's line and not on that of its last child.
    size_t saved_line = c->cur_line;
    c->cur_line = pns->source_line;
    // Set before any code of the node is emitted, so that run-time errors in that code are traced
    // to this line.
    xo_emit_bc_set_source_line(c->emit, pns->source_line);
    compile_node_struct(c, pns);
    c->cur_line = saved_line;
}

// ---- scope bodies ----

static void add_param(compiler_t *c, xo_parse_node_t pn, qstr name, uint8_t flags) {
    scope_t *scope = c->scope_cur;
    bool added;
    id_info_t *id = scope_find_or_add_id(scope, name, ID_INFO_KIND_LOCAL, &added);
    // Parameters are entered before the body is compiled, so an entry that exists can only come
    // from another parameter: `def f(a, a)` is refused.
    if (!added) {
        compile_syntax_error(c, pn, XO_ERROR_TEXT("argument name reused"));
        return;
    }
    id->kind = ID_INFO_KIND_LOCAL;
    id->flags = ID_FLAG_IS_PARAM | flags;
}

// The parameters of a def or lambda, in the scope pass of the function's own scope.
static void compile_scope_params(compiler_t *c, xo_parse_node_t params, bool is_lambda) {
    // For `def f(a, b=1, *r, k, **d)` this counts 2 positional and 1 keyword-only parameter and
    // sets both collecting flags. The entries are made in source order, on which
    // compile_super_call relies.
    scope_t *scope = c->scope_cur;
    xo_parse_node_t *items;
    size_t n = pn_list(&params, is_lambda ? RULE_varargslist : RULE_typedargslist, &items);
    bool have_star = false, have_dbl_star = false;
    for (size_t i = 0; i < n; ++i) {
        xo_parse_node_t pn = items[i];
        // Nothing may follow a parameter that collects the remaining keywords.
        if (have_dbl_star) {
            compile_syntax_error(c, pn, XO_ERROR_TEXT("invalid syntax"));
            return;
        }
        if (pn_is_rule(pn, is_lambda ? RULE_varargslist_star : RULE_typedargslist_star)) {
            if (have_star) {
                compile_syntax_error(c, pn, XO_ERROR_TEXT("invalid syntax"));
                return;
            }
            have_star = true;
            xo_parse_node_t arg = pns_of(pn)->nodes[0];
            // A star without a name collects nothing; it only makes the parameters after it
            // keyword-only.
            if (!xo_parse_node_is_null(arg)) {
                qstr name = is_lambda ? pn_id(arg) : pn_id(pns_of(arg)->nodes[0]);
                add_param(c, pn, name, ID_FLAG_IS_STAR_PARAM);
                scope->scope_flags |= XO_SCOPE_FLAG_VARARGS;
            }
        } else if (pn_is_rule(pn, is_lambda ? RULE_varargslist_dbl_star : RULE_typedargslist_dbl_star)) {
            have_dbl_star = true;
            add_param(c, pn, pn_id(pns_of(pn)->nodes[0]), ID_FLAG_IS_DBL_STAR_PARAM);
            scope->scope_flags |= XO_SCOPE_FLAG_VARKEYWORDS;
        } else {
            qstr name = xo_parse_node_is_id(pn) ? pn_id(pn) : pn_id(pns_of(pn)->nodes[0]);
            add_param(c, pn, name, 0);
            if (have_star) {
                scope->num_kwonly_args += 1;
            } else {
                scope->num_pos_args += 1;
            }
        }
    }
}

// Loads the comprehension's parameter (its fast local) in the code passes.
static void emit_name_op_or_note(compiler_t *c, id_info_t *param) {
    if (c->pass != XO_PASS_SCOPE && param != nullptr) {
        xo_emit_bc_load_local(c->emit, param->qst, param->local_num,
                              param->kind == ID_INFO_KIND_LOCAL ? XO_EMIT_IDOP_LOCAL_FAST : XO_EMIT_IDOP_LOCAL_DEREF);
    }
}

static void compile_scope_comprehension(compiler_t *c, scope_t *scope) {
    emit_t *e = c->emit;
    xo_parse_node_struct_t *pns = pns_of(scope->pn);
    xo_parse_node_struct_t *comp_for = pns_of(pns->nodes[1]);
    if (c->pass == XO_PASS_SCOPE) {
        // A comprehension's function has one hidden positional parameter, through which the
        // enclosing scope passes the outermost iterable.
        add_param(c, scope->pn, XO_QSTR_, 0);
        scope->num_pos_args = 1;
    }
    id_info_t *param = scope_find(scope, XO_QSTR_);
    if (scope->kind == SCOPE_GEN_EXPR) {
        // The argument is already an iterator: lay it out as an iterator block.
        xo_emit_bc_load_null(e);
        emit_name_op_or_note(c, param);
        xo_emit_bc_load_null(e);
        xo_emit_bc_load_null(e);
    } else {
        // The collection goes below the iterator block, at the distance that compile_comp_rest
        // computes for its stores, and is on top again once the loop has ended.
        xo_emit_bc_build(e, 0, scope->kind == SCOPE_LIST_COMP ? XO_EMIT_BUILD_LIST
                               : scope->kind == SCOPE_DICT_COMP ? XO_EMIT_BUILD_MAP : XO_EMIT_BUILD_SET);
        emit_name_op_or_note(c, param);
        xo_emit_bc_get_iter(e, true);
    }
    compile_scope_comp_iter(c, comp_for, pns->nodes[0], 0);
    // A generator has handed out its values already and ends with None; the other kinds return the
    // collection.
    if (scope->kind == SCOPE_GEN_EXPR) {
        xo_emit_bc_load_const_tok(e, XO_TOKEN_KW_NONE);
    }
    xo_emit_bc_return_value(e);
}

// One pass over one scope. Returns false when the emitter wants another emit pass.
static bool compile_scope(compiler_t *c, scope_t *scope, uint8_t pass) {
    // Runs the same tree walk for whichever pass is asked for. Everything that belongs to a single
    // pass is reset here, above all the label counter, so that the code passes number their labels
    // alike.
    c->pass = pass;
    c->next_label = 0;
    c->cur_except_level = 0;
    c->break_label = LABEL_NONE;
    c->continue_label = LABEL_NONE;
    c->break_continue_except_level = 0;
    c->scope_cur = scope;
    c->emit_common.pass = pass;
    if (pass == XO_PASS_SCOPE) {
        scope->stack_size = 0;
        scope->exc_stack_size = 0;
    }
    emit_t *e = c->emit;
    xo_emit_bc_start_pass(e, pass, scope);
    xo_parse_node_t pn = scope->pn;
    switch (scope->kind) {
        case SCOPE_MODULE:
            // An expression tree, as used for evaluation, returns its value; a whole module or
            // statement returns None.
            if (pn_is_rule(pn, RULE_eval_input)) {
                compile_node(c, pns_of(pn)->nodes[0]);
            } else {
                compile_node(c, pn);
                xo_emit_bc_load_const_tok(e, XO_TOKEN_KW_NONE);
            }
            xo_emit_bc_return_value(e);
            break;
        case SCOPE_FUNCTION: {
            xo_parse_node_struct_t *pns = pns_of(pn);
            c->cur_line = pns->source_line;
            // The parameters are entered once; later passes find them in the scope's table. This
            // has to precede the body, or a use in the body would enter the name first.
            if (pass == XO_PASS_SCOPE) {
                compile_scope_params(c, pns->nodes[1], false);
            }
            compile_node(c, pns->nodes[3]);
            // Emitted behind every body, for a function that runs off its end without a return
            // statement.
            xo_emit_bc_load_const_tok(e, XO_TOKEN_KW_NONE);
            xo_emit_bc_return_value(e);
            break;
        }
        case SCOPE_LAMBDA: {
            xo_parse_node_struct_t *pns = pns_of(pn);
            c->cur_line = pns->source_line;
            if (pass == XO_PASS_SCOPE) {
                compile_scope_params(c, pns->nodes[0], true);
            }
            compile_node(c, pns->nodes[1]);
            // A lambda containing a yield is a generator: the value of its expression is dropped
            // and it finishes with None.
            if (scope->scope_flags & XO_SCOPE_FLAG_GENERATOR) {
                xo_emit_bc_pop_top(e);
                xo_emit_bc_load_const_tok(e, XO_TOKEN_KW_NONE);
            }
            xo_emit_bc_return_value(e);
            break;
        }
        case SCOPE_CLASS: {
            xo_parse_node_struct_t *pns = pns_of(pn);
            c->cur_line = pns->source_line;
            if (pass == XO_PASS_SCOPE) {
                bool added;
                // The name is prepared as a local slot of the class body, although class names
                // otherwise live in a dictionary, because methods can capture slots only. It
                // becomes a cell when a method uses super() or __class__.
                id_info_t *id = scope_find_or_add_id(scope, XO_QSTR___class__, ID_INFO_KIND_LOCAL, &added);
                id->kind = ID_INFO_KIND_LOCAL;
            }
            // The class body begins by storing the module's __name__ as __module__ and its own
            // name as __qualname__, before any statement of the class can see or replace them.
            compile_load_id(c, XO_QSTR___name__);
            compile_store_id(c, XO_QSTR___module__);
            xo_emit_bc_load_const_str(e, scope->simple_name);
            compile_store_id(c, XO_QSTR___qualname__);
            compile_node(c, pns->nodes[2]);
            id_info_t *cls = scope_find(scope, XO_QSTR___class__);
            // When a method has captured the cell, the body returns the cell itself, not its
            // content, so that the finished class can be put into it. Otherwise it returns None.
            if (pass != XO_PASS_SCOPE && cls != nullptr && cls->kind == ID_INFO_KIND_CELL) {
                xo_emit_bc_load_local(e, XO_QSTR___class__, cls->local_num, XO_EMIT_IDOP_LOCAL_FAST);
            } else {
                xo_emit_bc_load_const_tok(e, XO_TOKEN_KW_NONE);
            }
            xo_emit_bc_return_value(e);
            break;
        }
        default:
            c->cur_line = pns_of(pn)->source_line;
            compile_scope_comprehension(c, scope);
            break;
    }
    // Kept over all scopes, since one label table serves them in turn.
    if (c->next_label > c->max_labels) {
        c->max_labels = c->next_label;
    }
    return xo_emit_bc_end_pass(e);
}

// After a scope's scope pass: resolve its implicit globals against the enclosing scopes.
static void close_over_scope(scope_t *scope) {
    if (scope->parent == nullptr) {
        return;
    }
    for (size_t i = 0; i < scope->id_info_len; ++i) {
        id_info_t *id = &scope->id_info[i];
        // Names bound here or declared are settled. Only those merely read may belong to an
        // enclosing function; names found in none stay globals.
        if (id->kind == ID_INFO_KIND_GLOBAL_IMPLICIT) {
            scope_check_to_close_over(scope, id);
        }
    }
}

// The limits of the format: cells and captured variables in one byte, labels and frames in
// 16 bits.
static bool scope_fits_format(scope_t *scope) {
    for (size_t i = 0; i < scope->id_info_len; ++i) {
        if (scope->id_info[i].kind == ID_INFO_KIND_CELL && scope->id_info[i].local_num > 255) {
            return false;
        }
    }
    return true;
}

// Works in three stages. A scope pass over each scope collects and resolves the names, then the
// slots are numbered, and then each scope is run through the sizing passes and the emitting pass.
// An error recorded at one stage keeps the next from starting.
static void compile_all_scopes(compiler_t *c) {
    // The list grows while it is walked: compiling a function's scope appends the scopes of the
    // functions inside it. By the time an inner scope is resolved, the names of its enclosing
    // scopes are known.
    for (scope_t *s = c->scope_head; s != nullptr && c->compile_error == nullptr; s = s->next) {
        compile_scope(c, s, XO_PASS_SCOPE);
        close_over_scope(s);
    }
    if (c->compile_error != nullptr) {
        return;
    }
    // Slots can be numbered only when the scope passes are complete, because an inner function may
    // still turn a local of an outer one into a cell.
    for (scope_t *s = c->scope_head; s != nullptr; s = s->next) {
        if (!scope_compute_things(s) || !scope_fits_format(s)) {
            c->scope_cur = s;
            compile_syntax_error(c, s->pn, XO_ERROR_TEXT("function too big"));
            return;
        }
    }
    if (c->max_labels > XO_EMIT_MAX_LABEL) {
        compile_syntax_error(c, c->scope_head->pn, XO_ERROR_TEXT("function too big"));
        return;
    }
    emit_bc_set_max_num_labels(c->emit, c->max_labels);
    for (scope_t *s = c->scope_head; s != nullptr && c->compile_error == nullptr; s = s->next) {
        compile_scope(c, s, XO_PASS_STACK_SIZE);
        // The first code pass counts the functions made in this scope, and that count sizes the
        // table of children needed by the next passes.
        size_t n_children = c->emit_common.ct_cur_child;
        // Locals and stack share one frame whose size is stored in 16 bits, so their sum is
        // checked and not each alone.
        if ((size_t)s->num_locals + s->stack_size > 0xFFFF || c->max_labels > XO_EMIT_MAX_LABEL) {
            compile_syntax_error(c, s->pn, XO_ERROR_TEXT("function too big"));
            break;
        }
        if (c->compile_error != nullptr) {
            break;
        }
        // The extra entry keeps the allocation from being empty when the scope contains no
        // functions.
        c->emit_common.children = (xo_raw_code_t **)m_malloc0((n_children + 1) * sizeof(xo_raw_code_t *));
        compile_scope(c, s, XO_PASS_CODE_SIZE);
        // Emitting is repeated until the emitter reports that it needs no further pass, so that
        // jumps and sizes agree with the code finally written.
        while (c->compile_error == nullptr && !compile_scope(c, s, XO_PASS_EMIT)) {
        }
        if (c->emit_common.table_overflow) {
            compile_syntax_error(c, s->pn, XO_ERROR_TEXT("too many names in module"));
        }
    }
}

// The module context's tables in one block: 16-bit qstrs padded to a word, then objects.
static void fill_constants(compiler_t *c, xo_compiled_module_t *out) {
    xo_emit_common_t *ec = &c->emit_common;
    // Padding keeps the object table aligned. Three names take 6 bytes, which are rounded up to 8
    // where an object is 8 bytes wide.
    size_t qstr_bytes = XO_ALIGN_UP(ec->qstr_len * sizeof(uint16_t), sizeof(xo_obj_t));
    // Both tables live in this one allocation, which passes to [out]; obj_table points into its
    // middle and must not be freed by itself. The extra byte keeps the size above zero when both
    // tables are empty.
    byte *block = (byte *)m_malloc(qstr_bytes + ec->const_len * sizeof(xo_obj_t) + 1);
    uint16_t *qt = (uint16_t *)block;
    for (size_t i = 0; i < ec->qstr_len; ++i) {
        qt[i] = (uint16_t)ec->qstrs[i];
    }
    xo_obj_t *ot = (xo_obj_t *)(block + qstr_bytes);
    for (size_t i = 0; i < ec->const_len; ++i) {
        ot[i] = ec->consts[i];
    }
    out->constants.qstr_table = qt;
    out->constants.obj_table = ot;
    out->n_qstr = ec->qstr_len;
    out->n_obj = ec->const_len;
}

void xo_compile_to_raw_code(xo_parse_tree_t *parse_tree, qstr source_file, bool is_repl, xo_compiled_module_t *out) {
    compiler_t comp;
    compiler_t *c = &comp;
    // Zero would be a valid label, so the two loop labels are set to LABEL_NONE after the
    // clearing; otherwise a break outside a loop would go unnoticed.
    memset(c, 0, sizeof(*c));
    c->is_repl = is_repl;
    c->break_label = LABEL_NONE;
    c->continue_label = LABEL_NONE;
    xo_emit_common_init(&c->emit_common, source_file);
    c->emit_common.opt_level = (uint8_t)XO_STATE_VM(xo_optimise_value);
    c->emit = emit_bc_new(&c->emit_common);
    // With no current scope the module's scope gets a null parent, which is what close_over_scope
    // tests to leave it alone.
    c->scope_cur = nullptr;
    scope_t *module = scope_new_and_link(c, SCOPE_MODULE, parse_tree->root, 0, XO_EMIT_OPT_NONE);
    compile_all_scopes(c);

    // Cleared on both outcomes, so a caller can tell success by a null error and never reads stale
    // fields.
    memset(out, 0, sizeof(*out));
    if (c->compile_error != nullptr) {
        out->error = c->compile_error;
        // Uses the recorded line, else the line of the scope that was being compiled, else 1. This
        // has to happen before the tree is cleared below, since it reads a node.
        out->error_line = c->compile_error_line != 0 ? c->compile_error_line
                          : (c->scope_cur != nullptr && xo_parse_node_is_struct(c->scope_cur->pn)
                                 ? pns_of(c->scope_cur->pn)->source_line : 1);
        out->error_block = c->scope_cur != nullptr ? c->scope_cur->simple_name : (qstr)XO_QSTR__lt_module_gt_;
    } else {
        out->rc = module->raw_code;
        // Copies the tables out while they still exist; the growing versions in emit_common are
        // freed at the end.
        fill_constants(c, out);
    }
    // The clean-up is the same for success and failure: emitter, parse tree, scopes and working
    // tables all go, and only what has been placed in [out] remains. The tree is consumed either
    // way, so the caller must not use it again.
    emit_bc_free(c->emit);
    xo_parse_tree_clear(parse_tree);
    for (scope_t *s = c->scope_head; s != nullptr;) {
        // The link is read before the scope that holds it is freed.
        scope_t *next = s->next;
        scope_free(s);
        s = next;
    }
    m_free(c->emit_common.qstrs);
    m_free(c->emit_common.qstr_hash);
    m_free(c->emit_common.consts);
}
