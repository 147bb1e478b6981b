// Argument binding: fills a new frame's locals from the call's positional and keyword
// arguments, the function's defaults, and creates its closure cells.
#include <cstring>

#include "py/map.h"
#include "py/objcell.h"
#include "py/objdict.h"
#include "py/objtuple.h"
#include "py/runtime.h"
#include "py/scope.h"
#include "py/vm.h"
#include "supervisor/shared/translate/translate.h"

// Binds a call's arguments to a bytecode function's locals so that the frame is ready to run.
// xo_setup_code_state_closed decodes the prelude, clears the frame, places the positional values,
// hands over to bind_keywords when there are keywords or keyword-only defaults, and wraps captured
// locals in cells last. Both work on the same frame, where local i lives i slots below the last
// state slot: positional parameters first, then keyword-only ones, the *args tuple and the
// **kwargs dict. The caller must set fun_bc and n_state beforehand.
[[noreturn]] static void raise_count(size_t expected, size_t given) {
    xo_raise_TypeError_varg(XO_ERROR_TEXT("function takes %d positional arguments but %d were given"),
                            (int)expected, (int)given);
}

// The value of [name] in the keyword-defaults dict [kw_defs], or null.
static xo_obj_t kw_default(xo_obj_t kw_defs, xo_obj_t name) {
    xo_map_elem_t *e = xo_map_lookup(xo_obj_dict_get_map(kw_defs), name, XO_MAP_LOOKUP);
    return e != nullptr ? e->value : XO_OBJ_NULL;
}

// Binds the keyword pairs at [kws] (with defaults and the **kwargs dict [dict]).
static void bind_keywords(xo_code_state_t *cs, const xo_bc_prelude_t *pre, size_t n_closed, size_t n_kw,
                          const xo_obj_t *kws, xo_obj_t dict) {
    xo_obj_fun_bc_t *fun = cs->fun_bc;
    xo_obj_t *fastn = &cs->state[cs->n_state - 1];
    const uint16_t *qstrs = fun->context->constants.qstr_table;
    size_t P = pre->sig.n_pos_args, K = pre->sig.n_kwonly_args, D = pre->sig.n_def_pos_args;
    for (size_t i = 0; i < n_kw; ++i) {
        xo_obj_t name = kws[2 * i], value = kws[2 * i + 1];
        const byte *an = pre->arg_names;
        size_t j = 0;
        for (; j < P + K; ++j) {
            if (XO_OBJ_NEW_QSTR(qstrs[xo_decode_uint(&an)]) == name) {
                break;
            }
        }
        if (j < P + K) {
            // A filled slot means the parameter was already given, by position or by an earlier
            // pair, so the positional values must be in place before this runs.
            if (fastn[-(ptrdiff_t)j] != XO_OBJ_NULL) {
                goto multiple;
            }
            fastn[-(ptrdiff_t)j] = value;
            continue;
        }
        if (dict == XO_OBJ_NULL) {
            xo_raise_TypeError_varg(XO_ERROR_TEXT("unexpected keyword argument '%q'"), xo_obj_qstr_value(name));
        }
        if (xo_map_lookup(xo_obj_dict_get_map(dict), name, XO_MAP_LOOKUP) != nullptr) {
            goto multiple;
        }
        xo_obj_dict_store(dict, name, value);
        continue;
    multiple:
        xo_raise_TypeError_varg(XO_ERROR_TEXT("function got multiple values for argument '%q'"),
                                xo_obj_qstr_value(name));
    }
    // Positional parameters still empty take their defaults; the rest are missing.
    size_t missing = SIZE_MAX;
    for (size_t i = 0; i < P; ++i) {
        if (fastn[-(ptrdiff_t)i] == XO_OBJ_NULL) {
            // With P = 3 and D = 1, an empty local 2 takes extra_args[0], while an empty local 0
            // or 1 counts as missing; the highest such local is reported.
            if (i >= P - D) {
                fastn[-(ptrdiff_t)i] = fun->extra_args[i - (P - D)];
            } else {
                missing = i;
            }
        }
    }
    if (missing != SIZE_MAX) {
        xo_raise_TypeError_varg(XO_ERROR_TEXT("function missing required positional argument #%d"),
                                (int)(missing - n_closed));
    }
    // The keyword defaults dict is stored right after the D positional defaults.
    xo_obj_t kw_defs = (pre->sig.scope_flags & XO_SCOPE_FLAG_DEFKWARGS) ? fun->extra_args[D] : XO_OBJ_NULL;
    const byte *an = pre->arg_names;
    for (size_t i = 0; i < P; ++i) {
        // Names are variable-length numbers, so the first P have to be stepped over one by one.
        an = xo_decode_uint_skip(an);
    }
    for (size_t i = P; i < P + K; ++i) {
        xo_obj_t name = XO_OBJ_NEW_QSTR(qstrs[xo_decode_uint(&an)]);
        if (fastn[-(ptrdiff_t)i] != XO_OBJ_NULL) {
            continue;
        }
        xo_obj_t def = kw_defs != XO_OBJ_NULL ? kw_default(kw_defs, name) : XO_OBJ_NULL;
        if (def == XO_OBJ_NULL) {
            xo_raise_TypeError_varg(XO_ERROR_TEXT("function missing required keyword argument '%q'"),
                                    xo_obj_qstr_value(name));
        }
        fastn[-(ptrdiff_t)i] = def;
    }
}

