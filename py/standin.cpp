// Weak stand-ins for runtime operations, calls, argument checks and native function types
// (see py/standin.h); the runtime proper replaces every definition here.
#include "py/standin.h"

#include "py/map.h"
#include "py/objexcept.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/runtime.h"
#include "py/state.h"
#include "supervisor/shared/translate/translate.h"

#define WEAK __attribute__((weak))

// The order of the steps matters: truth negation and small ints are settled first, then string
// hashes, then the type's own slot, and last the defaults for objects whose type gave no answer.
WEAK xo_obj_t xo_unary_op(xo_unary_op_t op, xo_obj_t arg) {
    if (op == XO_UNARY_OP_NOT) {
        return xo_obj_new_bool(!xo_obj_is_true(arg));
    }
    if (xo_obj_is_small_int(arg)) {
        xo_int_t v = xo_obj_small_int_value(arg);
        switch (op) {
            case XO_UNARY_OP_BOOL:
                return xo_obj_new_bool(v != 0);
            case XO_UNARY_OP_NEGATIVE:
                // Negating the most negative small int leaves the small range, so the result goes
                // through xo_obj_new_int.
                return xo_obj_new_int(-v);
            default:
                return arg;
        }
    }
    if (op == XO_UNARY_OP_HASH && xo_obj_is_qstr(arg)) {
        return xo_obj_new_small_int(qstr_hash(xo_obj_qstr_value(arg)));
    }
    const xo_obj_type_t *type = xo_obj_get_type(arg);
    if (op == XO_UNARY_OP_HASH && xo_obj_is_str_or_bytes_type(type)) {
        return xo_obj_new_small_int((xo_int_t)xo_obj_str_get_hash(arg));
    }
    // A slot declines an operator by returning XO_OBJ_NULL, which leads on to the defaults below.
    // Hashing by address is for types without the slot: a type that has one and declines to hash
    // ends in the TypeError.
    if (xo_type_has_slot(type, unary_op)) {
        xo_obj_t result = xo_type_get_slot(type, unary_op)(op, arg);
        if (result != XO_OBJ_NULL) {
            return result;
        }
    } else if (op == XO_UNARY_OP_HASH) {
        return xo_obj_new_small_int((xo_int_t)(uintptr_t)arg);
    }
    // As in Python, an object that does not define its truth value counts as true.
    if (op == XO_UNARY_OP_BOOL) {
        return xo_const_true;
    }
    // These conversions are queries: XO_OBJ_NULL tells the caller that the object cannot be
    // converted, where other operators raise. The test relies on the enum keeping them in one run.
    if (op >= XO_UNARY_OP_INT_MAYBE && op <= XO_UNARY_OP_COMPLEX_MAYBE) {
        return XO_OBJ_NULL;
    }
    xo_raise_TypeError_varg(XO_ERROR_TEXT("unsupported type for %q: '%s'"),
                            op == XO_UNARY_OP_HASH ? XO_QSTR___hash__ : XO_QSTR_,
                            xo_obj_get_type_str(arg));
}

// Computes an operator on two unpacked small ints. XO_OBJ_NULL means the operator is not handled
// here, and xo_binary_op then goes on to the type's slot.
static xo_obj_t small_int_binary_op(xo_binary_op_t op, xo_int_t a, xo_int_t b) {
    // In-place operators work like the plain ones, as ints are immutable. Adding 13 relies on the
    // enum listing both runs in the same order, 13 apart, so INPLACE_ADD becomes ADD.
    if (op >= XO_BINARY_OP_INPLACE_OR && op <= XO_BINARY_OP_INPLACE_POWER) {
        op = (xo_binary_op_t)(op + 13);
    }
    switch (op) {
        case XO_BINARY_OP_LESS: return xo_obj_new_bool(a < b);
        case XO_BINARY_OP_MORE: return xo_obj_new_bool(a > b);
        case XO_BINARY_OP_LESS_EQUAL: return xo_obj_new_bool(a <= b);
        case XO_BINARY_OP_MORE_EQUAL: return xo_obj_new_bool(a >= b);
        case XO_BINARY_OP_ADD: return xo_obj_new_int(a + b);
        case XO_BINARY_OP_SUBTRACT: return xo_obj_new_int(a - b);
        case XO_BINARY_OP_MULTIPLY: return xo_obj_new_int(a * b);
        case XO_BINARY_OP_OR: return xo_obj_new_int(a | b);
        case XO_BINARY_OP_AND: return xo_obj_new_int(a & b);
        case XO_BINARY_OP_XOR: return xo_obj_new_int(a ^ b);
        default: return XO_OBJ_NULL;
    }
}

