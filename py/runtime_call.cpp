// Calls: calling any callable, method calls with an optional self, spreading * and **
// arguments onto the Python stack, and the two ready-made jump callbacks.
#include <cstring>

#include "py/map.h"
#include "py/misc.h"
#include "py/objdict.h"
#include "py/objstr.h"
#include "py/pystack.h"
#include "py/qstr.h"
#include "py/runtime.h"
#include "supervisor/shared/translate/translate.h"

// Looks up the call slot of the function's type and jumps through it; the other call helpers here
// end up in this function. The argument array is passed on as it stands, so the caller must keep
// it valid until the call returns.
xo_obj_t xo_call_function_n_kw(xo_obj_t fun, size_t n_args, size_t n_kw, const xo_obj_t *args) {
    const xo_obj_type_t *type = xo_obj_get_type(fun);
    if (!xo_type_has_slot(type, call)) {
        xo_raise_TypeError_varg(XO_ERROR_TEXT("'%q' object isn't callable"), (qstr)type->name);
    }
    return xo_type_get_slot(type, call)(fun, n_args, n_kw, args);
}

xo_obj_t xo_call_function_0(xo_obj_t fun) {
    return xo_call_function_n_kw(fun, 0, 0, nullptr);
}

xo_obj_t xo_call_function_1(xo_obj_t fun, xo_obj_t arg) {
    // The parameter itself serves as a one-element argument array, which lasts just as long as
    // this call.
    return xo_call_function_n_kw(fun, 1, 0, &arg);
}

xo_obj_t xo_call_function_2(xo_obj_t fun, xo_obj_t arg1, xo_obj_t arg2) {
    xo_obj_t args[2] = {arg1, arg2};
    return xo_call_function_n_kw(fun, 2, 0, args);
}

// Passes on a tail of the caller's array instead of copying it. With {f, self, a} and n_args 1,
// the callee gets {self, a} and a count of 2; with a null self it gets {a} and a count of 1.
xo_obj_t xo_call_method_n_kw(size_t n_args, size_t n_kw, const xo_obj_t *args) {
    if (args[1] == XO_OBJ_NULL) {
        return xo_call_function_n_kw(args[0], n_args, n_kw, args + 2);
    }
    return xo_call_function_n_kw(args[0], n_args + 1, n_kw, args + 1);
}

// ---- Spreading * and ** -----------------------------------------------------------------------

// Makes room for [need] slots in [out]'s block, the newest block on the Python stack. It is
// given back and taken again at the same address, so its contents stay. Every copy into the
// block checks the room first: a starred iterable or a mapping's methods run program code,
// which may grow a list or dict whose length went into the first size estimate.
static void ensure_room(xo_call_args_t *out, size_t need) {
    if (need <= out->n_alloc) {
        return;
    }
    // Doubling keeps item-by-item appends from resizing each time, and a larger need wins: from 7
    // slots, a need of 8 gives 14, but a need of 20 gives 20.
    size_t n_alloc = out->n_alloc * 2;
    if (n_alloc < need) {
        n_alloc = need;
    }
    xo_pystack_free(out->args);
    out->args = (xo_obj_t *)xo_pystack_alloc(xo_size_mul(n_alloc, sizeof(xo_obj_t)));
    out->n_alloc = n_alloc;
}

static void append_arg(xo_call_args_t *out, size_t *len, xo_obj_t value) {
    ensure_room(out, xo_size_add(*len, 1));
    out->args[(*len)++] = value;
}

// The interned name of a ** key: an interned string as it is, a str object interned;
// anything else raises the implicit-conversion TypeError.
static xo_obj_t keyword_name(xo_obj_t key) {
    if (xo_obj_is_qstr(key)) {
        return key;
    }
    if (xo_obj_type_is(key, &xo_type_str)) {
        size_t len;
        const byte *data = xo_obj_str_get_data_no_check(key, &len);
        return XO_OBJ_NEW_QSTR(qstr_from_strn((const char *)data, len));
    }
    xo_raise_TypeError_varg(XO_ERROR_TEXT("can't convert '%q' object to %q implicitly"),
                            (qstr)xo_obj_get_type(key)->name, XO_QSTR_str);
}

