// Stand-ins for runtime pieces the containers call before the runtime proper exists:
// operator dispatch, iteration, calls, argument checks and native function records. Each
// function is a weak definition, so the real one replaces it at link time; this file goes
// away when the runtime and function objects land.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/obj.h"

// ---- Operators, iteration and calls ---------------------------------------------------------
xo_obj_t xo_unary_op(xo_unary_op_t op, xo_obj_t arg);
xo_obj_t xo_binary_op(xo_binary_op_t op, xo_obj_t lhs, xo_obj_t rhs);
// Pass a buffer that outlives the iterator, or null to have one allocated on the heap.
xo_obj_t xo_getiter(xo_obj_t o, xo_obj_iter_buf_t *iter_buf);
// Gives XO_OBJ_STOP_ITERATION at the end, so compare with that value before using the item.
xo_obj_t xo_iternext(xo_obj_t o);
xo_obj_t xo_call_function_0(xo_obj_t fun);
xo_obj_t xo_call_function_1(xo_obj_t fun, xo_obj_t arg);
xo_obj_t xo_call_function_2(xo_obj_t fun, xo_obj_t arg1, xo_obj_t arg2);
// In args the positional values come first, then n_kw pairs of key and value.
xo_obj_t xo_call_function_n_kw(xo_obj_t fun, size_t n_args, size_t n_kw, const xo_obj_t *args);

// ---- Native argument checks ------------------------------------------------------------------
// Signature word: bit 0 accepts keywords, bits 1..16 the maximum, bits 17..31 the minimum
// number of positional arguments.
#define XO_OBJ_FUN_MAKE_SIG(n_args_min, n_args_max, takes_kw) \
    ((uint32_t)((((uint32_t)(n_args_min)) << 17) | (((uint32_t)(n_args_max)) << 1) | ((takes_kw) ? 1 : 0)))
// The largest maximum that fits the 16-bit field. The VAR and KW macros use it to mean that there
// is no practical upper limit.
#define XO_OBJ_FUN_ARGS_MAX (0xffff)

// Returns normally when the counts fit sig and raises TypeError otherwise, so a caller may index
// args right after it.
void xo_arg_check_num_sig(size_t n_args, size_t n_kw, uint32_t sig);

// Nothing in the value tells which member is set. The reader must use the one that fits the kind
// in the matching xo_arg_t.
typedef union _xo_arg_val_t {
    bool u_bool;
    xo_int_t u_int;
    xo_obj_t u_obj;
    xo_rom_obj_t u_rom_obj;
} xo_arg_val_t;

// Describes one parameter. Its place in the array is both its positional order and its index in
// the output, so reordering a table also changes which out_vals entry the function must read.
typedef struct _xo_arg_t {
    uint16_t qst;
    uint16_t flags;
    // Used when the argument is absent and XO_ARG_REQUIRED is not set.
    xo_arg_val_t defval;
} xo_arg_t;

// The kinds are numbers within the low byte, not separate bits: OBJ is 3, not BOOL combined with
// INT. Compare them after masking; the flags above the mask are added with OR, so 0x102 is a
// required int.
#define XO_ARG_BOOL (0x001)
#define XO_ARG_INT (0x002)
#define XO_ARG_OBJ (0x003)
#define XO_ARG_KIND_MASK (0x0ff)
#define XO_ARG_REQUIRED (0x100)
#define XO_ARG_KW_ONLY (0x200)

void xo_arg_parse_all(size_t n_pos, const xo_obj_t *pos, xo_map_t *kws, size_t n_allowed,
                      const xo_arg_t *allowed, xo_arg_val_t *out_vals);
void xo_arg_parse_all_kw_array(size_t n_pos, size_t n_kw, const xo_obj_t *args, size_t n_allowed,
                               const xo_arg_t *allowed, xo_arg_val_t *out_vals);