// Linear search that stops at the first equal item. If the container is itself an iterator, the
// items up to and including the match are used up. The iterator buffer lives in this frame, so
// xo_getiter need not allocate one.
static bool contains_by_iteration(xo_obj_t container, xo_obj_t value) {
    xo_obj_iter_buf_t iter_buf;
    xo_obj_t iter = xo_getiter(container, &iter_buf);
    xo_obj_t item;
    while ((item = xo_iternext(iter)) != XO_OBJ_STOP_ITERATION) {
        if (xo_obj_equal(item, value)) {
            return true;
        }
    }
    return false;
}

WEAK xo_obj_t xo_binary_op(xo_binary_op_t op, xo_obj_t lhs, xo_obj_t rhs) {
    if (op == XO_BINARY_OP_EQUAL || op == XO_BINARY_OP_NOT_EQUAL) {
        // Any result other than xo_const_true becomes False, so callers get a real bool.
        return xo_obj_new_bool(xo_obj_equal_not_equal(op, lhs, rhs) == xo_const_true);
    }
    if (op == XO_BINARY_OP_IS) {
        return xo_obj_new_bool(lhs == rhs);
    }
    if (xo_obj_is_small_int(lhs) && xo_obj_is_small_int(rhs)) {
        xo_obj_t r = small_int_binary_op(op, xo_obj_small_int_value(lhs), xo_obj_small_int_value(rhs));
        if (r != XO_OBJ_NULL) {
            return r;
        }
    }
    // "x in c" is turned into "c contains x", which puts the container on the left, where the loop
    // below looks for the slot. Types therefore have to implement just CONTAINS.
    if (op == XO_BINARY_OP_IN) {
        op = XO_BINARY_OP_CONTAINS;
        xo_obj_t t = lhs;
        lhs = rhs;
        rhs = t;
    }
    xo_binary_op_t orig_op = op;
    // The loop rewrites op and swaps the operands. The containment fallback and the error message
    // need them as they were before it.
    xo_obj_t orig_lhs = lhs, orig_rhs = rhs;
    // Each round asks the type of the current left operand, then falls back to a weaker form. For
    // "a += b" that is INPLACE_ADD on a, ADD on a, then the reversed add on b with the operands
    // swapped. A reversed operator lies in neither range, which ends the loop; comparisons and
    // CONTAINS get a single round.
    for (;;) {
        const xo_obj_type_t *type = xo_obj_get_type(lhs);
        if (xo_type_has_slot(type, binary_op)) {
            xo_obj_t r = xo_type_get_slot(type, binary_op)(op, lhs, rhs);
            if (r != XO_OBJ_NULL) {
                return r;
            }
        }
        if (op >= XO_BINARY_OP_INPLACE_OR && op <= XO_BINARY_OP_INPLACE_POWER) {
            op = (xo_binary_op_t)(op + 13);
        } else if (op >= XO_BINARY_OP_OR && op <= XO_BINARY_OP_POWER) {
            // The reversed operators must follow in the same order, 15 places after the plain
            // ones. Changing the enum breaks this step and the 13 above.
            op = (xo_binary_op_t)(op + 15);
            xo_obj_t t = lhs;
            lhs = rhs;
            rhs = t;
        } else {
            break;
        }
    }
    // The container had no slot or its slot declined, so its items are searched. If it cannot be
    // iterated either, xo_getiter raises the TypeError.
    if (orig_op == XO_BINARY_OP_CONTAINS) {
        return xo_obj_new_bool(contains_by_iteration(orig_lhs, orig_rhs));
    }
    xo_raise_TypeError_varg(XO_ERROR_TEXT("unsupported types for %q: '%q', '%q'"), XO_QSTR_,
                            (qstr)xo_obj_get_type(orig_lhs)->name, (qstr)xo_obj_get_type(orig_rhs)->name);
}

