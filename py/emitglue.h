// Compiled code as it leaves the compiler: the raw-code record of one function, the module
// context that gives bytecode its interned-string and constant tables, and the making of
// function and closure objects from raw code.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/bc.h"

// ---- Core names this layer is written against. Until the value, heap and exception layers
// are in the tree these are stand-ins with the same names and meaning (temporary). ----
#if __has_include("py/obj.h")
#include "py/obj.h"
#else
typedef void *xo_obj_t;
#define XO_OBJ_NULL ((xo_obj_t)0)
// The Ellipsis singleton (stand-in record).
extern const struct xo_shim_obj_t { const void *type; } xo_const_ellipsis_obj;
#endif
#define XO_EMIT_ELLIPSIS_OBJ ((xo_obj_t)&xo_const_ellipsis_obj)
#if __has_include("py/qstr.h")
#include "py/qstr.h"
#else
typedef size_t qstr;
// Interns [str] and returns its number (stand-in pool, see emitglue.cpp).
qstr qstr_from_str(const char *str);
// Returns the text of interned string [q].
const char *qstr_str(qstr q);
// Interned-string constants used by the compiler.
#define XO_QSTR__star_ (qstr_from_str("*"))
#define XO_QSTR__lt_module_gt_ (qstr_from_str("<module>"))
#define XO_QSTR__lt_lambda_gt_ (qstr_from_str("<lambda>"))
#define XO_QSTR__lt_listcomp_gt_ (qstr_from_str("<listcomp>"))
#define XO_QSTR__lt_dictcomp_gt_ (qstr_from_str("<dictcomp>"))
#define XO_QSTR__lt_setcomp_gt_ (qstr_from_str("<setcomp>"))
#define XO_QSTR__lt_genexpr_gt_ (qstr_from_str("<genexpr>"))
#define XO_QSTR_ (qstr_from_str(""))
#define XO_QSTR___class__ (qstr_from_str("__class__"))
#define XO_QSTR___name__ (qstr_from_str("__name__"))
#define XO_QSTR___module__ (qstr_from_str("__module__"))
#define XO_QSTR___qualname__ (qstr_from_str("__qualname__"))
#define XO_QSTR___repl_print__ (qstr_from_str("__repl_print__"))
#define XO_QSTR_super (qstr_from_str("super"))
#define XO_QSTR_range (qstr_from_str("range"))
#define XO_QSTR_OrderedDict (qstr_from_str("OrderedDict"))
#define XO_QSTR_AssertionError (qstr_from_str("AssertionError"))
#define XO_QSTR_BaseException (qstr_from_str("BaseException"))
#define XO_QSTR_StopAsyncIteration (qstr_from_str("StopAsyncIteration"))
#define XO_QSTR___await__ (qstr_from_str("__await__"))
#define XO_QSTR___aiter__ (qstr_from_str("__aiter__"))
#define XO_QSTR___anext__ (qstr_from_str("__anext__"))
#define XO_QSTR___aenter__ (qstr_from_str("__aenter__"))
#define XO_QSTR___aexit__ (qstr_from_str("__aexit__"))
#define XO_QSTR_vesperine (qstr_from_str("vesperine"))
#define XO_QSTR_bytecode (qstr_from_str("bytecode"))
#define XO_QSTR__dot_ (qstr_from_str("."))
#define XO_QSTR_const (qstr_from_str("const"))
#endif
#if __has_include("py/mpprint.h")
#include "py/mpprint.h"
#else
typedef void (*xo_print_strn_t)(void *data, const char *str, size_t len);
struct xo_print_t {
    void *data;
    xo_print_strn_t print_strn;
};
#endif
#if __has_include("py/misc.h")
#include "py/misc.h"
#else
void *m_malloc(size_t n);
void *m_malloc0(size_t n);
void *m_malloc_without_collect(size_t n);
void *m_realloc(void *ptr, size_t n);
void m_free(void *ptr);
#endif
// ---- end of stand-ins ----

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