// ---- Native function records -----------------------------------------------------------------
typedef struct _xo_obj_fun_builtin_fixed_t {
    // The base comes first so that a pointer to the record can be used as an object pointer and
    // its type read through it.
    xo_obj_base_t base;
    // The type in base is the sole record of which member is set, so the two must be chosen
    // together, as the macros below do.
    union {
        xo_fun_0_t _0;
        xo_fun_1_t _1;
        xo_fun_2_t _2;
        xo_fun_3_t _3;
    } fun;
} xo_obj_fun_builtin_fixed_t;

typedef xo_obj_t (*xo_fun_kw_t)(size_t n, const xo_obj_t *args, xo_map_t *kw);

typedef struct _xo_obj_fun_builtin_var_t {
    xo_obj_base_t base;
    // Holds the argument limits, and its bit 0 also selects between kw and var when the function
    // is called.
    uint32_t sig;
    union {
        xo_fun_var_t var;
        xo_fun_kw_t kw;
    } fun;
} xo_obj_fun_builtin_var_t;

extern const xo_obj_type_t xo_type_fun_builtin_0;
extern const xo_obj_type_t xo_type_fun_builtin_1;
extern const xo_obj_type_t xo_type_fun_builtin_2;
extern const xo_obj_type_t xo_type_fun_builtin_3;
extern const xo_obj_type_t xo_type_fun_builtin_var;

#define XO_DEFINE_CONST_FUN_OBJ_0(obj_name, fun_name) \
    const xo_obj_fun_builtin_fixed_t obj_name = {{&xo_type_fun_builtin_0}, {._0 = fun_name}}
#define XO_DEFINE_CONST_FUN_OBJ_1(obj_name, fun_name) \
    const xo_obj_fun_builtin_fixed_t obj_name = {{&xo_type_fun_builtin_1}, {._1 = fun_name}}
#define XO_DEFINE_CONST_FUN_OBJ_2(obj_name, fun_name) \
    const xo_obj_fun_builtin_fixed_t obj_name = {{&xo_type_fun_builtin_2}, {._2 = fun_name}}
#define XO_DEFINE_CONST_FUN_OBJ_3(obj_name, fun_name) \
    const xo_obj_fun_builtin_fixed_t obj_name = {{&xo_type_fun_builtin_3}, {._3 = fun_name}}
#define XO_DEFINE_CONST_FUN_OBJ_VAR(obj_name, n_args_min, fun_name)                             \
    const xo_obj_fun_builtin_var_t obj_name = {{&xo_type_fun_builtin_var},                     \
                                               XO_OBJ_FUN_MAKE_SIG(n_args_min, XO_OBJ_FUN_ARGS_MAX, false), \
                                               {.var = fun_name}}
// Both limits are inclusive: 1 and 3 accept one, two or three positional arguments.
#define XO_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(obj_name, n_args_min, n_args_max, fun_name)          \
    const xo_obj_fun_builtin_var_t obj_name = {{&xo_type_fun_builtin_var},                     \
                                               XO_OBJ_FUN_MAKE_SIG(n_args_min, n_args_max, false), \
                                               {.var = fun_name}}
// Passing true sets bit 0 of the signature, which makes the call go through the kw member set
// here. The two must stay in step.
#define XO_DEFINE_CONST_FUN_OBJ_KW(obj_name, n_args_min, fun_name)                              \
    const xo_obj_fun_builtin_var_t obj_name = {{&xo_type_fun_builtin_var},                     \
                                               XO_OBJ_FUN_MAKE_SIG(n_args_min, XO_OBJ_FUN_ARGS_MAX, true), \
                                               {.kw = fun_name}}

// ---- Class methods and the operator methods of dict and set ----------------------------------
typedef struct _xo_rom_obj_static_class_method_t {
    xo_obj_base_t base;
    xo_rom_obj_t fun;
} xo_rom_obj_static_class_method_t;

extern const xo_obj_type_t xo_type_classmethod;

// __getitem__, __setitem__ and __delitem__ of dict; __contains__ of set and frozenset.
extern const xo_obj_fun_builtin_fixed_t xo_op_getitem_obj;
extern const xo_obj_fun_builtin_fixed_t xo_op_setitem_obj;
extern const xo_obj_fun_builtin_fixed_t xo_op_delitem_obj;
extern const xo_obj_fun_builtin_fixed_t xo_op_contains_obj;