// Returns an iterator over o or raises TypeError. The iterator may be built in iter_buf, so a
// buffer passed by the caller must live as long as the iterator is used; with null one is
// allocated on the heap.
WEAK xo_obj_t xo_getiter(xo_obj_t o, xo_obj_iter_buf_t *iter_buf) {
    const xo_obj_type_t *type = xo_obj_get_type(o);
    // A type with this flag is its own iterator, so a half-used iterator continues where it stands
    // instead of starting again.
    if (type->flags & XO_TYPE_FLAG_ITER_NEXT) {
        return o;
    }
    if (xo_type_has_slot(type, iter)) {
        if (iter_buf == nullptr) {
            iter_buf = xo_obj_malloc(xo_obj_iter_buf_t, nullptr);
        }
        // The iter slot leads either straight to the function or to a pair of getiter and
        // iternext. The flag must match how the type filled the slot, or the wrong pointer is
        // called.
        xo_getiter_fun_t getiter = (type->flags & XO_TYPE_FLAG_ITER_PAIR)
                                       ? xo_type_get_slot(type, iter).pair->getiter
                                       : xo_type_get_slot(type, iter).getiter;
        xo_obj_t it = getiter(o, iter_buf);
        if (it != XO_OBJ_NULL) {
            return it;
        }
    }
    xo_raise_TypeError_varg(XO_ERROR_TEXT("'%q' object isn't iterable"), (qstr)type->name);
}

// Returns the next item. The end is reported by the value XO_OBJ_STOP_ITERATION, not by an
// exception, as the loop in contains_by_iteration expects.
WEAK xo_obj_t xo_iternext(xo_obj_t o) {
    const xo_obj_type_t *type = xo_obj_get_type(o);
    if ((type->flags & XO_TYPE_FLAG_ITER_NEXT) && xo_type_has_slot(type, iter)) {
        // Cleared before each step so that a value left by an earlier iterator is not taken for
        // the result of this one.
        XO_STATE_THREAD(stop_iteration_arg) = XO_OBJ_NULL;
        xo_iternext_fun_t next = (type->flags & XO_TYPE_FLAG_ITER_PAIR)
                                     ? xo_type_get_slot(type, iter).pair->iternext
                                     : xo_type_get_slot(type, iter).iternext;
        return next(o);
    }
    xo_raise_TypeError_varg(XO_ERROR_TEXT("'%q' object isn't an iterator"), (qstr)type->name);
}

// The array args holds n_args positional values followed by n_kw key and value pairs, n_args + 2 *
// n_kw entries in all. Checking the counts is left to the call slot.
WEAK xo_obj_t xo_call_function_n_kw(xo_obj_t fun, size_t n_args, size_t n_kw, const xo_obj_t *args) {
    const xo_obj_type_t *type = xo_obj_get_type(fun);
    if (!xo_type_has_slot(type, call)) {
        xo_raise_TypeError_varg(XO_ERROR_TEXT("'%q' object isn't callable"), (qstr)type->name);
    }
    return xo_type_get_slot(type, call)(fun, n_args, n_kw, args);
}

WEAK xo_obj_t xo_call_function_0(xo_obj_t fun) {
    return xo_call_function_n_kw(fun, 0, 0, nullptr);
}

WEAK xo_obj_t xo_call_function_1(xo_obj_t fun, xo_obj_t arg) {
    // The parameter itself serves as the one-element array; it stays valid until the call returns.
    return xo_call_function_n_kw(fun, 1, 0, &arg);
}

WEAK xo_obj_t xo_call_function_2(xo_obj_t fun, xo_obj_t arg1, xo_obj_t arg2) {
    xo_obj_t args[2] = {arg1, arg2};
    return xo_call_function_n_kw(fun, 2, 0, args);
}

// ---- Argument checks -----------------------------------------------------------------------

WEAK void xo_arg_check_num_sig(size_t n_args, size_t n_kw, uint32_t sig) {
    // Unpacks the word built by XO_OBJ_FUN_MAKE_SIG. For a minimum of 1, a maximum of 3 and no
    // keywords it is 0x20006, which gives n_min = 1 and n_max = 3.
    size_t n_min = sig >> 17;
    size_t n_max = (sig >> 1) & 0xffff;
    if (n_kw != 0 && (sig & 1) == 0) {
        xo_raise_TypeError(XO_ERROR_TEXT("function doesn't take keyword arguments"));
    }
    // A fixed count gets its own message. The two tests after it matter when the limits differ.
    if (n_min == n_max && n_args != n_min) {
        xo_raise_TypeError_varg(XO_ERROR_TEXT("function takes %d positional arguments but %d were given"),
                                (int)n_min, (int)n_args);
    }
    if (n_args < n_min) {
        xo_raise_TypeError_varg(XO_ERROR_TEXT("function missing %d required positional arguments"),
                                (int)(n_min - n_args));
    }
    if (n_args > n_max) {
        xo_raise_TypeError_varg(XO_ERROR_TEXT("function expected at most %d arguments, got %d"),
                                (int)n_max, (int)n_args);
    }
}