static void append_pair(xo_call_args_t *out, size_t *len, xo_obj_t key, xo_obj_t value) {
    // Reserves both slots at once, so the name and its value stay adjacent as the call convention
    // requires.
    ensure_room(out, xo_size_add(*len, 2));
    out->args[(*len)++] = keyword_name(key);
    out->args[(*len)++] = value;
}

static void spread_positional(xo_call_args_t *out, size_t *len, xo_obj_t arg) {
    // Tuples and lists are copied in one block. The length is read here afresh rather than taken
    // from the earlier estimate, and no program code runs between reading it and the copy.
    if (xo_obj_type_is(arg, &xo_type_tuple) || xo_obj_type_is(arg, &xo_type_list)) {
        size_t n;
        xo_obj_t *items;
        xo_obj_get_array(arg, &n, &items);
        ensure_room(out, xo_size_add(*len, n));
        memcpy(out->args + *len, items, n * sizeof(xo_obj_t));
        *len += n;
        return;
    }
    xo_obj_iter_buf_t iter_buf;
    xo_obj_t iter = xo_getiter(arg, &iter_buf);
    xo_obj_t item;
    while ((item = xo_iternext(iter)) != XO_OBJ_STOP_ITERATION) {
        append_arg(out, len, item);
    }
}

static void spread_keywords(xo_call_args_t *out, size_t *len, xo_obj_t mapping) {
    if (xo_obj_is_dict_or_ordereddict(mapping)) {
        xo_map_t *map = xo_obj_dict_get_map(mapping);
        for (size_t i = 0; i < map->alloc; i++) {
            // The table is walked by allocated slots, not by entry count, so unfilled slots must
            // be skipped.
            if (xo_map_slot_is_filled(map, i)) {
                append_pair(out, len, map->table[i].key, map->table[i].value);
            }
        }
        return;
    }
    // Holds the function, its self or null, and one argument slot. The second method load reuses
    // the first two, which is fine because keys() has already returned by then.
    xo_obj_t dest[3];
    xo_load_method(mapping, XO_QSTR_keys, dest);
    xo_obj_t keys = xo_call_method_n_kw(0, 0, dest);
    xo_load_method(mapping, XO_QSTR___getitem__, dest);
    xo_obj_iter_buf_t iter_buf;
    xo_obj_t iter = xo_getiter(keys, &iter_buf);
    xo_obj_t key;
    while ((key = xo_iternext(iter)) != XO_OBJ_STOP_ITERATION) {
        // Checking the name first makes a non-string key raise before __getitem__ runs. The lookup
        // still receives the original key, not the interned name.
        xo_obj_t name = keyword_name(key);
        dest[2] = key;
        xo_obj_t value = xo_call_method_n_kw(1, 0, dest);
        append_pair(out, len, name, value);
    }
}

