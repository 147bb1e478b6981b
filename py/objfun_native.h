// Native function records: fixed-arity (0 to 3) and variable functions with their
// signature word, checked methods (a native method taken from its class), and the static
// and class method wrappers.
#pragma once

#include "py/argcheck.h"
#include "py/obj.h"

typedef struct _xo_obj_fun_builtin_fixed_t {
    xo_obj_base_t base;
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
    uint32_t sig;  // see XO_OBJ_FUN_MAKE_SIG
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
#define XO_DEFINE_CONST_FUN_OBJ_VAR(obj_name, n_args_min, fun_name)                                          \
    const xo_obj_fun_builtin_var_t obj_name = {{&xo_type_fun_builtin_var},                                  \
                                               XO_OBJ_FUN_MAKE_SIG(n_args_min, XO_OBJ_FUN_ARGS_MAX, false), \
                                               {.var = fun_name}}
#define XO_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(obj_name, n_args_min, n_args_max, fun_name) \
    const xo_obj_fun_builtin_var_t obj_name = {{&xo_type_fun_builtin_var},             \
                                               XO_OBJ_FUN_MAKE_SIG(n_args_min, n_args_max, false), {.var = fun_name}}
#define XO_DEFINE_CONST_FUN_OBJ_KW(obj_name, n_args_min, fun_name)                                          \
    const xo_obj_fun_builtin_var_t obj_name = {{&xo_type_fun_builtin_var},                                 \
                                               XO_OBJ_FUN_MAKE_SIG(n_args_min, XO_OBJ_FUN_ARGS_MAX, true), \
                                               {.kw = fun_name}}

// A native method taken from its class: calling it checks that the first argument's type is
// exactly [type] (TypeError "%q must be of type %q, not %q" naming self).
typedef struct _xo_obj_checked_fun_t {
    xo_obj_base_t base;
    const xo_obj_type_t *type;
    xo_obj_t fun;
} xo_obj_checked_fun_t;
extern const xo_obj_type_t xo_type_checked_fun;
xo_obj_t xo_obj_new_checked_fun(const xo_obj_type_t *type, xo_obj_t fun);

// staticmethod(f) and classmethod(f) wrappers; [fun] is the wrapped function.
typedef struct _xo_obj_static_class_method_t {
    xo_obj_base_t base;
    xo_rom_obj_t fun;
} xo_obj_static_class_method_t;
typedef xo_obj_static_class_method_t xo_rom_obj_static_class_method_t;
extern const xo_obj_type_t xo_type_staticmethod;
extern const xo_obj_type_t xo_type_classmethod;