// Fills out_vals[i] for each allowed[i]: the first n_pos entries come from pos, later ones from
// kws by name or from their default. With one positional value and three entries, entry 0 is taken
// from pos and entries 1 and 2 are looked up. out_vals needs room for n_allowed values, and kws
// may be null.
WEAK void xo_arg_parse_all(size_t n_pos, const xo_obj_t *pos, xo_map_t *kws, size_t n_allowed,
                           const xo_arg_t *allowed, xo_arg_val_t *out_vals) {
    size_t pos_found = 0, kws_found = 0;
    for (size_t i = 0; i < n_allowed; i++) {
        xo_obj_t given;
        if (i < n_pos) {
            if (allowed[i].flags & XO_ARG_KW_ONLY) {
                xo_raise_TypeError(XO_ERROR_TEXT("extra positional arguments given"));
            }
            pos_found++;
            given = pos[i];
        } else {
            xo_map_elem_t *kw = kws == nullptr
                                    ? nullptr
                                    : xo_map_lookup(kws, xo_obj_new_qstr(allowed[i].qst), XO_MAP_LOOKUP);
            if (kw == nullptr) {
                if (allowed[i].flags & XO_ARG_REQUIRED) {
                    xo_raise_TypeError_varg(XO_ERROR_TEXT("'%q' argument required"), (qstr)allowed[i].qst);
                }
                // The default is copied whole without conversion, so it must already be stored in
                // the member that fits the entry's kind.
                out_vals[i] = allowed[i].defval;
                continue;
            }
            kws_found++;
            given = kw->value;
        }
        // The mask strips the REQUIRED and KW_ONLY bits, which would otherwise keep a kind from
        // matching its case.
        switch (allowed[i].flags & XO_ARG_KIND_MASK) {
            case XO_ARG_BOOL: out_vals[i].u_bool = xo_obj_is_true(given); break;
            case XO_ARG_INT: out_vals[i].u_int = xo_obj_get_int(given); break;
            default: out_vals[i].u_obj = given; break;
        }
    }
    // True when there are more positional values than entries: three values for two entries leave
    // pos_found at 2.
    if (pos_found < n_pos) {
        xo_raise_TypeError(XO_ERROR_TEXT("extra positional arguments given"));
    }
    // A keyword left over is either unknown or names an entry already filled by position. Passing
    // the first entry both ways gives kws_found = 0 against used = 1, and so raises.
    if (kws != nullptr && kws_found < kws->used) {
        xo_raise_TypeError(XO_ERROR_TEXT("extra keyword arguments given"));
    }
}

// Wraps the pairs that follow the positional values in a map, so args must hold n_pos + 2 * n_kw
// entries. With n_kw = 0 the map is empty.
WEAK void xo_arg_parse_all_kw_array(size_t n_pos, size_t n_kw, const xo_obj_t *args, size_t n_allowed,
                                    const xo_arg_t *allowed, xo_arg_val_t *out_vals) {
    xo_map_t kw_args;
    xo_map_init_fixed_table(&kw_args, n_kw, args + n_pos);
    xo_arg_parse_all(n_pos, args, &kw_args, n_allowed, allowed, out_vals);
}

// ---- Native function types -----------------------------------------------------------------

static xo_obj_t fun_builtin_0_call(xo_obj_t self_in, size_t n_args, size_t n_kw, const xo_obj_t *args) {
    (void)args;
    xo_arg_check_num_sig(n_args, n_kw, XO_OBJ_FUN_MAKE_SIG(0, 0, false));
    return ((const xo_obj_fun_builtin_fixed_t *)self_in)->fun._0();
}

// The count check raises before args[0] is read. Reading fun._1 is right just for records whose
// type is xo_type_fun_builtin_1; the other fixed counts follow the same pattern.
static xo_obj_t fun_builtin_1_call(xo_obj_t self_in, size_t n_args, size_t n_kw, const xo_obj_t *args) {
    xo_arg_check_num_sig(n_args, n_kw, XO_OBJ_FUN_MAKE_SIG(1, 1, false));
    return ((const xo_obj_fun_builtin_fixed_t *)self_in)->fun._1(args[0]);
}

static xo_obj_t fun_builtin_2_call(xo_obj_t self_in, size_t n_args, size_t n_kw, const xo_obj_t *args) {
    xo_arg_check_num_sig(n_args, n_kw, XO_OBJ_FUN_MAKE_SIG(2, 2, false));
    return ((const xo_obj_fun_builtin_fixed_t *)self_in)->fun._2(args[0], args[1]);
}

static xo_obj_t fun_builtin_3_call(xo_obj_t self_in, size_t n_args, size_t n_kw, const xo_obj_t *args) {
    xo_arg_check_num_sig(n_args, n_kw, XO_OBJ_FUN_MAKE_SIG(3, 3, false));
    return ((const xo_obj_fun_builtin_fixed_t *)self_in)->fun._3(args[0], args[1], args[2]);
}