// Works in two passes: the first estimates the size, the second copies and grows the block where
// the estimate was short. Repeated keyword names are not merged here; both pairs reach the callee.
void xo_call_prepare_args_n_kw_var(bool have_self, size_t n_args_n_kw, const xo_obj_t *args, xo_call_args_t *out) {
    size_t n_args = n_args_n_kw & 0xff;
    size_t n_kw = (n_args_n_kw >> 8) & 0xff;
    out->fun = args[0];
    xo_obj_t self = have_self ? args[1] : XO_OBJ_NULL;
    const xo_obj_t *pos = args + 1 + (have_self ? 1 : 0);
    const xo_obj_t *kw = pos + n_args;
    // The star mask sits just after the last keyword pair. For n_args_n_kw 0x0102 with a self,
    // there are 2 positionals and 1 pair, so the pairs start at args[4] and the mask is args[6].
    xo_uint_t star_bits = (xo_uint_t)xo_obj_small_int_value(kw[2 * n_kw]);

    size_t pos_hint = 0;
    for (size_t i = 0; i < n_args; i++) {
        if (star_bits & (1u << i)) {
            xo_obj_t n = xo_obj_len_maybe(pos[i]);
            if (n != XO_OBJ_NULL && xo_obj_small_int_value(n) > 0) {
                // One is subtracted because n_args already counts the starred argument itself. An
                // iterable of unknown length adds nothing and relies on later growth.
                pos_hint += xo_obj_small_int_value(n) - 1;
            }
        }
    }
    size_t kw_hint = 0;
    for (size_t i = 0; i < n_kw; i++) {
        xo_obj_t value = kw[2 * i + 1];
        if (kw[2 * i] == XO_OBJ_NULL && xo_obj_is_dict_or_ordereddict(value) && xo_obj_dict_len(value) > 0) {
            kw_hint += xo_obj_dict_len(value) - 1;
        }
    }

    // The leading 1 is for self, which is why self is stored below without a room check. For f(a,
    // *[1, 2, 3], k=v) this gives 1 + 2 + 2 + 2 = 7 slots.
    out->n_alloc = 1 + n_args + pos_hint + 2 * (n_kw + kw_hint);
    out->args = (xo_obj_t *)xo_pystack_alloc(xo_size_mul(out->n_alloc, sizeof(xo_obj_t)));
    size_t len = 0;
    if (self != XO_OBJ_NULL) {
        out->args[len++] = self;
    }
    for (size_t i = 0; i < n_args; i++) {
        if (star_bits & (1u << i)) {
            spread_positional(out, &len, pos[i]);
        } else {
            append_arg(out, &len, pos[i]);
        }
    }
    // Everything written so far, self included, counts as positional; what follows is name and
    // value pairs, hence the halving at the end.
    size_t n_pos = len;
    for (size_t i = 0; i < n_kw; i++) {
        if (kw[2 * i] == XO_OBJ_NULL) {
            spread_keywords(out, &len, kw[2 * i + 1]);
        } else {
            append_pair(out, &len, kw[2 * i], kw[2 * i + 1]);
        }
    }
    out->n_args = n_pos;
    out->n_kw = (len - n_pos) / 2;
}

// Gives the spread arguments back when an exception leaves the call.
typedef struct _pystack_release_t {
    // Must stay the first member, since the callback casts the node's address back to the whole
    // record.
    nlr_jump_callback_node_t node;
    void *mark;
} pystack_release_t;

static void pystack_release(void *ctx) {
    xo_pystack_free(((pystack_release_t *)ctx)->mark);
}

xo_obj_t xo_call_method_n_kw_var(bool have_self, size_t n_args_n_kw, const xo_obj_t *args) {
    pystack_release_t release;
    // The mark is taken and the callback registered before any spreading, because preparation can
    // itself raise after it has allocated the block.
    release.mark = XO_STATE_THREAD(pystack_cur);
    nlr_push_jump_callback(&release.node, pystack_release);
    xo_call_args_t call;
    xo_call_prepare_args_n_kw_var(have_self, n_args_n_kw, args, &call);
    xo_obj_t result = xo_call_function_n_kw(call.fun, call.n_args, call.n_kw, call.args);
    // Passing true runs the callback on the normal path as well, so the arguments are released
    // only after the callee has finished with them.
    nlr_pop_jump_callback(true);
    return result;
}

// ---- Jump callbacks ---------------------------------------------------------------------------

void xo_globals_locals_set_from_nlr_jump_callback(void *ctx) {
    xo_globals_locals_jump_callback_t *cb = (xo_globals_locals_jump_callback_t *)ctx;
    xo_globals_set(cb->globals);
    xo_locals_set(cb->locals);
}

void xo_call_function_1_from_nlr_jump_callback(void *ctx) {
    xo_call_function_1_jump_callback_t *cb = (xo_call_function_1_jump_callback_t *)ctx;
    // The result is dropped, as a jump callback has nobody to return it to.
    xo_call_function_1(cb->func, cb->arg);
}
