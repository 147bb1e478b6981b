// Argument checks of native functions: count checks, the descriptor-table parser, the
// validators and the shared argument-binding messages.
#include "py/argcheck.h"

#include "py/map.h"
#include "py/runtime.h"
#include "supervisor/shared/translate/translate.h"

// ---- Counts ---------------------------------------------------------------------------------

void xo_arg_error_takes_positional(size_t n_expected, size_t n_given) {
    // The casts match %d, which takes an int from the variable arguments, where size_t may be
    // wider.
    xo_raise_TypeError_varg(XO_ERROR_TEXT("function takes %d positional arguments but %d were given"),
                            (int)n_expected, (int)n_given);
}

void xo_arg_error_missing_positional(size_t n_missing) {
    xo_raise_TypeError_varg(XO_ERROR_TEXT("function missing %d required positional arguments"), (int)n_missing);
}

// The index is printed as passed, so a caller holding a zero-based position adds one first.
void xo_arg_error_missing_positional_index(size_t index) {
    xo_raise_TypeError_varg(XO_ERROR_TEXT("function missing required positional argument #%d"), (int)index);
}

void xo_arg_error_missing_kw_only() {
    xo_raise_TypeError(XO_ERROR_TEXT("function missing keyword-only argument"));
}

void xo_arg_error_multiple_values(qstr name) {
    xo_raise_TypeError_varg(XO_ERROR_TEXT("function got multiple values for argument '%q'"), name);
}

void xo_arg_error_unexpected_kw(qstr name) {
    xo_raise_TypeError_varg(XO_ERROR_TEXT("unexpected keyword argument '%q'"), name);
}

void xo_arg_check_num_sig(size_t n_args, size_t n_kw, uint32_t sig) {
    // The minimum fills the top bits and needs no mask. For example, a signature made from (1, 3,
    // false) is (1 << 17) | (3 << 1) = 131078, which gives n_min 1 and n_max 3.
    size_t n_min = sig >> 17;
    size_t n_max = (sig >> 1) & 0xffff;
    if (n_kw != 0 && (sig & 1) == 0) {
        xo_raise_TypeError(XO_ERROR_TEXT("function doesn't take keyword arguments"));
    }
    // A fixed count has one message for both too few and too many: with 2 expected and 1 given it
    // reads "takes 2 positional arguments but 1 were given".
    if (n_min == n_max) {
        if (n_args != n_min) {
            xo_arg_error_takes_positional(n_min, n_args);
        }
        return;
    }
    if (n_args < n_min) {
        // The guard keeps this unsigned subtraction from wrapping.
        xo_arg_error_missing_positional(n_min - n_args);
    }
    if (n_args > n_max) {
        xo_raise_TypeError_varg(XO_ERROR_TEXT("function expected at most %d arguments, got %d"),
                                (int)n_max, (int)n_args);
    }
}

// ---- Descriptor tables ----------------------------------------------------------------------

static void convert_arg(const xo_arg_t *desc, xo_obj_t given, xo_arg_val_t *out) {
    // The mask drops the required and keyword-only bits, so XO_ARG_REQUIRED | XO_ARG_INT (0x102)
    // still selects the integer case. A kind without a case of its own stores the object as it
    // came.
    switch (desc->flags & XO_ARG_KIND_MASK) {
        case XO_ARG_BOOL:
            // Only the union member of the descriptor's kind is written, so the native function
            // has to read that same member.
            out->u_bool = xo_obj_is_true(given);
            break;
        case XO_ARG_INT:
            out->u_int = xo_obj_get_int(given);
            break;
        default:
            out->u_obj = given;
            break;
    }
}

