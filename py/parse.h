// The parser: the rule numbers, the parse-node encoding and its accessors, parse trees.
#pragma once

#include "py/lexer.h"
#include "py/obj.h"

// Rule numbers RULE_<name>, in the fixed order of py/grammar.h.
enum {
#define XO_G_AND(name, n, flags, ...) RULE_##name,
#define XO_G_OR(name, n, ...) RULE_##name,
#define XO_G_LIST(name, variant, ...) RULE_##name,
#define XO_G_CONST(name) RULE_##name,
#include "py/grammar.h"
#undef XO_G_AND
#undef XO_G_OR
#undef XO_G_LIST
#undef XO_G_CONST
    XO_PARSE_NUM_RULES
};
static_assert(XO_PARSE_NUM_RULES == 176, "the grammar has 176 rules");
static_assert(RULE_const_object == 58 && RULE_generic_colon_test == 59 && RULE_yield_arg_from == 175,
    "rules 0..58 have compile functions");

// A parse node is one word, tagged by its low bits:
//   0                 no node (an absent optional part)
//   ...1              small integer, value = word >> 1 (signed); equals the small-int object
//   ..00 (non-zero)   pointer to an xo_parse_node_struct_t
//   0010              identifier, qstr = word >> 4
//   0110              string, qstr = word >> 4; equals the interned-string object
//   1010              bare token, xo_token_kind_t = word >> 4
typedef uintptr_t xo_parse_node_t;

#define XO_PARSE_NODE_NULL ((xo_parse_node_t)0)
#define XO_PARSE_NODE_SMALL_INT (0x1)
#define XO_PARSE_NODE_ID (0x02)
#define XO_PARSE_NODE_STRING (0x06)
#define XO_PARSE_NODE_TOKEN (0x0a)

// A node record: rule number in bits 0..7 of kind_num_nodes, child count in bits 8..31.
// A const_object node's one child slot holds an object handle (big ints, floats, complex,
// bytes, long strings, folded tuples) instead of a parse node.
typedef struct _xo_parse_node_struct_t {
    uint32_t source_line;
    uint32_t kind_num_nodes;
    xo_parse_node_t nodes[];
} xo_parse_node_struct_t;

// ---- node accessors (the compiler reads trees only through these)

static inline bool xo_parse_node_is_null(xo_parse_node_t pn) { return pn == XO_PARSE_NODE_NULL; }
// A leaf: small integer, identifier, string or token.
static inline bool xo_parse_node_is_leaf(xo_parse_node_t pn) { return (pn & 3) != 0; }
static inline bool xo_parse_node_is_struct(xo_parse_node_t pn) { return pn != 0 && (pn & 3) == 0; }
static inline bool xo_parse_node_is_small_int(xo_parse_node_t pn) { return (pn & 1) != 0; }
static inline bool xo_parse_node_is_id(xo_parse_node_t pn) { return (pn & 0xf) == XO_PARSE_NODE_ID; }
static inline bool xo_parse_node_is_string(xo_parse_node_t pn) { return (pn & 0xf) == XO_PARSE_NODE_STRING; }
static inline bool xo_parse_node_is_token(xo_parse_node_t pn) { return (pn & 0xf) == XO_PARSE_NODE_TOKEN; }
// [pn] is the bare token of kind [tok].
static inline bool xo_parse_node_is_token_kind(xo_parse_node_t pn, xo_token_kind_t tok) {
    return pn == (XO_PARSE_NODE_TOKEN | ((xo_parse_node_t)tok << 4));
}
// The tag of a leaf that is not a small integer (ID, STRING or TOKEN).
static inline uintptr_t xo_parse_node_leaf_kind(xo_parse_node_t pn) { return pn & 0xf; }
// The qstr of an identifier or string leaf, or the token kind of a token leaf.
static inline uintptr_t xo_parse_node_leaf_arg(xo_parse_node_t pn) { return pn >> 4; }
static inline xo_int_t xo_parse_node_leaf_small_int(xo_parse_node_t pn) { return (xo_int_t)pn >> 1; }
static inline xo_parse_node_t xo_parse_node_new_leaf(uintptr_t kind, uintptr_t arg) { return kind | (arg << 4); }
static inline xo_parse_node_t xo_parse_node_new_small_int(xo_int_t v) { return ((xo_parse_node_t)v << 1) | 1; }