void xo_setup_code_state_closed(xo_code_state_t *cs, size_t n_closed, size_t n_args, size_t n_kw,
                                const xo_obj_t *args) {
    xo_obj_fun_bc_t *fun = cs->fun_bc;
    xo_bc_prelude_t pre;
    xo_bc_decode_prelude(fun->bytecode, &pre);
    cs->ip = fun->bytecode;
    cs->sp = &cs->state[0] - 1;
    cs->exc_sp_idx = 0;
    // Zeroed slots read as XO_OBJ_NULL, the mark of an unbound local that bind_keywords tests.
    std::memset(cs->state, 0, cs->n_state * sizeof(xo_obj_t));
    xo_obj_t *fastn = &cs->state[cs->n_state - 1];
    size_t P = pre.sig.n_pos_args, K = pre.sig.n_kwonly_args, D = pre.sig.n_def_pos_args;
    uint32_t flags = pre.sig.scope_flags;
    bool has_defkw = (flags & XO_SCOPE_FLAG_DEFKWARGS) != 0;
    size_t n_pos = n_args;
    if (n_args > P) {
        if (!(flags & XO_SCOPE_FLAG_VARARGS)) {
            // Closed-over cells count as positional in both P and n_args, so they are taken off
            // for the message.
            raise_count(P - n_closed, n_args - n_closed);
        }
        fastn[-(ptrdiff_t)(P + K)] = xo_obj_new_tuple(n_args - P, args + P);
        n_pos = P;
    } else {
        if (flags & XO_SCOPE_FLAG_VARARGS) {
            fastn[-(ptrdiff_t)(P + K)] = xo_obj_new_tuple(0, nullptr);
        }
        // Gaps are filled here only if no keyword pass follows; otherwise a default placed now
        // would make a keyword for that parameter look like a duplicate.
        if (n_kw == 0 && !has_defkw) {
            // With P = 3, D = 1 and nothing closed over, one value gives 1 + 1 < 3 and raises,
            // naming 2 as the expected count.
            if (n_args + D < P) {
                raise_count(P - D - n_closed, n_args - n_closed);
            }
            for (size_t i = n_args; i < P; ++i) {
                fastn[-(ptrdiff_t)i] = fun->extra_args[i - (P - D)];
            }
        }
    }
    for (size_t i = 0; i < n_pos; ++i) {
        fastn[-(ptrdiff_t)i] = args[i];
    }
    // The dict comes after the tuple when there is one: P = 2 and K = 1 give local 4 with *args, 3
    // without.
    size_t dict_local = P + K + ((flags & XO_SCOPE_FLAG_VARARGS) ? 1 : 0);
    if (n_kw > 0 || has_defkw) {
        xo_obj_t dict = XO_OBJ_NULL;
        if (flags & XO_SCOPE_FLAG_VARKEYWORDS) {
            dict = xo_obj_new_dict(n_kw);
            fastn[-(ptrdiff_t)dict_local] = dict;
        }
        bind_keywords(cs, &pre, n_closed, n_kw, args + n_args, dict);
    } else {
        if (K > 0) {
            xo_raise_TypeError(XO_ERROR_TEXT("function missing keyword-only argument"));
        }
        if (flags & XO_SCOPE_FLAG_VARKEYWORDS) {
            fastn[-(ptrdiff_t)dict_local] = xo_obj_new_dict(0);
        }
    }
    // Runs after binding so that each cell starts with the local's bound value; the cell list
    // holds single raw bytes, not variable-length numbers.
    for (uint32_t i = 0; i < pre.n_cell; ++i) {
        size_t local = pre.cells[i];
        fastn[-(ptrdiff_t)local] = xo_obj_new_cell(fastn[-(ptrdiff_t)local]);
    }
    cs->ip = pre.opcodes;
}

void xo_setup_code_state(xo_code_state_t *cs, size_t n_args, size_t n_kw, const xo_obj_t *args) {
    xo_setup_code_state_closed(cs, 0, n_args, n_kw, args);
}