// Raised when [kws] holds keywords no descriptor from [n_pos] on took: names the first key
// (in slot order) that matches none of them.
[[noreturn]] static void reject_keywords(size_t n_pos, xo_map_t *kws, size_t n_allowed, const xo_arg_t *allowed) {
    // The walk covers alloc and not used, because filled slots may lie between empty ones.
    for (size_t pos = 0; pos < kws->alloc; pos++) {
        if (!xo_map_slot_is_filled(kws, pos)) {
            continue;
        }
        xo_obj_t key = kws->table[pos].key;
        bool known = false;
        // Descriptors before n_pos were filled by position, so naming one again counts as
        // unexpected: with descriptors a and b, one positional value and a=2, only b is compared
        // and 'a' is reported.
        for (size_t i = n_pos; i < n_allowed && !known; i++) {
            known = xo_obj_new_qstr(allowed[i].qst) == key;
        }
        if (!known) {
            xo_arg_error_unexpected_kw(xo_obj_qstr_value(key));
        }
    }
    // Reached when each key matches a remaining descriptor and yet fewer were taken than the map
    // counts, as when one name appears twice: used is 2 but kws_found is 1.
    xo_raise_TypeError(XO_ERROR_TEXT("extra keyword arguments given"));
}

// Walks the descriptors in order, taking values by position first and by name afterwards, and
// counts what it took so that leftovers show up at the end. [out_vals] needs room for n_allowed
// entries, and an error may leave it partly filled.
void xo_arg_parse_all(size_t n_pos, const xo_obj_t *pos, xo_map_t *kws, size_t n_allowed,
                      const xo_arg_t *allowed, xo_arg_val_t *out_vals) {
    size_t pos_found = 0, kws_found = 0;
    for (size_t i = 0; i < n_allowed; i++) {
        xo_obj_t given;
        if (i < n_pos) {
            // Positional values may not run into a keyword-only descriptor: with one plain
            // descriptor followed by a keyword-only one, two positional values fail at i = 1.
            if (allowed[i].flags & XO_ARG_KW_ONLY) {
                xo_raise_TypeError(XO_ERROR_TEXT("extra positional arguments given"));
            }
            pos_found++;
            given = pos[i];
        } else {
            xo_map_elem_t *kw =
                kws == nullptr ? nullptr : xo_map_lookup(kws, xo_obj_new_qstr(allowed[i].qst), XO_MAP_LOOKUP);
            if (kw == nullptr) {
                // Tested before the default is used, so the defval of a required descriptor is not
                // read.
                if (allowed[i].flags & XO_ARG_REQUIRED) {
                    xo_raise_TypeError_varg(XO_ERROR_TEXT("'%q' argument required"), (qstr)allowed[i].qst);
                }
                // Since convert_arg is skipped, the table must hold the default in the union
                // member that fits the descriptor's kind.
                out_vals[i] = allowed[i].defval;
                continue;
            }
            kws_found++;
            given = kw->value;
        }
        // Conversion runs inside the loop, so a bad early value raises its own error before
        // surplus arguments are noticed.
        convert_arg(&allowed[i], given, &out_vals[i]);
    }
    // True only when there are more values than descriptors: 3 values for 2 descriptors leave
    // pos_found at 2.
    if (pos_found < n_pos) {
        xo_raise_TypeError(XO_ERROR_TEXT("extra positional arguments given"));
    }
    // Each descriptor takes at most one keyword, so comparing counts is enough to detect
    // leftovers; the search for the offending name runs only on failure.
    if (kws != nullptr && kws_found < kws->used) {
        reject_keywords(n_pos, kws, n_allowed, allowed);
    }
}

void xo_arg_parse_all_kw_array(size_t n_pos, size_t n_kw, const xo_obj_t *args, size_t n_allowed,
                               const xo_arg_t *allowed, xo_arg_val_t *out_vals) {
    xo_map_t kw_args;
    // With n_pos 1 and n_kw 2, args[0] is the positional value, args[1] and args[2] the first
    // pair, args[3] and args[4] the second.
    xo_map_init_fixed_table(&kw_args, n_kw, args + n_pos);
    xo_arg_parse_all(n_pos, args, &kw_args, n_allowed, allowed, out_vals);
}

// ---- Validators -----------------------------------------------------------------------------

