// The table-driven parser: grammar tables, rule and result stacks, node storage, tree
// simplification and constant folding.
#include "py/parse.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include <cstring>

#include "py/map.h"
#include "py/nlr.h"
#include "py/objexcept.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/objstr.h"
#include "py/parsenum.h"
#include "py/print.h"
#include "py/qstr.h"
#include "py/runtime.h"
#include "py/objfun_native.h"
#include "py/runtime.h"
#include "py/xoerrno.h"
#include "supervisor/shared/translate/translate.h"

// ---- grammar tables, generated from py/grammar.h

// Act byte: bits 0-3 argument count (list variant for lists), bits 4-5 kind, bit 6
// pass-through, bit 7 blank.
#define RULE_ACT_ARG_MASK (0x0f)
// The kind is a two-bit field, not a set of flags: RULE_ACT_LIST equals RULE_ACT_OR and
// RULE_ACT_AND combined, so mask with RULE_ACT_KIND_MASK and compare. An and-rule with three
// arguments that may pass a single result through has the byte 0x20 | 3 | 0x40 = 0x63.
#define RULE_ACT_KIND_MASK (0x30)
#define RULE_ACT_OR (0x10)
#define RULE_ACT_AND (0x20)
#define RULE_ACT_LIST (0x30)
#define XO_G_PT (0x40)
#define XO_G_BLANK (0x80)
// The three list variants differ in separators: plain needs an item after every separator,
// one-or-more has no separator at all, and with-end accepts a separator after the last item.
#define XO_G_LIST_PLAIN (1)
#define XO_G_LIST_ONE_OR_MORE (2)
#define XO_G_LIST_WITH_END (3)

// Argument word: bits 12-15 kind, bits 0-11 token kind or rule number.
#define RULE_ARG_KIND_MASK (0xf000)
#define RULE_ARG_ARG_MASK (0x0fff)
#define RULE_ARG_TOK (0x1000)
#define RULE_ARG_RULE (0x2000)
#define RULE_ARG_OPT_RULE (0x3000)

// Packs an argument into one 16-bit word: token kind 5 becomes 0x1005, rule 7 becomes 0x2007 when
// required and 0x3007 when optional.
#define XO_G_TOK(kind) (uint16_t)(RULE_ARG_TOK | XO_TOKEN_##kind)
#define XO_G_RULE(name) (uint16_t)(RULE_ARG_RULE | RULE_##name)
#define XO_G_OPT(name) (uint16_t)(RULE_ARG_OPT_RULE | RULE_##name)

// The values do not matter, only how many there are, so that a grammar line's arguments can be
// counted at compile time.
template <typename... T>
static constexpr size_t count_args(T...) {
    return sizeof...(T);
}

