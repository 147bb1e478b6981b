// Compiled code as it leaves the compiler: the raw-code record of one function, the module
// context that gives bytecode its interned-string and constant tables, and the making of
// function and closure objects from raw code.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/bc.h"

#include "py/misc.h"
#include "py/obj.h"
#include "py/print.h"
#include "py/qstr.h"

// Kinds of raw code. Only RESERVED (not yet compiled) and BYTECODE occur in this system.
enum xo_raw_code_kind_t : uint8_t {
    XO_CODE_UNUSED = 0,
    XO_CODE_RESERVED = 1,
    XO_CODE_BYTECODE = 2,
    XO_CODE_NATIVE_PY = 3,
    XO_CODE_NATIVE_VIPER = 4,
    XO_CODE_NATIVE_ASM = 5,
};

// One compiled function. Created empty (kind RESERVED) with its scope and filled once the
// final emit pass has succeeded; from then on it is immutable and shared by every function
// object made from it. `children` holds the records that this function's make-function and
// make-closure instructions name by index; the parent's table keeps them alive.
struct xo_raw_code_t {
    uint16_t proto_fun_indicator;  // always 0: tells a raw-code record from a function
    uint8_t kind;                  // xo_raw_code_kind_t
    uint8_t is_generator : 1;
    uint8_t is_async : 1;
    const byte *fun_data;          // prelude followed by the instructions
    xo_raw_code_t **children;
    // Not part of the record's fixed head: the byte count of fun_data and of the child
    // table, for the disassembler and for writing precompiled files.
    uint32_t fun_data_len;
    uint16_t n_children;
};

// The tables that bytecode operands index: interned strings (16-bit numbers, entry 0 the
// source file name) and constant objects.
struct xo_module_constants_t {
    uint16_t *qstr_table;
    xo_obj_t *obj_table;
};

// What every function compiled from one source runs with: its module (whose globals
// dictionary is the functions' globals) and the module-wide constant tables.
struct xo_module_context_t {
    xo_obj_t module;
    xo_module_constants_t constants;
};

// Returns a zeroed raw-code record of kind RESERVED.
xo_raw_code_t *xo_emit_glue_new_raw_code(void);

// Fills [rc] with the bytecode [code] and child table [children]; [scope_flags] bit 0x01
// marks a generator, 0x10 an async function. [len] and [n_children] record the sizes of
// [code] and [children] when the caller knows them.
void xo_emit_glue_assign_bytecode(xo_raw_code_t *rc, const byte *code, xo_raw_code_t **children,
                                  uint16_t scope_flags, size_t len = 0, size_t n_children = 0);

// Makes a bytecode function object from [rc] running with [context]. [def_args] is null or
// points at two slots: a positional-defaults tuple (or null) and a keyword-defaults dict (or
// null). Generators and async functions get their wrapper types.
xo_obj_t xo_make_function_from_proto_fun(const xo_raw_code_t *rc, const xo_module_context_t *context,
                                         const xo_obj_t *def_args);

// Makes a closure over a new function from [rc]: bits 0..7 of [n] count the cells in [args];
// bit 8 says [args] starts with the two default slots, before the cells.
xo_obj_t xo_make_closure_from_proto_fun(const xo_raw_code_t *rc, const xo_module_context_t *context,
                                        size_t n, const xo_obj_t *args);