static xo_obj_t fun_builtin_var_call(xo_obj_t self_in, size_t n_args, size_t n_kw, const xo_obj_t *args) {
    const xo_obj_fun_builtin_var_t *self = (const xo_obj_fun_builtin_var_t *)self_in;
    xo_arg_check_num_sig(n_args, n_kw, self->sig);
    // Bit 0 of the signature also tells which union member was stored. Functions without it never
    // see a map, as the check above has already refused keywords.
    if (self->sig & 1) {
        xo_map_t kw_args;
        xo_map_init_fixed_table(&kw_args, n_kw, args + n_args);
        return self->fun.kw(n_args, args, &kw_args);
    }
    return self->fun.var(n_args, args);
}

// Weak declarations first: the attribute carries over to the definitions the macros make.
extern const xo_obj_type_t xo_type_fun_builtin_0 WEAK;
extern const xo_obj_type_t xo_type_fun_builtin_1 WEAK;
extern const xo_obj_type_t xo_type_fun_builtin_2 WEAK;
extern const xo_obj_type_t xo_type_fun_builtin_3 WEAK;
extern const xo_obj_type_t xo_type_fun_builtin_var WEAK;
extern const xo_obj_type_t xo_type_classmethod WEAK;
extern const xo_obj_fun_builtin_fixed_t xo_op_getitem_obj WEAK;
extern const xo_obj_fun_builtin_fixed_t xo_op_setitem_obj WEAK;
extern const xo_obj_fun_builtin_fixed_t xo_op_delitem_obj WEAK;
extern const xo_obj_fun_builtin_fixed_t xo_op_contains_obj WEAK;

#define FUN_FLAGS (XO_TYPE_FLAG_METHOD_BINDS | XO_TYPE_FLAG_NATIVE_FUN)
XO_DEFINE_CONST_OBJ_TYPE(xo_type_fun_builtin_0, XO_QSTR_function, FUN_FLAGS, call, fun_builtin_0_call);
XO_DEFINE_CONST_OBJ_TYPE(xo_type_fun_builtin_1, XO_QSTR_function, FUN_FLAGS, call, fun_builtin_1_call);
XO_DEFINE_CONST_OBJ_TYPE(xo_type_fun_builtin_2, XO_QSTR_function, FUN_FLAGS, call, fun_builtin_2_call);
XO_DEFINE_CONST_OBJ_TYPE(xo_type_fun_builtin_3, XO_QSTR_function, FUN_FLAGS, call, fun_builtin_3_call);
XO_DEFINE_CONST_OBJ_TYPE(xo_type_fun_builtin_var, XO_QSTR_function, FUN_FLAGS, call, fun_builtin_var_call);

// This type is given no slots, so calling such an object through xo_call_function_n_kw raises
// TypeError; the wrapped function must be taken out first.
XO_DEFINE_CONST_OBJ_TYPE(xo_type_classmethod, XO_QSTR_classmethod, 0);

// ---- Operator methods ------------------------------------------------------------------------

static xo_obj_t op_getitem(xo_obj_t self, xo_obj_t key) {
    // The third argument of xo_obj_subscr selects the action: XO_OBJ_SENTINEL loads, XO_OBJ_NULL
    // deletes, and any other value is stored.
    return xo_obj_subscr(self, key, XO_OBJ_SENTINEL);
}
static xo_obj_t op_setitem(xo_obj_t self, xo_obj_t key, xo_obj_t value) {
    return xo_obj_subscr(self, key, value);
}
static xo_obj_t op_delitem(xo_obj_t self, xo_obj_t key) {
    return xo_obj_subscr(self, key, XO_OBJ_NULL);
}
// Uses CONTAINS and not IN because the container is already on the left, as the object the method
// is called on.
static xo_obj_t op_contains(xo_obj_t lhs, xo_obj_t rhs) {
    return xo_binary_op(XO_BINARY_OP_CONTAINS, lhs, rhs);
}
XO_DEFINE_CONST_FUN_OBJ_2(xo_op_getitem_obj, op_getitem);
// The count includes the object itself, so setting an item takes three arguments: object, key and
// value.
XO_DEFINE_CONST_FUN_OBJ_3(xo_op_setitem_obj, op_setitem);
XO_DEFINE_CONST_FUN_OBJ_2(xo_op_delitem_obj, op_delitem);
XO_DEFINE_CONST_FUN_OBJ_2(xo_op_contains_obj, op_contains);