xo_int_t xo_arg_validate_int_min(xo_int_t i, xo_int_t min, qstr name) {
    if (i < min) {
        xo_raise_ValueError_varg(XO_ERROR_TEXT("%q must be >= %d"), name, (int)min);
    }
    return i;
}

xo_int_t xo_arg_validate_int_range(xo_int_t i, xo_int_t min, xo_int_t max, qstr name) {
    // Both ends are allowed: 0-255 accepts 0 and 255 and refuses 256.
    if (i < min || i > max) {
        xo_raise_ValueError_varg(XO_ERROR_TEXT("%q must be %d-%d"), name, (int)min, (int)max);
    }
    return i;
}

// Does not return, so the validators below never hand back the local that a failed conversion left
// unset.
[[noreturn]] static void wrong_type(qstr name, qstr expected, xo_obj_t obj) {
    xo_raise_TypeError_varg(XO_ERROR_TEXT("%q must be of type %q, not %q"), name, expected,
                            (qstr)xo_obj_get_type(obj)->name);
}

xo_float_t xo_arg_validate_type_float(xo_obj_t obj, qstr name) {
    xo_float_t f;
    if (!xo_obj_get_float_maybe(obj, &f)) {
        wrong_type(name, XO_QSTR_float, obj);
    }
    return f;
}

xo_float_t xo_arg_validate_obj_float_non_negative(xo_obj_t obj, xo_float_t default_, qstr name) {
    // Only a null [obj] selects the default, which then passes through the same sign check as a
    // given value.
    xo_float_t f = obj == XO_OBJ_NULL ? default_ : xo_arg_validate_type_float(obj, name);
    if (f < 0.0f) {
        xo_raise_ValueError_varg(XO_ERROR_TEXT("%q must be >= %d"), name, 0);
    }
    return f;
}

size_t xo_arg_validate_length_min(size_t length, size_t min, qstr name) {
    if (length < min) {
        xo_raise_ValueError_varg(XO_ERROR_TEXT("%q length must be >= %d"), name, (int)min);
    }
    return length;
}

size_t xo_arg_validate_length(size_t length, size_t required, qstr name) {
    if (length != required) {
        xo_raise_ValueError_varg(XO_ERROR_TEXT("%q length must be %d"), name, (int)required);
    }
    return length;
}

xo_int_t xo_arg_validate_index_range(xo_int_t index, xo_int_t min, xo_int_t max, qstr name) {
    // Both bounds are inclusive, so for a sequence of n items the caller passes n - 1 as the
    // maximum.
    if (index < min || index > max) {
        xo_raise_IndexError_varg(XO_ERROR_TEXT("%q out of range"), name);
    }
    return index;
}

xo_obj_t xo_arg_validate_type(xo_obj_t obj, const xo_obj_type_t *type, qstr name) {
    // Types are compared by pointer, so an instance of a subclass is refused.
    if (xo_obj_get_type(obj) != type) {
        wrong_type(name, (qstr)type->name, obj);
    }
    return obj;
}

xo_obj_t xo_arg_validate_type_or_none(xo_obj_t obj, const xo_obj_type_t *type, qstr name) {
    // None is accepted before the type is looked at; the separate message lists it as the second
    // choice.
    if (obj != xo_const_none && xo_obj_get_type(obj) != type) {
        xo_raise_TypeError_varg(XO_ERROR_TEXT("%q must be of type %q or %q, not %q"), name, (qstr)type->name,
                                XO_QSTR_None, (qstr)xo_obj_get_type(obj)->name);
    }
    return obj;
}

xo_int_t xo_arg_validate_type_int(xo_obj_t obj, qstr name) {
    xo_int_t i;
    if (!xo_obj_get_int_maybe(obj, &i)) {
        wrong_type(name, XO_QSTR_int, obj);
    }
    return i;
}

void xo_arg_error_invalid(qstr name) {
    xo_raise_ValueError_varg(XO_ERROR_TEXT("Invalid %q"), name);
}

void xo_arg_error_unimpl_kw() {
    xo_raise_NotImplementedError(XO_ERROR_TEXT("keyword argument(s) not implemented - use normal args instead"));
}