// Each rule's declared count must be its argument count.
#define XO_G_AND(name, n, flags, ...) \
    static_assert(count_args(__VA_ARGS__) == (n), "and-rule " #name ": argument count");
#define XO_G_OR(name, n, ...) \
    static_assert(count_args(__VA_ARGS__) == (n), "or-rule " #name ": argument count");
#define XO_G_LIST(name, variant, ...)                                                         \
    static_assert(count_args(__VA_ARGS__) == ((variant) == XO_G_LIST_ONE_OR_MORE ? 1 : 2), \
        "list rule " #name ": argument count");
#define XO_G_CONST(name)
#include "py/grammar.h"
#undef XO_G_AND
#undef XO_G_OR
#undef XO_G_LIST
#undef XO_G_CONST

// Indexed by rule number, so the grammar lines must expand here in the same order as the RULE_
// numbers. Constant-only kinds get 0, which keeps the later rules at their right index.
static const uint8_t rule_act_table[] = {
#define XO_G_AND(name, n, flags, ...) (uint8_t)(RULE_ACT_AND | (n) | (flags)),
#define XO_G_OR(name, n, ...) (uint8_t)(RULE_ACT_OR | (n)),
#define XO_G_LIST(name, variant, ...) (uint8_t)(RULE_ACT_LIST | (variant)),
#define XO_G_CONST(name) 0,
#include "py/grammar.h"
#undef XO_G_AND
#undef XO_G_OR
#undef XO_G_LIST
#undef XO_G_CONST
};
// 176 rules fit in eight bits, which both the rule_id field of the rule stack and the low byte of
// a node's kind_num_nodes rely on.
static_assert(sizeof(rule_act_table) == 176, "one act byte per rule");

// The arguments of all rules laid end to end in rule order. Nothing here marks where a rule
// begins: its start is the sum of the argument counts of the rules before it.
static const uint16_t rule_arg_combined_table[] = {
#define XO_G_AND(name, n, flags, ...) __VA_ARGS__,
#define XO_G_OR(name, n, ...) __VA_ARGS__,
#define XO_G_LIST(name, variant, ...) __VA_ARGS__,
#define XO_G_CONST(name)
#include "py/grammar.h"
#undef XO_G_AND
#undef XO_G_OR
#undef XO_G_LIST
#undef XO_G_CONST
};
static_assert(sizeof(rule_arg_combined_table) / sizeof(uint16_t) == 452, "452 arguments in all");

static constexpr uint8_t rule_arg_count[] = {
#define XO_G_AND(name, n, flags, ...) (uint8_t)count_args(__VA_ARGS__),
#define XO_G_OR(name, n, ...) (uint8_t)count_args(__VA_ARGS__),
#define XO_G_LIST(name, variant, ...) (uint8_t)count_args(__VA_ARGS__),
#define XO_G_CONST(name) 0,
#include "py/grammar.h"
#undef XO_G_AND
#undef XO_G_OR
#undef XO_G_LIST
#undef XO_G_CONST
};

struct rule_offsets_t {
    uint8_t low[XO_PARSE_NUM_RULES];
    bool fits; // rules below 100 start below 256 and the others in 256..511
};

// Adds up the argument counts to find where each rule starts, keeping only the low byte of the
// offset. The ninth bit is not stored; it is implied by the rule number, and [fits] turns false as
// soon as one rule breaks that pattern.
static constexpr rule_offsets_t compute_rule_offsets() {
    rule_offsets_t t = {};
    t.fits = true;
    size_t off = 0;
    for (size_t r = 0; r < XO_PARSE_NUM_RULES; r++) {
        t.low[r] = (uint8_t)(off & 0xff);
        t.fits = t.fits && (off >> 8) == (r >= 100 ? 1u : 0u);
        off += rule_arg_count[r];
    }
    return t;
}

static constexpr rule_offsets_t rule_offsets = compute_rule_offsets();
// Adding or moving grammar lines can shift the point where the offsets cross 256 away from rule
// 100. The build then stops here, and the 100 in compute_rule_offsets and get_rule_arg must change
// together.
static_assert(rule_offsets.fits, "argument offsets fit the 8-bit table with the 256 step at rule 100");
static const uint8_t *const rule_arg_offset_table = rule_offsets.low;

static const char *const rule_name_table[] = {
#define XO_G_AND(name, n, flags, ...) #name,
#define XO_G_OR(name, n, ...) #name,
#define XO_G_LIST(name, variant, ...) #name,
#define XO_G_CONST(name) #name,
#include "py/grammar.h"
#undef XO_G_AND
#undef XO_G_OR
#undef XO_G_LIST
#undef XO_G_CONST
};

// Rebuilds the nine-bit offset from the stored byte: a rule numbered 100 or more whose byte is 44
// starts at 44 | 0x100 = 300. The result points at the rule's first argument word; the count comes
// from rule_act_table.
static const uint16_t *get_rule_arg(size_t rule_id) {
    size_t off = rule_arg_offset_table[rule_id] | (rule_id >= 100 ? 0x100 : 0);
    return &rule_arg_combined_table[off];
}

const char *xo_parse_rule_name(size_t rule) {
    return rule < XO_PARSE_NUM_RULES ? rule_name_table[rule] : "?";
}

// ---- parser state

typedef struct _rule_stack_t {
    // Line and rule number share one 32-bit word, so a line number keeps only its low 24 bits
    // here.
    uint32_t src_line : 24;
    uint32_t rule_id : 8;
    uint32_t arg_i;
} rule_stack_t;

// Invariants: rule_stack[0..rule_stack_top) are the pending rules, innermost last, each
// with the index of its next argument; result_stack[0..result_stack_top) are the nodes
// built so far, in source order. tree.chunk lists the finished chunks, cur_chunk is the
// one being filled.
typedef struct _parser_t {
    // The two alloc fields count entries, not bytes.
    size_t rule_stack_alloc;
    size_t rule_stack_top;
    rule_stack_t *rule_stack;

    size_t result_stack_alloc;
    size_t result_stack_top;
    xo_parse_node_t *result_stack;

    xo_lexer_t *lexer;
    xo_parse_tree_t tree;
    xo_parse_chunk_t *cur_chunk;
    // Filled by fold_const_decl and read by name_result, so a name is replaced only in source that
    // comes after its declaration.
    xo_map_t consts; // interned-string object of a const() name -> its value
    xo_parse_input_kind_t input_kind;
} parser_t;

#define RULE_STACK_INIT (64)
#define RESULT_STACK_INIT (32)
#define STACK_GROW (16)
#define CHUNK_MIN_ALLOC (16)

// ---- errors

// An exception type record.
typedef decltype(&xo_type_SyntaxError) exc_type_t;

[[noreturn]] static void raise_at(parser_t *parser, exc_type_t type, xo_rom_error_text_t msg, size_t line) {
    xo_obj_t exc = xo_obj_new_exception_msg(type, msg);
    // The lexer supplies the file name, so the traceback has to be added before the jump:
    // unwinding runs the clean-up callback of xo_parse, which frees the lexer.
    xo_obj_exception_add_traceback(exc, parser->lexer->source_name, line, XO_QSTRnull);
    nlr_jump(exc);
}

// Picks the exception from the token the lexer stands on, so it must be called before moving past
// the offending token. Indentation problems arrive as token kinds of their own and become
// IndentationError.
[[noreturn]] static void raise_syntax_error(parser_t *parser) {
    xo_lexer_t *lex = parser->lexer;
    if (lex->tok_kind == XO_TOKEN_INDENT) {
        raise_at(parser, &xo_type_IndentationError, XO_ERROR_TEXT("unexpected indent"), lex->tok_line);
    }
    if (lex->tok_kind == XO_TOKEN_DEDENT_MISMATCH) {
        raise_at(parser, &xo_type_IndentationError,
            XO_ERROR_TEXT("unindent doesn't match any outer indent level"), lex->tok_line);
    }
    raise_at(parser, &xo_type_SyntaxError, XO_ERROR_TEXT("invalid syntax"), lex->tok_line);
}

// ---- node storage

static void finish_chunk(parser_t *parser) {
    xo_parse_chunk_t *chunk = parser->cur_chunk;
    // [used] and [next] share storage in the union, so the fill level has to be read before the
    // chunk is linked into the list. Afterwards [alloc] holds the final size.
    size_t used = chunk->union_.used;
    // Give back the unused tail; the chunk does not move.
    (void)m_realloc_maybe(chunk, sizeof(xo_parse_chunk_t) + used, false);
    chunk->alloc = used;
    chunk->union_.next = parser->tree.chunk;
    parser->tree.chunk = chunk;
    parser->cur_chunk = nullptr;
}

// Hands out bytes from the current chunk. Nodes point at each other directly, so a chunk may only
// grow in place: with 120 of 128 bytes used, a request for 16 asks to extend the data to 144. If
// that fails, the chunk is finished and a new one is started. The bytes returned are not cleared.
static void *parser_alloc(parser_t *parser, size_t num_bytes) {
    xo_parse_chunk_t *chunk = parser->cur_chunk;
    if (chunk != nullptr && chunk->union_.used + num_bytes > chunk->alloc) {
        size_t grown = sizeof(xo_parse_chunk_t) + chunk->alloc + num_bytes;
        if (m_realloc_maybe(chunk, grown, false) != nullptr) {
            chunk->alloc += num_bytes;
        } else {
            finish_chunk(parser);
            chunk = nullptr;
        }
    }
    if (chunk == nullptr) {
        size_t alloc = num_bytes > CHUNK_MIN_ALLOC ? num_bytes : CHUNK_MIN_ALLOC;
        chunk = (xo_parse_chunk_t *)m_malloc(sizeof(xo_parse_chunk_t) + alloc);
        chunk->alloc = alloc;
        chunk->union_.used = 0;
        parser->cur_chunk = chunk;
    }
    uint8_t *ret = chunk->data + chunk->union_.used;
    chunk->union_.used += num_bytes;
    return ret;
}

// Gives the storage of the node records among [nodes] that lie at the end of the current
// chunk back to it (their children, being constants, own no other records).
static void reclaim_nodes(parser_t *parser, const xo_parse_node_t *nodes, size_t n) {
    xo_parse_chunk_t *chunk = parser->cur_chunk;
    if (chunk == nullptr) {
        return;
    }
    for (size_t i = 0; i < n; i++) {
        // Records are laid down in the order they are built, so the oldest one found in this chunk
        // has the lowest address. Cutting the fill level back to it releases the later ones as
        // well, which is why the search stops at the first hit.
        uint8_t *p = (uint8_t *)nodes[i];
        if (xo_parse_node_is_struct(nodes[i]) && p >= chunk->data && p < chunk->data + chunk->union_.used) {
            chunk->union_.used = (size_t)(p - chunk->data);
            return;
        }
    }
}

// The caller must fill all [n] children, as they start out uninitialised. Rule and count share one
// word: rule 5 with three children gives 5 | (3 << 8) = 0x305.
static xo_parse_node_struct_t *new_node_struct(parser_t *parser, size_t src_line, size_t rule_id, size_t n) {
    xo_parse_node_struct_t *pns = (xo_parse_node_struct_t *)parser_alloc(
        parser, sizeof(xo_parse_node_struct_t) + n * sizeof(xo_parse_node_t));
    pns->source_line = (uint32_t)src_line;
    pns->kind_num_nodes = (uint32_t)(rule_id | (n << 8));
    return pns;
}

// The single child slot holds an object, not a node. Code that walks a tree has to test for
// RULE_const_object before it descends into the children.
static xo_parse_node_t make_node_const_object(parser_t *parser, size_t src_line, xo_obj_t obj) {
    xo_parse_node_struct_t *pns = new_node_struct(parser, src_line, RULE_const_object, 1);
    pns->nodes[0] = (xo_parse_node_t)obj;
    return (xo_parse_node_t)pns;
}

// Keeps small integers as leaves, which take no chunk storage; other values get a node record.
static xo_parse_node_t make_node_const_object_optimised(parser_t *parser, size_t src_line, xo_obj_t obj) {
    if (xo_obj_is_small_int(obj)) {
        return (xo_parse_node_t)obj; // the two encodings agree
    }
    return make_node_const_object(parser, src_line, obj);
}

// ---- stacks

static void push_rule(parser_t *parser, size_t src_line, size_t rule_id, size_t arg_i) {
    // Growing may move the array, so a pointer into the rule stack must not be kept across a push.
    if (parser->rule_stack_top >= parser->rule_stack_alloc) {
        size_t alloc = parser->rule_stack_alloc + STACK_GROW;
        parser->rule_stack = (rule_stack_t *)m_realloc(parser->rule_stack, alloc * sizeof(rule_stack_t));
        parser->rule_stack_alloc = alloc;
    }
    rule_stack_t *rs = &parser->rule_stack[parser->rule_stack_top++];
    rs->src_line = (uint32_t)src_line;
    rs->rule_id = (uint32_t)rule_id;
    rs->arg_i = (uint32_t)arg_i;
}

// The mask drops the argument's kind, so an optional rule is pushed just like a required one.
// Whether its failure matters is decided later by the parent, which looks at its own argument word
// again.
static void push_rule_from_arg(parser_t *parser, size_t arg) {
    push_rule(parser, parser->lexer->tok_line, arg & RULE_ARG_ARG_MASK, 0);
}

// There is no check for an empty stack here; the loop in run_parser tests that before each call.
static void pop_rule(parser_t *parser, size_t *rule_id, size_t *arg_i, size_t *src_line) {
    rule_stack_t *rs = &parser->rule_stack[--parser->rule_stack_top];
    *rule_id = rs->rule_id;
    *arg_i = rs->arg_i;
    *src_line = rs->src_line;
}

// The rule [depth] levels up the rule stack (1: the newest pending rule), or -1.
static int pending_rule(parser_t *parser, size_t depth) {
    return parser->rule_stack_top >= depth ? (int)parser->rule_stack[parser->rule_stack_top - depth].rule_id : -1;
}

// As with the rules, the array may move when it grows: pointers from top_results are valid only
// until the next push.
static void push_result_node(parser_t *parser, xo_parse_node_t pn) {
    if (parser->result_stack_top >= parser->result_stack_alloc) {
        size_t alloc = parser->result_stack_alloc + STACK_GROW;
        parser->result_stack = (xo_parse_node_t *)m_realloc(parser->result_stack, alloc * sizeof(xo_parse_node_t));
        parser->result_stack_alloc = alloc;
    }
    parser->result_stack[parser->result_stack_top++] = pn;
}

static xo_parse_node_t pop_result(parser_t *parser) {
    return parser->result_stack[--parser->result_stack_top];
}

// The result [pos] places below the top (0: the newest).
static xo_parse_node_t peek_result(parser_t *parser, size_t pos) {
    return parser->result_stack[parser->result_stack_top - 1 - pos];
}

// The newest [n] results, oldest first.
static xo_parse_node_t *top_results(parser_t *parser, size_t n) {
    return &parser->result_stack[parser->result_stack_top - n];
}

// ---- const() names

static bool consts_lookup(parser_t *parser, qstr name, xo_obj_t *value) {
    xo_map_elem_t *elem = xo_map_lookup(&parser->consts, xo_obj_new_qstr(name), XO_MAP_LOOKUP);
    // [*value] is left as it was when the name is unknown, so callers must look at the return
    // value first.
    if (elem == nullptr) {
        return false;
    }
    *value = elem->value;
    return true;
}

// A redefinition replaces the value.
static void consts_store(parser_t *parser, qstr name, xo_obj_t value) {
    xo_map_lookup(&parser->consts, xo_obj_new_qstr(name), XO_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = value;
}

// Attributes of the modules whose integer constants fold at compile time (errno).
typedef struct _module_const_t {
    const char *name;
    int value;
} module_const_t;

static const module_const_t errno_consts[] = {
    {"EPERM", XO_EPERM}, {"ENOENT", XO_ENOENT}, {"EIO", XO_EIO}, {"EBADF", XO_EBADF},
    {"EAGAIN", XO_EAGAIN}, {"ENOMEM", XO_ENOMEM}, {"EACCES", XO_EACCES}, {"EEXIST", XO_EEXIST},
    {"ENODEV", XO_ENODEV}, {"EISDIR", XO_EISDIR}, {"EINVAL", XO_EINVAL}, {"ENOSPC", XO_ENOSPC},
    {"EROFS", XO_EROFS}, {"EOPNOTSUPP", XO_EOPNOTSUPP}, {"ECONNRESET", XO_ECONNRESET},
    {"ENOBUFS", XO_ENOBUFS}, {"ECONNREFUSED", XO_ECONNREFUSED}, {"EADDRINUSE", XO_EADDRINUSE},
    {"ECONNABORTED", XO_ECONNABORTED}, {"ETIMEDOUT", XO_ETIMEDOUT},
    {"EHOSTUNREACH", XO_EHOSTUNREACH}, {"EINPROGRESS", XO_EINPROGRESS},
    {"EALREADY", XO_EALREADY}, {"ENOTCONN", XO_ENOTCONN},
};

// Compares with the names as written in the source. An attribute missing from the table gives
// false, and the expression stays a normal attribute lookup.
static bool module_const_lookup(qstr module, qstr attr, xo_obj_t *value) {
    if (module != XO_QSTR_errno) {
        return false;
    }
    for (const module_const_t &c : errno_consts) {
        if (strcmp(qstr_str(attr), c.name) == 0) {
            *value = xo_obj_new_small_int(c.value);
            return true;
        }
    }
    return false;
}

// ---- constant nodes

static bool is_empty_paren(xo_parse_node_t pn) {
    // An atom_paren node with a null child is the empty tuple (). Other parenthesised expressions
    // lose their atom_paren node in push_result_rule or keep a testlist_comp child.
    return xo_parse_node_is_struct_kind(pn, RULE_atom_paren) && xo_parse_node_struct(pn)->nodes[0] == XO_PARSE_NODE_NULL;
}

// The gate for folding: whatever passes here can be given to xo_parse_node_convert_to_obj. A plain
// name is not constant, but a const() name has already been replaced by its value when it gets
// here.
bool xo_parse_node_is_constant(xo_parse_node_t pn) {
    return xo_parse_node_is_small_int(pn) || xo_parse_node_is_string(pn)
        || xo_parse_node_is_token_kind(pn, XO_TOKEN_ELLIPSIS)
        || xo_parse_node_is_token_kind(pn, XO_TOKEN_KW_FALSE)
        || xo_parse_node_is_token_kind(pn, XO_TOKEN_KW_NONE)
        || xo_parse_node_is_token_kind(pn, XO_TOKEN_KW_TRUE)
        || is_empty_paren(pn) || xo_parse_node_is_struct_kind(pn, RULE_const_object);
}

xo_obj_t xo_parse_node_convert_to_obj(xo_parse_node_t pn) {
    if (xo_parse_node_is_small_int(pn) || xo_parse_node_is_string(pn)) {
        return (xo_obj_t)pn; // the node encodings equal the object encodings
    }
    if (xo_parse_node_is_token(pn)) {
        switch (xo_parse_node_leaf_arg(pn)) {
            case XO_TOKEN_KW_FALSE: return xo_const_false;
            case XO_TOKEN_KW_NONE: return xo_const_none;
            case XO_TOKEN_KW_TRUE: return xo_const_true;
            // Any token other than the three above ends up as Ellipsis, so the node must have
            // passed xo_parse_node_is_constant before the call.
            default: return (xo_obj_t)xo_const_ellipsis;
        }
    }
    if (is_empty_paren(pn)) {
        return xo_obj_new_tuple(0, nullptr);
    }
    return xo_parse_node_const_object_value(xo_parse_node_struct(pn));
}

// Settles small integers, strings and () from the node itself, without making an object; 0, the
// empty string and () are false. The remaining kinds are converted and asked.
static bool const_truth(xo_parse_node_t pn) {
    if (xo_parse_node_is_small_int(pn)) {
        return xo_parse_node_leaf_small_int(pn) != 0;
    }
    if (xo_parse_node_is_string(pn)) {
        return qstr_len(xo_parse_node_leaf_arg(pn)) != 0;
    }
    if (is_empty_paren(pn)) {
        return false;
    }
    return xo_obj_is_true(xo_parse_node_convert_to_obj(pn));
}

bool xo_parse_node_is_const_false(xo_parse_node_t pn) {
    return xo_parse_node_is_constant(pn) && !const_truth(pn);
}

bool xo_parse_node_is_const_true(xo_parse_node_t pn) {
    return xo_parse_node_is_constant(pn) && const_truth(pn);
}

// A number: a small integer, or a constant object holding an int or a float.
static bool is_number(xo_parse_node_t pn, xo_obj_t *obj) {
    if (xo_parse_node_is_small_int(pn)) {
        *obj = (xo_obj_t)pn;
        return true;
    }
    if (xo_parse_node_is_struct_kind(pn, RULE_const_object)) {
        xo_obj_t o = xo_parse_node_const_object_value(xo_parse_node_struct(pn));
        *obj = o;
        // [*obj] is set even when the answer is false, for example for a bytes constant, so it
        // only counts after a true result. True and False written in the source are token leaves
        // and fail both tests, which leaves True + 1 unfolded.
        return xo_obj_is_int(o) || xo_obj_is_float(o);
    }
    return false;
}

// Undoes the parser's shortcut of leaving out list nodes with one element: null gives no items, a
// node of [rule] gives its children, and any other node counts as a list of one. In that last case
// [*nodes] is [pn] itself, so the caller's variable must outlive the use of the list.
size_t xo_parse_node_extract_list(xo_parse_node_t *pn, size_t rule, xo_parse_node_t **nodes) {
    if (xo_parse_node_is_null(*pn)) {
        *nodes = nullptr;
        return 0;
    }
    if (xo_parse_node_is_struct_kind(*pn, rule)) {
        xo_parse_node_struct_t *pns = xo_parse_node_struct(*pn);
        *nodes = pns->nodes;
        return xo_parse_node_struct_num_nodes(pns);
    }
    *nodes = pn;
    return 1;
}

// ---- token results

static xo_parse_node_t name_result(parser_t *parser, size_t rule_id) {
    xo_lexer_t *lex = parser->lexer;
    qstr id = qstr_from_strn(lex->vstr.buf, lex->vstr.len);
    xo_obj_t value;
    // Only a name read as an expression atom is replaced. After X = const(5), the X in X + 1
    // becomes 5, while the X in obj.X is matched by another rule and stays a name.
    if (rule_id == RULE_atom && consts_lookup(parser, id, &value)) {
        return make_node_const_object_optimised(parser, lex->tok_line, value);
    }
    return xo_parse_node_new_leaf(XO_PARSE_NODE_ID, id);
}

// Gives either a string leaf holding an interned name or a constant node holding a str object.
// Both count as constants, so later code must accept the two forms.
static xo_parse_node_t string_result(parser_t *parser) {
    xo_lexer_t *lex = parser->lexer;
    // Short strings are worth interning; a longer one only reuses an existing name.
    qstr q = lex->vstr.len <= 10 ? qstr_from_strn(lex->vstr.buf, lex->vstr.len)
                                 : qstr_find_strn(lex->vstr.buf, lex->vstr.len);
    if (q != XO_QSTRnull) {
        return xo_parse_node_new_leaf(XO_PARSE_NODE_STRING, q);
    }
    return make_node_const_object(parser, lex->tok_line, xo_obj_new_str(lex->vstr.buf, lex->vstr.len));
}

// Turns the lexer's current token into a result. The text is read from the lexer's buffer, so
// callers must do this before they move to the next token.
static void push_result_token(parser_t *parser, size_t rule_id) {
    xo_lexer_t *lex = parser->lexer;
    xo_parse_node_t pn;
    switch (lex->tok_kind) {
        case XO_TOKEN_NAME:
            pn = name_result(parser, rule_id);
            break;
        case XO_TOKEN_INTEGER:
            pn = make_node_const_object_optimised(parser, lex->tok_line,
                xo_parse_num_integer(lex->vstr.buf, lex->vstr.len, 0, lex));
            break;
        case XO_TOKEN_FLOAT_OR_IMAG:
            pn = make_node_const_object(parser, lex->tok_line,
                xo_parse_num_decimal(lex->vstr.buf, lex->vstr.len, true, false, lex));
            break;
        case XO_TOKEN_STRING:
            pn = string_result(parser);
            break;
        case XO_TOKEN_BYTES:
            pn = make_node_const_object(parser, lex->tok_line,
                xo_obj_new_bytes((const uint8_t *)lex->vstr.buf, lex->vstr.len));
            break;
        default:
            // Operators and keywords keep only their token kind; fold_arith and fold_factor read
            // it back to choose the operation.
            pn = xo_parse_node_new_leaf(XO_PARSE_NODE_TOKEN, lex->tok_kind);
            break;
    }
    push_result_node(parser, pn);
}

// ---- building nodes: simplification and folding

// Replaces the newest [n] results by [pn].
static void replace_results(parser_t *parser, size_t n, xo_parse_node_t pn) {
    parser->result_stack_top -= n;
    push_result_node(parser, pn);
}

// Takes the operands off the stack and puts the value in their place. If the value needs a node
// record, its source line is 0.
static void push_folded_value(parser_t *parser, size_t n, xo_obj_t value) {
    parser->result_stack_top -= n;
    push_result_node(parser, make_node_const_object_optimised(parser, 0, value));
}

// Replaces the newest [n] results by a constant tuple when all are constants.
static bool fold_tuple(parser_t *parser, size_t src_line, size_t n) {
    // Nothing is changed until every item has passed the test, so after a false result the caller
    // can still build an ordinary node from the same results.
    xo_parse_node_t *items = top_results(parser, n);
    for (size_t i = 0; i < n; i++) {
        if (!xo_parse_node_is_constant(items[i])) {
            return false;
        }
    }
    xo_parse_chunk_t *chunk = parser->cur_chunk;
    size_t used = chunk != nullptr ? chunk->union_.used : 0;
    // Works out how far the chunk could be cut back, without keeping that level yet. For (1000,
    // b'ab', 2.5) the records of the bytes and the float can go, since their objects move into the
    // tuple.
    reclaim_nodes(parser, items, n);
    size_t reclaimed = chunk != nullptr ? chunk->union_.used : 0;
    if (chunk != nullptr) {
        chunk->union_.used = used; // keep the records readable while they are converted
    }
    for (size_t i = 0; i < n; i++) {
        // The result stack doubles as the array of tuple items: each node is overwritten by its
        // object. From here until the entries are dropped below they must not be read as nodes.
        items[i] = (xo_parse_node_t)xo_parse_node_convert_to_obj(items[i]);
    }
    xo_obj_t tuple = xo_obj_new_tuple(n, (xo_obj_t *)items);
    if (chunk != nullptr && parser->cur_chunk == chunk) {
        chunk->union_.used = reclaimed;
    }
    parser->result_stack_top -= n;
    push_result_node(parser, make_node_const_object(parser, src_line, tuple));
    return true;
}

// or_test / and_test: constant operands that cannot decide the result are dropped, the
// first one that decides it ends the operands; the last operand is always kept.
static void fold_logic(parser_t *parser, size_t src_line, size_t rule_id, size_t n) {
    // True ends an or, False ends an and. In 0 or x or 1 or y the 0 is dropped, x is kept, 1 is
    // kept and ends the loop, and y is never looked at, which leaves x or 1.
    bool decides = rule_id == RULE_or_test; // the truth value that decides the result
    xo_parse_node_t *args = top_results(parser, n);
    size_t kept = 0;
    for (size_t i = 0; i < n; i++) {
        xo_parse_node_t pn = args[i];
        if (xo_parse_node_is_constant(pn)) {
            if (const_truth(pn) == decides || i == n - 1) {
                // Kept operands are moved down in place. [kept] never runs ahead of [i], so no
                // operand is overwritten before it has been read.
                args[kept++] = pn;
                break;
            }
        } else {
            args[kept++] = pn;
        }
    }
    parser->result_stack_top -= n - kept;
    if (kept == 1) {
        return; // the one operand stands for the expression
    }
    xo_parse_node_struct_t *pns = new_node_struct(parser, src_line, rule_id, kept);
    for (size_t i = kept; i > 0; i--) {
        pns->nodes[i - 1] = pop_result(parser);
    }
    push_result_node(parser, (xo_parse_node_t)pns);
}

// Folding gives up on complex results: they are left to run time.
static bool is_complex(xo_obj_t o) {
    return xo_obj_get_type(o)->name == XO_QSTR_complex;
}

// TEMPORARY (until the runtime's operators are in the tree): small-int arithmetic done
// here exactly, and a small int meeting a float converted first, so that folding never
// depends on an incomplete operator. Returns null for "do not fold" (a result outside the
// small-int range, a negative shift or exponent, a zero divisor).
static xo_obj_t small_int_op(xo_binary_op_t op, int64_t a, int64_t b) {
    int64_t r;
    switch (op) {
        case XO_BINARY_OP_OR: r = a | b; break;
        case XO_BINARY_OP_XOR: r = a ^ b; break;
        case XO_BINARY_OP_AND: r = a & b; break;
        case XO_BINARY_OP_LSHIFT:
            if (b < 0 || b > 31) {
                return XO_OBJ_NULL;
            }
            // Multiplying by a power of two gives the value of the shift and also suits a negative
            // left operand: -3 << 4 is -3 * 16 = -48.
            r = a * ((int64_t)1 << b);
            break;
        case XO_BINARY_OP_RSHIFT:
            if (b < 0) {
                return XO_OBJ_NULL;
            }
            // Shifting by the full width of the type or more is undefined in C++, so large counts
            // are cut to 40: 5 >> 100 gives 0 and -1 >> 100 gives -1.
            r = a >> (b > 40 ? 40 : b);
            break;
        case XO_BINARY_OP_ADD: r = a + b; break;
        case XO_BINARY_OP_SUBTRACT: r = a - b; break;
        case XO_BINARY_OP_MULTIPLY: r = a * b; break;
        case XO_BINARY_OP_FLOOR_DIVIDE:
        case XO_BINARY_OP_MODULO: {
            if (b == 0) {
                return XO_OBJ_NULL;
            }
            int64_t q = a / b, m = a % b;
            // C++ division rounds towards zero, Python's towards minus infinity. For -7 and 2, C++
            // gives quotient -3 and remainder -1; the signs of remainder and divisor differ, so
            // they become -4 and 1.
            if (m != 0 && ((m < 0) != (b < 0))) {
                q -= 1;
                m += b;
            }
            r = op == XO_BINARY_OP_FLOOR_DIVIDE ? q : m;
            break;
        }
        case XO_BINARY_OP_POWER:
            if (b < 0) {
                return XO_OBJ_NULL; // a float result: left to the runtime
            }
            r = 1;
            for (int64_t i = 0; i < b; i++) {
                r *= a;
                // Giving up at the first product outside the range loses nothing, because only a
                // base of magnitude 2 or more gets there and its powers keep growing. 2 ** 10
                // passes each check and gives 1024.
                if (r > XO_SMALL_INT_MAX || r < XO_SMALL_INT_MIN) {
                    return XO_OBJ_NULL;
                }
            }
            break;
        default:
            return XO_OBJ_NULL;
    }
    return r >= XO_SMALL_INT_MIN && r <= XO_SMALL_INT_MAX ? xo_obj_new_small_int((xo_int_t)r) : XO_OBJ_NULL;
}

// Single-precision arithmetic as the float type does it; null where the runtime decides.
static xo_obj_t float_op(xo_binary_op_t op, xo_float_t a, xo_float_t b) {
    switch (op) {
        case XO_BINARY_OP_ADD: return xo_obj_new_float(a + b);
        case XO_BINARY_OP_SUBTRACT: return xo_obj_new_float(a - b);
        case XO_BINARY_OP_MULTIPLY: return xo_obj_new_float(a * b);
        case XO_BINARY_OP_TRUE_DIVIDE: return b == 0 ? XO_OBJ_NULL : xo_obj_new_float(a / b);
        case XO_BINARY_OP_POWER:
            // (-2.0) ** 3.0 is folded to -8.0, but (-8.0) ** 0.5 has a fractional exponent and is
            // declined, and so is 0.0 ** -1.0.
            if ((a < 0 && b != floorf(b)) || (a == 0 && b < 0)) {
                return XO_OBJ_NULL; // a complex result, or ZeroDivisionError
            }
            return xo_obj_new_float(powf(a, b));
        default:
            // Floor division, modulo and the bitwise operators on floats end here, so 7.5 // 2
            // stays in the tree as written.
            return XO_OBJ_NULL;
    }
}

// Accepts small integers and floats only. An integer too large for a small int gives false, which
// sends the operation on to xo_binary_op.
static bool as_float(xo_obj_t o, xo_float_t *f) {
    if (xo_obj_is_small_int(o)) {
        *f = (xo_float_t)xo_obj_small_int_value(o);
        return true;
    }
    if (xo_obj_is_float(o)) {
        *f = xo_obj_float_get(o);
        return true;
    }
    return false;
}

static xo_obj_t run_binary_op(xo_binary_op_t op, xo_obj_t lhs, xo_obj_t rhs) {
    if (xo_obj_is_small_int(lhs) && xo_obj_is_small_int(rhs)) {
        // Two small integers can still give a float: 1 / 2 becomes 0.5 and 2 ** -1 becomes 0.5.
        // These cases go to float_op; the other operators use integer arithmetic, and a null from
        // either one means the expression is not folded.
        if (op == XO_BINARY_OP_TRUE_DIVIDE || (op == XO_BINARY_OP_POWER && xo_obj_small_int_value(rhs) < 0)) {
            xo_float_t a = (xo_float_t)xo_obj_small_int_value(lhs), b = (xo_float_t)xo_obj_small_int_value(rhs);
            return float_op(op, a, b);
        }
        return small_int_op(op, xo_obj_small_int_value(lhs), xo_obj_small_int_value(rhs));
    }
    xo_float_t a, b;
    if (as_float(lhs, &a) && as_float(rhs, &b)) {
        return float_op(op, a, b);
    }
    return xo_binary_op(op, lhs, rhs);
}

static xo_obj_t run_unary_op(xo_unary_op_t op, xo_obj_t arg) {
    if (xo_obj_is_small_int(arg)) {
        int64_t v = xo_obj_small_int_value(arg);
        // Computed in 64 bits, so that negating the smallest small int is exact and is then turned
        // down by the range check. Any operator other than minus and invert is taken as plus; ~5
        // gives -6.
        int64_t r = op == XO_UNARY_OP_NEGATIVE ? -v : op == XO_UNARY_OP_INVERT ? ~v : v;
        return r >= XO_SMALL_INT_MIN && r <= XO_SMALL_INT_MAX ? xo_obj_new_small_int((xo_int_t)r) : XO_OBJ_NULL;
    }
    if (xo_obj_is_float(arg)) {
        xo_float_t f = xo_obj_float_get(arg);
        return op == XO_UNARY_OP_NEGATIVE ? xo_obj_new_float(-f) : op == XO_UNARY_OP_POSITIVE ? arg : XO_OBJ_NULL;
    }
    return xo_unary_op(op, arg);
}

// Runs one binary operation under a handler: false when it raises, declines or gives a
// complex number.
static bool fold_binary_op(xo_binary_op_t op, xo_obj_t lhs, xo_obj_t rhs, xo_obj_t *result) {
    nlr_buf_t nlr;
    // nlr_push returns 0 on the first pass and returns a second time, with another value, if the
    // operation raises. Such an error is swallowed, so that the expression stays in the tree and
    // raises when the program runs it. The normal path must pop the handler before it returns.
    if (nlr_push(&nlr) == 0) {
        xo_obj_t r = run_binary_op(op, lhs, rhs);
        nlr_pop();
        *result = r;
        return r != XO_OBJ_NULL && !is_complex(r);
    }
    return false;
}

static bool fold_unary_op(xo_unary_op_t op, xo_obj_t arg, xo_obj_t *result) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        xo_obj_t r = run_unary_op(op, arg);
        nlr_pop();
        *result = r;
        return r != XO_OBJ_NULL && !is_complex(r);
    }
    return false;
}

// expr, xor_expr, and_expr: operands only.
static bool fold_bitwise(parser_t *parser, size_t rule_id, size_t n) {
    xo_parse_node_t *args = top_results(parser, n);
    xo_obj_t acc, rhs;
    if (!is_number(args[0], &acc)) {
        return false;
    }
    xo_binary_op_t op = rule_id == RULE_expr ? XO_BINARY_OP_OR
        : rule_id == RULE_xor_expr ? XO_BINARY_OP_XOR : XO_BINARY_OP_AND;
    for (size_t i = 1; i < n; i++) {
        // For 1 | 2 | 4 the accumulator goes 1, 3, 7. The results stay on the stack until the
        // whole chain has succeeded, so 1 | 2 | x is left complete for an ordinary node.
        if (!is_number(args[i], &rhs) || !fold_binary_op(op, acc, rhs, &acc)) {
            return false;
        }
    }
    push_folded_value(parser, n, acc);
    return true;
}

// shift_expr, arith_expr, term: operands and operator tokens alternate.
static bool fold_arith(parser_t *parser, size_t n) {
    xo_parse_node_t *args = top_results(parser, n);
    xo_obj_t acc, rhs;
    // Even positions hold operands, odd ones operators. All operands are checked before any work
    // is done, so the later calls of is_number cannot fail. For 8 - 3 + 1, [n] is 5 and the value
    // goes 8, 5, 6.
    for (size_t i = 0; i < n; i += 2) {
        if (!is_number(args[i], &rhs)) {
            return false;
        }
    }
    is_number(args[0], &acc);
    for (size_t i = 1; i + 1 < n; i += 2) {
        size_t tok = xo_parse_node_leaf_arg(args[i]);
        // Maps tokens to operations by distance, so the operator tokens from << onwards must stand
        // in the same order as the binary operations from XO_BINARY_OP_LSHIFT onwards. Reordering
        // one list without the other folds to wrong values.
        xo_binary_op_t op = (xo_binary_op_t)(XO_BINARY_OP_LSHIFT + (tok - XO_TOKEN_OP_DBL_LESS));
        is_number(args[i + 1], &rhs);
        if (!fold_binary_op(op, acc, rhs, &acc)) {
            return false;
        }
    }
    push_folded_value(parser, n, acc);
    return true;
}

static bool fold_power(parser_t *parser) {
    xo_obj_t base, exp, result;
    if (!is_number(peek_result(parser, 1), &base) || !is_number(peek_result(parser, 0), &exp)
        || !fold_binary_op(XO_BINARY_OP_POWER, base, exp, &result)) {
        return false;
    }
    push_folded_value(parser, 2, result);
    return true;
}

static bool fold_factor(parser_t *parser) {
    xo_obj_t arg, result;
    if (!is_number(peek_result(parser, 0), &arg)) {
        return false;
    }
    // The operator token was pushed first and lies below its operand: for -5 the stack ends with
    // the minus token, then 5.
    size_t tok = xo_parse_node_leaf_arg(peek_result(parser, 1));
    xo_unary_op_t op;
    if (tok == XO_TOKEN_OP_PLUS) {
        op = XO_UNARY_OP_POSITIVE;
    } else if (tok == XO_TOKEN_OP_MINUS) {
        op = XO_UNARY_OP_NEGATIVE;
    } else {
        if (!xo_obj_is_int(arg)) {
            return false; // ~ only for integers
        }
        op = XO_UNARY_OP_INVERT;
    }
    if (!fold_unary_op(op, arg, &result)) {
        return false;
    }
    push_folded_value(parser, 2, result);
    return true;
}

// name.attr for a module whose constants fold (errno.ENOENT).
static bool fold_module_attr(parser_t *parser) {
    xo_parse_node_t name = peek_result(parser, 1);
    xo_parse_node_t trailer = peek_result(parser, 0);
    if (!xo_parse_node_is_id(name) || !xo_parse_node_is_struct_kind(trailer, RULE_trailer_period)) {
        return false;
    }
    xo_parse_node_t attr = xo_parse_node_struct(trailer)->nodes[0];
    xo_obj_t value;
    // The number check comes last because [value] is only set once the lookup has succeeded; the
    // order of these conditions matters.
    if (!xo_parse_node_is_id(attr)
        || !module_const_lookup(xo_parse_node_leaf_arg(name), xo_parse_node_leaf_arg(attr), &value)
        || !(xo_obj_is_int(value) || xo_obj_is_float(value))) {
        return false;
    }
    push_folded_value(parser, 2, value);
    return true;
}

// Returns false with the results untouched when the rule has no folding or the operands do not
// allow it, and true when one value has replaced them. Comparisons have no case here and are kept
// as nodes.
static bool fold_constants(parser_t *parser, size_t rule_id, size_t n) {
    switch (rule_id) {
        case RULE_expr:
        case RULE_xor_expr:
        case RULE_and_expr:
            return fold_bitwise(parser, rule_id, n);
        case RULE_shift_expr:
        case RULE_arith_expr:
        case RULE_term:
            return fold_arith(parser, n);
        case RULE_power:
            return fold_power(parser);
        case RULE_factor_2:
            return fold_factor(parser);
        case RULE_atom_expr_normal:
            return fold_module_attr(parser);
        default:
            return false;
    }
}

// A bare constant statement (a doc string) produces no code outside the interactive prompt.
static bool is_bare_constant_stmt(parser_t *parser) {
    // An expression statement leaves two results: the expression and, above it, the assignment
    // part, which is null for a bare expression.
    xo_parse_node_t expr = peek_result(parser, 1);
    bool constant = (xo_parse_node_is_leaf(expr) && !xo_parse_node_is_id(expr))
        || xo_parse_node_is_struct_kind(expr, RULE_const_object);
    return parser->input_kind != XO_PARSE_SINGLE_INPUT && constant
        && peek_result(parser, 0) == XO_PARSE_NODE_NULL;
}

// NAME = const(value): records the value. Returns true when the statement vanished.
static bool fold_const_decl(parser_t *parser, size_t src_line) {
    xo_parse_node_t id = peek_result(parser, 1);
    xo_parse_node_t rhs = peek_result(parser, 0);
    if (!xo_parse_node_is_id(id) || !xo_parse_node_is_struct_kind(rhs, RULE_atom_expr_normal)) {
        return false;
    }
    xo_parse_node_struct_t *call = xo_parse_node_struct(rhs);
    // Looks for exactly one call after the name const. For X = const(3) the right side is an
    // atom_expr_normal node whose children are the name const and a trailer_paren holding 3.
    if (xo_parse_node_struct_num_nodes(call) != 2 || !xo_parse_node_is_id(call->nodes[0])
        || xo_parse_node_leaf_arg(call->nodes[0]) != XO_QSTR_const
        || !xo_parse_node_is_struct_kind(call->nodes[1], RULE_trailer_paren)) {
        return false;
    }
    xo_parse_node_t arg = xo_parse_node_struct(call->nodes[1])->nodes[0];
    if (!xo_parse_node_is_constant(arg)) {
        raise_at(parser, &xo_type_SyntaxError, XO_ERROR_TEXT("not a constant"), call->source_line);
    }
    qstr name = xo_parse_node_leaf_arg(id);
    consts_store(parser, name, xo_parse_node_convert_to_obj(arg));
    if (qstr_str(name)[0] == '_') {
        parser->result_stack_top -= 2; // a private constant: no code, no global
        push_result_node(parser, (xo_parse_node_t)new_node_struct(parser, src_line, RULE_pass_stmt, 0));
        return true;
    }
    // A public name keeps its assignment: the call is swapped for its argument, so X = const(3)
    // goes on as X = 3. False tells the caller to go on and build that statement.
    parser->result_stack[parser->result_stack_top - 1] = arg;
    return false;
}

// testlist_comp: "(x,)" drops the trailing-comma node; a testlist_comp_3c already holds
// every element and takes this node's place. Returns true when nothing more is to be built.
static bool simplify_testlist_comp(parser_t *parser, size_t *n) {
    xo_parse_node_t second = peek_result(parser, 0);
    if (xo_parse_node_is_struct_kind(second, RULE_testlist_comp_3b)) {
        // Leaves only x on the stack with a count of 1, so the caller builds a one-element
        // testlist_comp. That node is what tells (x,) apart from (x).
        pop_result(parser);
        *n = 1;
        return false;
    }
    if (xo_parse_node_is_struct_kind(second, RULE_testlist_comp_3c)) {
        xo_parse_node_struct_t *pns = xo_parse_node_struct(second);
        // The rule sits in the low eight bits, so only those are exchanged; the count above them
        // stays, and the node already has the right number of children.
        pns->kind_num_nodes = (pns->kind_num_nodes & ~0xffu) | RULE_testlist_comp;
        replace_results(parser, 2, second);
        return true;
    }
    return false;
}

// testlist_comp_3c also takes the first element, which belongs to the enclosing
// testlist_comp, and is pushed twice so that rule still finds its two results. Inside
// parentheses an all-constant tuple is folded and the two pending rules are dropped; the
// closing parenthesis that atom_paren would have matched is consumed here instead.
static void build_testlist_comp_3c(parser_t *parser, size_t src_line, size_t n) {
    // In (1, 2, 3) the list rule has matched 2 and 3, so [n] arrives as 2. The 1 lies just below
    // them on the result stack, and counting it in gives 3.
    n += 1;
    if (pending_rule(parser, 2) == RULE_testlist_comp && pending_rule(parser, 3) == RULE_atom_paren
        && parser->lexer->tok_kind == XO_TOKEN_DEL_PAREN_CLOSE && fold_tuple(parser, src_line, n)) {
        rule_stack_t *rs = parser->rule_stack;
        size_t top = parser->rule_stack_top;
        // From the outside in, the last three pending rules are atom_paren, testlist_comp and
        // testlist_comp_3b. Moving the last one into the first one's slot and dropping two leaves
        // it to finish with the folded tuple as its result, which then stands for the whole
        // parenthesised expression.
        rs[top - 3] = rs[top - 1]; // keep the pending testlist_comp_3b, drop the two
        parser->rule_stack_top -= 2;
        xo_lexer_to_next(parser->lexer);
        return;
    }
    xo_parse_node_struct_t *pns = new_node_struct(parser, src_line, RULE_testlist_comp_3c, n);
    for (size_t i = n; i > 0; i--) {
        pns->nodes[i - 1] = pop_result(parser);
    }
    push_result_node(parser, (xo_parse_node_t)pns);
    push_result_node(parser, (xo_parse_node_t)pns);
}

static bool is_tuple_rule(parser_t *parser, size_t rule_id) {
    // A testlist_comp is a tuple only directly inside parentheses. In brackets it holds the
    // elements of a list, which must be a new object on each evaluation and so cannot become a
    // constant.
    return rule_id == RULE_testlist_star_expr || rule_id == RULE_testlist || rule_id == RULE_subscriptlist
        || (rule_id == RULE_testlist_comp && pending_rule(parser, 1) == RULE_atom_paren);
}

// Builds the node of [rule_id] from its newest [n] results, simplifying as it goes.
static void push_result_rule(parser_t *parser, size_t src_line, size_t rule_id, size_t n) {
    if (rule_id == RULE_atom_paren) {
        // Null here is the empty tuple and a testlist_comp is a tuple or a generator expression;
        // both need the atom_paren node. For anything else the parentheses only group, and the
        // child already on the stack is the result.
        xo_parse_node_t child = peek_result(parser, 0);
        if (child != XO_PARSE_NODE_NULL && !xo_parse_node_is_struct_kind(child, RULE_testlist_comp)) {
            return; // (x) is x
        }
    } else if (rule_id == RULE_testlist_comp) {
        if (simplify_testlist_comp(parser, &n)) {
            return;
        }
    } else if (rule_id == RULE_testlist_comp_3c) {
        build_testlist_comp_3c(parser, src_line, n);
        return;
    } else if (rule_id == RULE_or_test || rule_id == RULE_and_test) {
        fold_logic(parser, src_line, rule_id, n);
        return;
    } else if (rule_id == RULE_not_test_2) {
        xo_parse_node_t arg = peek_result(parser, 0);
        if (xo_parse_node_is_constant(arg)) {
            xo_token_kind_t tok = const_truth(arg) ? XO_TOKEN_KW_FALSE : XO_TOKEN_KW_TRUE;
            replace_results(parser, 1, xo_parse_node_new_leaf(XO_PARSE_NODE_TOKEN, tok));
            return;
        }
    } else if (rule_id == RULE_expr_stmt) {
        if (is_bare_constant_stmt(parser)) {
            parser->result_stack_top -= 2;
            push_result_node(parser, (xo_parse_node_t)new_node_struct(parser, src_line, RULE_pass_stmt, 0));
            return;
        }
        if (fold_const_decl(parser, src_line)) {
            return;
        }
    }
    // Runs after the special cases above, so it sees results they may have changed, and before the
    // general node. When neither this nor the tuple folding applies, the results become children
    // as they are.
    if (fold_constants(parser, rule_id, n)) {
        return;
    }
    if (is_tuple_rule(parser, rule_id) && fold_tuple(parser, src_line, n)) {
        return;
    }
    xo_parse_node_struct_t *pns = new_node_struct(parser, src_line, rule_id, n);
    // The newest result is the last child, so the slots are filled from the end to keep source
    // order.
    for (size_t i = n; i > 0; i--) {
        pns->nodes[i - 1] = pop_result(parser);
    }
    push_result_node(parser, (xo_parse_node_t)pns);
}

// ---- the main loop

// One step of an or-rule. Returns true when the rule failed (backtrack).
static bool step_or_rule(parser_t *parser, size_t rule_id, size_t i, size_t src_line, bool backtrack) {
    if (i > 0 && !backtrack) {
        return false; // the alternative just tried succeeded
    }
    size_t n = rule_act_table[rule_id] & RULE_ACT_ARG_MASK;
    const uint16_t *arg = get_rule_arg(rule_id);
    // A rule that fails has consumed no token, so the next alternative starts from the same token
    // as the one before. That is what lets the parser work with one token of lookahead and no
    // rewinding.
    for (; i < n; i++) {
        if ((arg[i] & RULE_ARG_KIND_MASK) == RULE_ARG_TOK) {
            if (parser->lexer->tok_kind == (arg[i] & RULE_ARG_ARG_MASK)) {
                push_result_token(parser, rule_id);
                xo_lexer_to_next(parser->lexer);
                return false;
            }
        } else {
            // Before the last alternative the or-rule does not go back on the stack. Its own
            // outcome would be the same as that alternative's, so the rule above can receive it
            // directly.
            if (i + 1 < n) {
                push_rule(parser, src_line, rule_id, i + 1);
            }
            push_rule_from_arg(parser, arg[i]);
            return false;
        }
    }
    return true;
}

// Builds an and-rule's node once all its arguments matched.
static void finish_and_rule(parser_t *parser, size_t rule_id, size_t src_line) {
    uint8_t act = rule_act_table[rule_id];
    size_t n = act & RULE_ACT_ARG_MASK;
    const uint16_t *arg = get_rule_arg(rule_id);
    size_t num_results = 0;
    for (size_t x = 0; x < n; x++) {
        // Counts the arguments that left something on the result stack: each sub-rule, with null
        // for an absent optional one, and names. Keywords and punctuation leave nothing, as the
        // rule itself implies them.
        if ((arg[x] & RULE_ARG_KIND_MASK) != RULE_ARG_TOK || (arg[x] & RULE_ARG_ARG_MASK) == XO_TOKEN_NAME) {
            num_results += 1;
        }
    }
    size_t num_not_nil = 0;
    xo_parse_node_t only = XO_PARSE_NODE_NULL;
    for (size_t x = 0; x < num_results; x++) {
        xo_parse_node_t pn = peek_result(parser, x);
        if (pn != XO_PARSE_NODE_NULL) {
            num_not_nil += 1;
            only = pn;
        }
    }
    // A rule with a single real part can be replaced by that part. For a power without an
    // exponent, the base and a null are swapped for the base alone, so the tree gets no level that
    // says nothing.
    if (num_not_nil == 1 && (act & XO_G_PT)) {
        replace_results(parser, num_results, only);
        return;
    }
    if (act & XO_G_BLANK) {
        push_result_node(parser, XO_PARSE_NODE_NULL); // room for the compiler's scope record
        num_results += 1;
    }
    push_result_rule(parser, src_line, rule_id, num_results);
}

// One step of an and-rule. Returns true when the rule failed (backtrack).
static bool step_and_rule(parser_t *parser, size_t rule_id, size_t i, size_t src_line, bool backtrack) {
    size_t n = rule_act_table[rule_id] & RULE_ACT_ARG_MASK;
    const uint16_t *arg = get_rule_arg(rule_id);
    xo_lexer_t *lex = parser->lexer;
    if (backtrack) {
        // [i] was stored as the argument after the one attempted, so the failed argument is at [i]
        // - 1. On a backtrack [i] is therefore at least 1.
        if ((arg[i - 1] & RULE_ARG_KIND_MASK) == RULE_ARG_OPT_RULE) {
            push_result_node(parser, XO_PARSE_NODE_NULL); // an absent optional part
        } else if (i > 1) {
            raise_syntax_error(parser); // tokens were consumed: no way back
        } else {
            return true;
        }
    }
    for (; i < n; i++) {
        if ((arg[i] & RULE_ARG_KIND_MASK) == RULE_ARG_TOK) {
            size_t tok = arg[i] & RULE_ARG_ARG_MASK;
            if (lex->tok_kind != tok) {
                // A mismatch on the first argument is a plain failure, and the rule above may try
                // something else. Later on, the rule has already been entered, so the input cannot
                // be valid.
                if (i > 0) {
                    raise_syntax_error(parser);
                }
                return true;
            }
            if (tok == XO_TOKEN_NAME) {
                push_result_token(parser, rule_id);
            }
            xo_lexer_to_next(lex);
        } else {
            push_rule(parser, src_line, rule_id, i + 1);
            push_rule_from_arg(parser, arg[i]);
            return false;
        }
    }
    finish_and_rule(parser, rule_id, src_line);
    return false;
}

// Ends a list rule whose attempt at argument position i - 1 failed. Returns true when the
// whole list failed.
static bool end_list_rule(parser_t *parser, size_t rule_id, size_t i, size_t src_line) {
    size_t variant = rule_act_table[rule_id] & RULE_ACT_ARG_MASK;
    const uint16_t *arg = get_rule_arg(rule_id);
    if (i == 1) {
        return true; // the first item failed
    }
    // In an item-and-separator list, even positions are items and odd ones separators. For a, b,
    // followed by no item, position 4 fails: it is even, so a separator came last, and (4 + 1) / 2
    // = 2 items were read.
    size_t pos = i - 1; // the position that failed
    bool trailing_sep = false;
    if (variant != XO_G_LIST_ONE_OR_MORE && (pos & 1) == 0) {
        // An item after a separator failed.
        if (variant == XO_G_LIST_PLAIN) {
            raise_syntax_error(parser);
        }
        trailing_sep = true;
    }
    size_t num_items, num_results;
    if (variant == XO_G_LIST_ONE_OR_MORE) {
        num_items = num_results = pos;
    } else {
        num_items = (pos + 1) / 2;
        bool sep_is_rule = (arg[1] & RULE_ARG_KIND_MASK) != RULE_ARG_TOK;
        // Separators that are tokens leave no result, while those that are rules do. a - b ends at
        // position 3 with 2 items but 3 results, because fold_arith needs the operator between
        // them.
        num_results = sep_is_rule ? pos - (trailing_sep ? 1 : 0) : num_items;
    }
    // With a trailing separator the node is built even for one item: x, on its own has to remain
    // distinguishable from x, since it is a tuple.
    if (num_items == 1 && !trailing_sep) {
        return false; // a list of one element is that element
    }
    push_result_rule(parser, src_line, rule_id, num_results);
    return false;
}

// One step of a list rule. Returns true when the rule failed (backtrack).
static bool step_list_rule(parser_t *parser, size_t rule_id, size_t i, size_t src_line, bool backtrack) {
    if (backtrack) {
        return end_list_rule(parser, rule_id, i, src_line);
    }
    size_t variant = rule_act_table[rule_id] & RULE_ACT_ARG_MASK;
    const uint16_t *arg = get_rule_arg(rule_id);
    for (;;) {
        size_t arg_index = variant == XO_G_LIST_ONE_OR_MORE ? 0 : (i & 1);
        uint16_t a = arg[arg_index];
        if ((a & RULE_ARG_KIND_MASK) == RULE_ARG_TOK) {
            if (parser->lexer->tok_kind != (a & RULE_ARG_ARG_MASK)) {
                // end_list_rule expects the index after the failed position, as it is stored when
                // a sub-rule is tried. Here the token at [i] itself did not match, hence the + 1.
                return end_list_rule(parser, rule_id, i + 1, src_line);
            }
            if (arg_index == 0) {
                push_result_token(parser, rule_id); // token items are results, separators not
            }
            xo_lexer_to_next(parser->lexer);
            i += 1;
        } else {
            push_rule(parser, src_line, rule_id, i + 1);
            push_rule_from_arg(parser, a);
            return false;
        }
    }
}

static void run_parser(parser_t *parser) {
    bool backtrack = false;
    // Each round takes the innermost pending rule and performs one step. A step that needs a
    // sub-rule puts its own rule back with the next index and pushes the sub-rule above it.
    // Nesting in the source thus uses the rule stack on the heap, not the C stack.
    while (parser->rule_stack_top > 0) {
        size_t rule_id, i, src_line;
        pop_rule(parser, &rule_id, &i, &src_line);
        switch (rule_act_table[rule_id] & RULE_ACT_KIND_MASK) {
            case RULE_ACT_OR:
                backtrack = step_or_rule(parser, rule_id, i, src_line, backtrack);
                break;
            case RULE_ACT_AND:
                backtrack = step_and_rule(parser, rule_id, i, src_line, backtrack);
                break;
            default:
                backtrack = step_list_rule(parser, rule_id, i, src_line, backtrack);
                break;
        }
    }
    // An empty rule stack alone does not mean success: the top rule may have failed without
    // leaving a result, or stopped before the end of the input.
    if (parser->lexer->tok_kind != XO_TOKEN_END || parser->result_stack_top == 0) {
        raise_syntax_error(parser);
    }
}

// ---- set-up and tear-down

// Allocates a stack without raising, halving the request after each failure.
static void *alloc_stack(size_t *alloc, size_t entry_size) {
    // A first request of 64 entries goes on to 32, 16 and so on down to 2. [*alloc] receives the
    // size that worked and is left alone when none did.
    for (size_t n = *alloc; n >= 2; n /= 2) {
        void *p = m_malloc_maybe(n * entry_size);
        if (p != nullptr) {
            *alloc = n;
            return p;
        }
    }
    return nullptr;
}

typedef struct _parse_cleanup_t {
    nlr_jump_callback_node_t node; // first: the callback receives this record
    parser_t *parser;
} parse_cleanup_t;

static void release_parser(parser_t *parser) {
    // Runs on success and on failure alike, so the parser always consumes the lexer it was given.
    // The chunks are left alone, because on success they belong to the returned tree.
    m_free(parser->rule_stack);
    m_free(parser->result_stack);
    xo_map_deinit(&parser->consts);
    parser->rule_stack = nullptr;
    parser->result_stack = nullptr;
    xo_lexer_free(parser->lexer);
    parser->lexer = nullptr;
}

static void parse_cleanup(void *ctx) {
    release_parser(((parse_cleanup_t *)ctx)->parser);
}

xo_parse_tree_t xo_parse(xo_lexer_t *lex, xo_parse_input_kind_t input_kind) {
    parser_t parser = {};
    parser.lexer = lex;
    parser.input_kind = input_kind;
    xo_map_init(&parser.consts, 0);
    parse_cleanup_t cleanup;
    cleanup.parser = &parser;
    // Registered before the stacks are allocated, so that a raise from any later point still
    // releases them and the lexer. The record lives in this function's frame and must be popped
    // before returning.
    nlr_push_jump_callback(&cleanup.node, parse_cleanup);

    parser.rule_stack_alloc = RULE_STACK_INIT;
    parser.rule_stack = (rule_stack_t *)alloc_stack(&parser.rule_stack_alloc, sizeof(rule_stack_t));
    parser.result_stack_alloc = RESULT_STACK_INIT;
    parser.result_stack = (xo_parse_node_t *)alloc_stack(&parser.result_stack_alloc, sizeof(xo_parse_node_t));
    if (parser.rule_stack == nullptr || parser.result_stack == nullptr) {
        raise_at(&parser, &xo_type_MemoryError, XO_ERROR_TEXT("Unable to init parser"), lex->tok_line);
    }

    size_t top_rule = input_kind == XO_PARSE_SINGLE_INPUT ? RULE_single_input
        : input_kind == XO_PARSE_EVAL_INPUT ? RULE_eval_input : RULE_file_input;
    push_rule(&parser, lex->tok_line, top_rule, 0);
    run_parser(&parser);

    // When run_parser returns normally, the bottom result is the node of the top rule, and the
    // other nodes hang from it.
    parser.tree.root = parser.result_stack[0];
    // Moves the last chunk into the tree's list. Without this step xo_parse_tree_clear would never
    // reach it, as it follows that list only.
    if (parser.cur_chunk != nullptr) {
        finish_chunk(&parser);
    }
    xo_parse_tree_t tree = parser.tree;
    nlr_pop_jump_callback(true); // frees the stacks and the lexer
    return tree;
}

void xo_parse_tree_clear(xo_parse_tree_t *tree) {
    xo_parse_chunk_t *chunk = tree->chunk;
    while (chunk != nullptr) {
        // The link lies inside the chunk, so it is read before the chunk is freed. Every node of
        // the tree lives in these chunks, so none may be used afterwards.
        xo_parse_chunk_t *next = chunk->union_.next;
        m_free(chunk);
        chunk = next;
    }
    tree->chunk = nullptr;
}

// ---- printing trees

static void vstr_sink(void *data, const char *str, size_t len) {
    // Adapts a string buffer to the print interface, so that constant objects can be written with
    // the usual repr printing.
    vstr_add_strn((vstr_t *)data, str, len);
}

static void print_obj(vstr_t *out, xo_obj_t o) {
    xo_print_t print = {out, vstr_sink};
    xo_obj_print_helper(&print, o, PRINT_REPR);
}

void xo_parse_node_print(vstr_t *out, xo_parse_node_t pn, size_t indent) {
    char buf[64];
    for (size_t i = 0; i < indent; i++) {
        vstr_add_byte(out, ' ');
    }
    if (xo_parse_node_is_null(pn)) {
        vstr_add_str(out, "NULL\n");
    } else if (xo_parse_node_is_small_int(pn)) {
        snprintf(buf, sizeof(buf), "int(%d)\n", (int)xo_parse_node_leaf_small_int(pn));
        vstr_add_str(out, buf);
    } else if (xo_parse_node_is_id(pn) || xo_parse_node_is_string(pn)) {
        vstr_add_str(out, xo_parse_node_is_id(pn) ? "id(" : "str(");
        vstr_add_str(out, qstr_str(xo_parse_node_leaf_arg(pn)));
        vstr_add_str(out, ")\n");
    } else if (xo_parse_node_is_token(pn)) {
        snprintf(buf, sizeof(buf), "tok(%u)\n", (unsigned)xo_parse_node_leaf_arg(pn));
        vstr_add_str(out, buf);
    } else {
        xo_parse_node_struct_t *pns = xo_parse_node_struct(pn);
        size_t kind = xo_parse_node_struct_kind(pns);
        // Handled before the general case because the child of this node is an object; the
        // recursion below would misread it as a node.
        if (kind == RULE_const_object) {
            vstr_add_str(out, "const(");
            print_obj(out, xo_parse_node_const_object_value(pns));
            vstr_add_str(out, ")\n");
            return;
        }
        size_t n = xo_parse_node_struct_num_nodes(pns);
        snprintf(buf, sizeof(buf), "(%u) n=%u\n", (unsigned)pns->source_line, (unsigned)n);
        vstr_add_str(out, xo_parse_rule_name(kind));
        vstr_add_str(out, buf);
        for (size_t i = 0; i < n; i++) {
            xo_parse_node_print(out, pns->nodes[i], indent + 2);
        }
    }
}
