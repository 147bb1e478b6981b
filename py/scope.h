// Scopes of a module being compiled: one record per module, class, function, lambda and
// comprehension, with the identifiers it knows and how each is stored.
#pragma once

#include <cstdint>

#include "py/emitglue.h"

enum scope_kind_t : uint8_t {
    SCOPE_MODULE = 0,
    SCOPE_CLASS = 1,
    SCOPE_LAMBDA = 2,  // from here on: function-like, with fast locals
    SCOPE_LIST_COMP = 3,
    SCOPE_DICT_COMP = 4,
    SCOPE_SET_COMP = 5,
    SCOPE_GEN_EXPR = 6,
    SCOPE_FUNCTION = 7,
};

// How an identifier is stored.
enum : uint8_t {
    ID_INFO_KIND_UNDECIDED = 0,
    ID_INFO_KIND_GLOBAL_IMPLICIT = 1,           // read but never bound here
    ID_INFO_KIND_GLOBAL_IMPLICIT_ASSIGNED = 2,  // bound in a module or class body
    ID_INFO_KIND_GLOBAL_EXPLICIT = 3,           // declared global, or a function's global
    ID_INFO_KIND_LOCAL = 4,
    ID_INFO_KIND_CELL = 5,                      // local captured by an inner scope
    ID_INFO_KIND_FREE = 6,                      // captured from an enclosing scope
};

enum : uint8_t {
    ID_FLAG_IS_PARAM = 0x01,
    ID_FLAG_IS_STAR_PARAM = 0x02,
    ID_FLAG_IS_DBL_STAR_PARAM = 0x04,
};

// Scope flags; the five low bits reach the prelude.
enum : uint16_t {
    XO_SCOPE_FLAG_GENERATOR = 0x01,
    XO_SCOPE_FLAG_VARKEYWORDS = 0x02,
    XO_SCOPE_FLAG_VARARGS = 0x04,
    XO_SCOPE_FLAG_DEFKWARGS = 0x08,
    XO_SCOPE_FLAG_ASYNC = 0x10,
    XO_SCOPE_FLAG_PRELUDE_MASK = 0x1F,
};

enum : uint16_t {
    XO_EMIT_OPT_NONE = 0,
    XO_EMIT_OPT_BYTECODE = 1,
    XO_EMIT_OPT_NATIVE_PYTHON = 2,
    XO_EMIT_OPT_VIPER = 3,
    XO_EMIT_OPT_ASM = 4,
};

struct id_info_t {
    uint8_t kind;
    uint8_t flags;
    uint16_t local_num;  // fast-local or cell number once the scope is numbered
    qstr qst;
};

// One scope. Invariant after numbering (scope_compute_things): every LOCAL, CELL and FREE
// identifier and every parameter has a distinct local_num below num_locals; free variables
// come first (0..n_free-1, counted in num_pos_args too), then the parameters in call order,
// then the other locals, then the cells that are not parameters.
struct scope_t {
    scope_kind_t kind;
    scope_t *parent;
    scope_t *next;
    uintptr_t pn;  // parse node of the definition
    xo_raw_code_t *raw_code;
    uint16_t simple_name;
    uint16_t scope_flags;
    uint16_t emit_options;
    uint16_t num_pos_args;
    uint16_t num_kwonly_args;
    uint16_t num_def_pos_args;
    uint16_t num_locals;
    uint16_t stack_size;
    uint16_t exc_stack_size;
    uint16_t id_info_alloc;
    uint16_t id_info_len;
    id_info_t *id_info;
    bool id_overflow;  // more identifiers than the 16-bit table holds were seen
};

// Returns a new scope of [kind] for parse node [pn], named [simple_name] (classes and
// functions; the other kinds take their fixed names), with an empty raw-code record.
scope_t *scope_new(scope_kind_t kind, uintptr_t pn, qstr simple_name, uint16_t emit_options);

// Frees [scope] and its identifier table (not its raw code, which outlives compilation).
void scope_free(scope_t *scope);

// Returns the record of [qst] in [scope], adding it with kind [kind] if unknown;
// [*added] tells which happened.
id_info_t *scope_find_or_add_id(scope_t *scope, qstr qst, uint8_t kind, bool *added);

// Returns the record of [qst] in [scope], or null.
id_info_t *scope_find(scope_t *scope, qstr qst);

// Returns the record of [qst] in the outermost (module) scope above [scope], or null.
id_info_t *scope_find_global(scope_t *scope, qstr qst);

// Resolves [id], a GLOBAL_IMPLICIT identifier of [scope], against the enclosing scopes:
// captured from the nearest enclosing function-like scope that binds it (which turns it
// into a cell), possibly through class scopes in between.
void scope_check_to_close_over(scope_t *scope, id_info_t *id);

// Numbers [scope]'s locals, cells and free variables (after its scope pass and its
// children's closing over). Returns false when they do not fit the 16-bit frame.
bool scope_compute_things(scope_t *scope);
