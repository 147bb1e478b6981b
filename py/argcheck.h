// Argument checks of native functions: the signature word, the argument descriptor tables
// and their parser, the validators with their fixed messages, and the count messages that
// native and bytecode argument binding share.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/obj.h"

// ---- Signature word ---------------------------------------------------------------------------
// Bit 0: accepts keywords; bits 1-16: maximum; bits 17-31: minimum positional count.
#define XO_OBJ_FUN_MAKE_SIG(n_args_min, n_args_max, takes_kw) \
    ((uint32_t)((((uint32_t)(n_args_min)) << 17) | (((uint32_t)(n_args_max)) << 1) | ((takes_kw) ? 1 : 0)))
#define XO_OBJ_FUN_ARGS_MAX (0xffff)

// Checks [n_args] positional and [n_kw] keyword arguments against [sig]. Raises TypeError
// "function doesn't take keyword arguments" (before any count check), "function takes %d
// positional arguments but %d were given" (minimum = maximum), "function missing %d
// required positional arguments", "function expected at most %d arguments, got %d".
void xo_arg_check_num_sig(size_t n_args, size_t n_kw, uint32_t sig);

// ---- Count messages shared with bytecode argument binding -----------------------------------
// Every count names only the parameters the program wrote: closed-over cells that a closure
// passes in front of the arguments are left out by the caller.
// TypeError "function takes %d positional arguments but %d were given".
[[noreturn]] void xo_arg_error_takes_positional(size_t n_expected, size_t n_given);
// TypeError "function missing %d required positional arguments".
[[noreturn]] void xo_arg_error_missing_positional(size_t n_missing);
// TypeError "function missing required positional argument #%d" ([index] counts from 1).
[[noreturn]] void xo_arg_error_missing_positional_index(size_t index);
// TypeError "function missing keyword-only argument".
[[noreturn]] void xo_arg_error_missing_kw_only();
// TypeError "function got multiple values for argument '%q'".
[[noreturn]] void xo_arg_error_multiple_values(qstr name);
// TypeError "unexpected keyword argument '%q'".
[[noreturn]] void xo_arg_error_unexpected_kw(qstr name);

// ---- Descriptor tables ----------------------------------------------------------------------
typedef union _xo_arg_val_t {
    bool u_bool;
    xo_int_t u_int;
    xo_obj_t u_obj;
    xo_rom_obj_t u_rom_obj;
} xo_arg_val_t;

typedef struct _xo_arg_t {
    uint16_t qst;
    uint16_t flags;
    xo_arg_val_t defval;
} xo_arg_t;

#define XO_ARG_BOOL (0x001)
#define XO_ARG_INT (0x002)
#define XO_ARG_OBJ (0x003)
#define XO_ARG_KIND_MASK (0x0ff)
#define XO_ARG_REQUIRED (0x100)
#define XO_ARG_KW_ONLY (0x200)

// Fills [out_vals] (one per descriptor of [allowed]) from [n_pos] positional values [pos]
// and the keyword map [kws] (null: none), converting by each descriptor's kind; absent
// arguments take the default unconverted. Raises TypeError "extra positional arguments
// given", "'%q' argument required", "unexpected keyword argument '%q'", "extra keyword
// arguments given", or the conversion's error.
void xo_arg_parse_all(size_t n_pos, const xo_obj_t *pos, xo_map_t *kws, size_t n_allowed,
                      const xo_arg_t *allowed, xo_arg_val_t *out_vals);
// As xo_arg_parse_all with the [n_kw] (name, value) pairs that follow the positional values
// in [args] as the keywords (wrapped in a fixed map, not copied).
void xo_arg_parse_all_kw_array(size_t n_pos, size_t n_kw, const xo_obj_t *args, size_t n_allowed,
                               const xo_arg_t *allowed, xo_arg_val_t *out_vals);

// ---- Validators -----------------------------------------------------------------------------
// Each returns its checked input; [name] is the parameter's interned name.
// ValueError "%q must be >= %d".
xo_int_t xo_arg_validate_int_min(xo_int_t i, xo_int_t min, qstr name);
// ValueError "%q must be %d-%d".
xo_int_t xo_arg_validate_int_range(xo_int_t i, xo_int_t min, xo_int_t max, qstr name);
// The float of [obj]; TypeError "%q must be of type %q, not %q" (name, float, type).
xo_float_t xo_arg_validate_type_float(xo_obj_t obj, qstr name);
// [default_] for a null [obj], else its float, which must be >= 0 (ValueError "%q must be
// >= %d" with 0).
xo_float_t xo_arg_validate_obj_float_non_negative(xo_obj_t obj, xo_float_t default_, qstr name);
// ValueError "%q length must be >= %d".
size_t xo_arg_validate_length_min(size_t length, size_t min, qstr name);
// ValueError "%q length must be %d".
size_t xo_arg_validate_length(size_t length, size_t required, qstr name);
// IndexError "%q out of range".
xo_int_t xo_arg_validate_index_range(xo_int_t index, xo_int_t min, xo_int_t max, qstr name);
// [obj] whose type is exactly [type] (not bool, int, str or NoneType); TypeError "%q must
// be of type %q, not %q".
xo_obj_t xo_arg_validate_type(xo_obj_t obj, const xo_obj_type_t *type, qstr name);
// None, or as xo_arg_validate_type; TypeError "%q must be of type %q or %q, not %q".
xo_obj_t xo_arg_validate_type_or_none(xo_obj_t obj, const xo_obj_type_t *type, qstr name);
// The integer of [obj]; TypeError "%q must be of type %q, not %q" (name, int, type).
xo_int_t xo_arg_validate_type_int(xo_obj_t obj, qstr name);
// ValueError "Invalid %q".
[[noreturn]] void xo_arg_error_invalid(qstr name);
// NotImplementedError "keyword argument(s) not implemented - use normal args instead".
[[noreturn]] void xo_arg_error_unimpl_kw();