static inline xo_parse_node_struct_t *xo_parse_node_struct(xo_parse_node_t pn) { return (xo_parse_node_struct_t *)pn; }
static inline size_t xo_parse_node_struct_kind(const xo_parse_node_struct_t *pns) { return pns->kind_num_nodes & 0xff; }
static inline size_t xo_parse_node_struct_num_nodes(const xo_parse_node_struct_t *pns) { return pns->kind_num_nodes >> 8; }
// [pn] is a node record of rule [rule].
static inline bool xo_parse_node_is_struct_kind(xo_parse_node_t pn, size_t rule) {
    return xo_parse_node_is_struct(pn) && xo_parse_node_struct_kind(xo_parse_node_struct(pn)) == rule;
}
// The object held by a const_object node record.
static inline xo_obj_t xo_parse_node_const_object_value(const xo_parse_node_struct_t *pns) {
    return (xo_obj_t)pns->nodes[0];
}

// The node is a constant whose truth value is false (respectively true): 0, "", False,
// None, (), a false constant object... Names and other expressions are neither.
bool xo_parse_node_is_const_false(xo_parse_node_t pn);
bool xo_parse_node_is_const_true(xo_parse_node_t pn);

// The node is a constant: a small integer, a string, one of the tokens ..., False, None,
// True, an empty parenthesised tuple, or a const_object node.
bool xo_parse_node_is_constant(xo_parse_node_t pn);

// The object of a constant node (see xo_parse_node_is_constant): small ints as they are,
// strings as interned-string objects, the tokens as Ellipsis/False/None/True, () as the
// empty tuple, a const_object node's object.
xo_obj_t xo_parse_node_convert_to_obj(xo_parse_node_t pn);

// Views [*pn] as a list of rule [rule]: returns the item count and sets [*nodes]: 0 for an
// absent node, the children of a node record of that rule, else 1 and [pn] itself.
size_t xo_parse_node_extract_list(xo_parse_node_t *pn, size_t rule, xo_parse_node_t **nodes);

// ---- parse trees

typedef enum {
    XO_PARSE_SINGLE_INPUT, // one interactive statement
    XO_PARSE_FILE_INPUT, // a module
    XO_PARSE_EVAL_INPUT, // an expression
} xo_parse_input_kind_t;

// Node storage: one block of [alloc] bytes of nodes. While it is being filled, the word
// after alloc counts the bytes used; once finished it links to the next finished chunk.
// Nodes never cross chunks and never move.
typedef struct _xo_parse_chunk_t {
    size_t alloc;
    union {
        size_t used;
        struct _xo_parse_chunk_t *next;
    } union_;
    uint8_t data[];
} xo_parse_chunk_t;

typedef struct _xo_parse_tree_t {
    xo_parse_node_t root;
    xo_parse_chunk_t *chunk; // list of all storage chunks
} xo_parse_tree_t;

// Parses the tokens of [lex] as [input_kind] and returns the simplified tree. Takes the
// lexer and frees it on every exit. Raises SyntaxError "invalid syntax" / "not a
// constant", IndentationError "unexpected indent" / "unindent doesn't match any outer
// indent level", MemoryError "Unable to init parser", and the errors of number parsing;
// each carries a traceback entry (source name, current token's line).
xo_parse_tree_t xo_parse(xo_lexer_t *lex, xo_parse_input_kind_t input_kind);

// Frees every chunk of [tree]; afterwards tree->chunk is null.
void xo_parse_tree_clear(xo_parse_tree_t *tree);

// The name of rule [rule] ("funcdef"), for diagnostics.
const char *xo_parse_rule_name(size_t rule);

// Appends the text of [pn] and its children to [out], one node per line with [indent]
// leading spaces and two more per level (debug and test use).
void xo_parse_node_print(vstr_t *out, xo_parse_node_t pn, size_t indent);
