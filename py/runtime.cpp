// The runtime operations behind the interpreter: state set-up, names, unary and binary
// operators, attributes, iteration, unpacking, the raise object and asynchronous events.
#include "py/runtime.h"
#include "py/objgenerator.h"

#include <atomic>
#include <cstring>

#include "py/attrcache.h"
#include "py/globalcache.h"
#include "py/misc.h"
#include "py/nlr.h"
#include "py/objdict.h"
#include "py/objfloat.h"
#include "py/objfun_native.h"
#include "py/objint.h"
#include "py/objlist.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/objtype.h"
#include "py/qstr.h"
#include "py/sequence.h"
#include "py/stackctrl.h"
#include "py/state.h"
#include "py/stream.h"
#include "supervisor/shared/translate/translate.h"

// ---- Operator method names ------------------------------------------------------------------

// ORDER UNARY OPS
const uint8_t xo_unary_op_method_name[XO_UNARY_OP_NUM_METHOD_NAMES] = {
    XO_QSTR___pos__, XO_QSTR___neg__, XO_QSTR___invert__, 0, XO_QSTR___bool__, XO_QSTR___len__,
    XO_QSTR___hash__, XO_QSTR___abs__, XO_QSTR___int__, XO_QSTR___float__, XO_QSTR___complex__, 0,
};

// ORDER BINARY OPS
const uint8_t xo_binary_op_method_name[XO_BINARY_OP_NUM_METHOD_NAMES] = {
    XO_QSTR___lt__, XO_QSTR___gt__, XO_QSTR___eq__, XO_QSTR___le__, XO_QSTR___ge__, XO_QSTR___ne__,
    0, 0, 0,                                    // in, is, exception match
    0, 0, 0, 0, 0, XO_QSTR___iadd__, XO_QSTR___isub__, 0, 0, 0, 0, 0, 0,  // in-place
    XO_QSTR___or__, XO_QSTR___xor__, XO_QSTR___and__, XO_QSTR___lshift__, XO_QSTR___rshift__,
    XO_QSTR___add__, XO_QSTR___sub__, XO_QSTR___mul__, XO_QSTR___matmul__, XO_QSTR___floordiv__,
    XO_QSTR___truediv__, XO_QSTR___mod__, XO_QSTR___pow__, XO_QSTR___divmod__, XO_QSTR___contains__,
    XO_QSTR___ror__, XO_QSTR___rxor__, XO_QSTR___rand__, XO_QSTR___rlshift__, XO_QSTR___rrshift__,
    XO_QSTR___radd__, XO_QSTR___rsub__, XO_QSTR___rmul__, XO_QSTR___rmatmul__, XO_QSTR___rfloordiv__,
    XO_QSTR___rtruediv__, XO_QSTR___rmod__, XO_QSTR___rpow__,
};

// The tables above rely on this spacing. For addition, __iadd__ sits at index 14, __add__ at 14 +
// 13 = 27 and __radd__ at 27 + 15 = 42. generic_binary_op and small_int_binary_op move between the
// three groups by adding these constants, so inserting an operator into one group without the
// others would send fallbacks to the wrong method.
static_assert(XO_BINARY_OP_INPLACE_OR + 13 == XO_BINARY_OP_OR, "in-place = plain - 13");
static_assert(XO_BINARY_OP_OR + 15 == XO_BINARY_OP_REVERSE_OR, "reflected = plain + 15");
// Checking both ends of the plain group shows that its order and length match the reflected group.
// The two operators that follow power, divmod and contains, fill the gap between the groups and
// have no reflected form.
static_assert(XO_BINARY_OP_POWER + 15 == XO_BINARY_OP_REVERSE_POWER, "reflected = plain + 15");

// ---- Interpreter state ----------------------------------------------------------------------

void xo_init() {
    qstr_init();
    // An empty slot means that no event is waiting, which is what xo_pending_exception_is_set
    // tests.
    XO_STATE_THREAD(xo_pending_exception).store(XO_OBJ_NULL, std::memory_order_relaxed);
    // The interrupt and reload exceptions are built once, inside the VM state. Scheduling one
    // later takes just a traceback reset and a pointer store, so it works when the heap is full.
    xo_obj_exception_initialize0(&XO_STATE_VM(xo_kbd_exception), &xo_type_KeyboardInterrupt);
    xo_obj_exception_initialize0(&XO_STATE_VM(xo_reload_exception), &xo_type_ReloadException);
    XO_STATE_VM(xo_optimise_value) = 0;
    xo_obj_dict_init(&XO_STATE_VM(xo_loaded_modules_dict), 3);
    // The dictionary must be initialised before __name__ is stored into it, and both must precede
    // the first name lookup.
    xo_obj_dict_init(&XO_STATE_VM(dict_main), 1);
    xo_obj_dict_store(&XO_STATE_VM(dict_main), XO_OBJ_NEW_QSTR(XO_QSTR___name__), XO_OBJ_NEW_QSTR(XO_QSTR___main__));
    // At module level locals and globals are one dictionary. xo_load_name recognises this by
    // comparing the two pointers, so both must be set to the same object here.
    XO_STATE_THREAD(dict_locals) = &XO_STATE_VM(dict_main);
    XO_STATE_THREAD(dict_globals) = &XO_STATE_VM(dict_main);
    // Null means that no builtin has been overridden, and builtins_lookup_maybe then goes straight
    // to the built-in table.
    XO_STATE_VM(xo_module_builtins_override_dict) = nullptr;
    xo_obj_t empty = XO_OBJ_NEW_QSTR(XO_QSTR_);
    XO_STATE_VM(sys_mutable)[XO_SYS_MUTABLE_PATH] = xo_obj_new_list(1, &empty);
    xo_obj_list_init(&XO_STATE_VM(xo_sys_argv_obj), 0);
    // xo_load_method_maybe and xo_store_attr ask the attribute cache before doing any real lookup,
    // so it has to be in a defined state before the first attribute access.
    xo_attr_cache_init();
    xo_global_cache_init();
}

void xo_deinit() {}

// ---- Names ----------------------------------------------------------------------------------

// The builtins' own entry for [qst] (after the override dictionary), or null.
static xo_obj_t builtins_lookup_maybe(qstr qst) {
    // An override wins over the built-in entry of the same name, but a name missing from the
    // override dictionary still falls through to the built-in table.
    xo_obj_dict_t *override = XO_STATE_VM(xo_module_builtins_override_dict);
    if (override != nullptr) {
        xo_obj_t v = xo_obj_dict_lookup_qstr(override, qst);
        if (v != XO_OBJ_NULL) {
            return v;
        }
    }
    // The cast drops const because the lookup takes a mutable pointer; the table is just read
    // here.
    return xo_obj_dict_lookup_qstr((xo_obj_dict_t *)&xo_module_builtins_globals, qst);
}

// Names resolve in the order locals, globals, builtin overrides, builtins, and then NameError.
// When locals and globals are the same dictionary the first step is skipped, as xo_load_global
// would repeat the same search.
xo_obj_t xo_load_name(qstr qst) {
    if (XO_STATE_THREAD(dict_locals) != XO_STATE_THREAD(dict_globals)) {
        xo_obj_t v = xo_obj_dict_lookup_qstr(XO_STATE_THREAD(dict_locals), qst);
        if (v != XO_OBJ_NULL) {
            return v;
        }
    }
    return xo_load_global(qst);
}

xo_obj_t xo_load_global(qstr qst) {
    xo_obj_t v = xo_obj_dict_lookup_qstr(XO_STATE_THREAD(dict_globals), qst);
    return v != XO_OBJ_NULL ? v : xo_load_builtin(qst);
}

xo_obj_t xo_load_builtin(qstr qst) {
    xo_obj_t v = builtins_lookup_maybe(qst);
    if (v == XO_OBJ_NULL) {
        xo_raise_msg_varg(&xo_type_NameError, XO_ERROR_TEXT("name '%q' isn't defined"), qst);
    }
    return v;
}

// This goes directly to the builtins, so a global variable called __build_class__ has no effect on
// class statements, while an entry in the override dictionary does.
xo_obj_t xo_load_build_class() {
    xo_obj_t v = builtins_lookup_maybe(XO_QSTR___build_class__);
    if (v == XO_OBJ_NULL) {
        xo_raise_msg_varg(&xo_type_NameError, XO_ERROR_TEXT("name '%q' isn't defined"), XO_QSTR___build_class__);
    }
    return v;
}

// Assignment goes to the current locals even if a global or builtin of that name exists. At module
// level that is the globals dictionary too, because xo_init makes the two pointers equal.
void xo_store_name(qstr qst, xo_obj_t obj) {
    xo_obj_dict_store(XO_STATE_THREAD(dict_locals), XO_OBJ_NEW_QSTR(qst), obj);
}

void xo_store_global(qstr qst, xo_obj_t obj) {
    xo_obj_dict_store(XO_STATE_THREAD(dict_globals), XO_OBJ_NEW_QSTR(qst), obj);
}

void xo_delete_name(qstr qst) {
    xo_obj_dict_delete(XO_STATE_THREAD(dict_locals), XO_OBJ_NEW_QSTR(qst));
}

void xo_delete_global(qstr qst) {
    xo_obj_dict_delete(XO_STATE_THREAD(dict_globals), XO_OBJ_NEW_QSTR(qst));
}

// ---- Unary operators ------------------------------------------------------------------------

// A machine-word result: a small int when it fits, else a big int.
static xo_obj_t int_from_wide(int64_t value) {
    if (value >= XO_SMALL_INT_MIN && value <= XO_SMALL_INT_MAX) {
        return XO_OBJ_NEW_SMALL_INT((xo_int_t)value);
    }
    return xo_obj_new_int_from_ll(value);
}

// The caller has already dealt with NOT and has checked that the argument is a small int. The
// switch works on the unpacked value and repacks the result.
static xo_obj_t small_int_unary_op(xo_unary_op_t op, xo_obj_t arg) {
    xo_int_t v = xo_obj_small_int_value(arg);
    switch (op) {
        case XO_UNARY_OP_BOOL:
            return xo_obj_new_bool(v != 0);
        case XO_UNARY_OP_INVERT:
            return XO_OBJ_NEW_SMALL_INT(~v);
        case XO_UNARY_OP_NEGATIVE:
            // The negation is done in 64 bits because negating XO_SMALL_INT_MIN gives a value
            // above XO_SMALL_INT_MAX. int_from_wide then returns a big int for that case instead
            // of a truncated small one. ABS below needs the same care for negative values.
            return int_from_wide(-(int64_t)v);
        case XO_UNARY_OP_ABS:
            return v >= 0 ? arg : int_from_wide(-(int64_t)v);
        default:  // POSITIVE, HASH, INT_MAYBE; the others never reach a small int
            return arg;
    }
}

// Dispatch runs from the cheapest case to the most general: NOT, small ints, string hashes, then
// the type's unary_op slot. A slot that returns null declines the operator, and the defaults after
// it apply. Callers of the three MAYBE conversions must be ready for a null result, since those
// report failure that way and not by raising.
xo_obj_t xo_unary_op(xo_unary_op_t op, xo_obj_t arg) {
    if (op == XO_UNARY_OP_NOT) {
        return xo_obj_new_bool(!xo_obj_is_true(arg));
    }
    if (xo_obj_is_small_int(arg)) {
        return small_int_unary_op(op, arg);
    }
    // An interned string and a heap string with the same text compare equal, so this branch and
    // the string branch below must give the same hash, or a dictionary could miss a key that it
    // holds.
    if (op == XO_UNARY_OP_HASH && xo_obj_is_qstr(arg)) {
        return XO_OBJ_NEW_SMALL_INT(qstr_hash(xo_obj_qstr_value(arg)));
    }
    const xo_obj_type_t *type = xo_obj_get_type(arg);
    if (op == XO_UNARY_OP_HASH && xo_obj_is_str_or_bytes_type(type)) {
        return XO_OBJ_NEW_SMALL_INT((xo_int_t)xo_obj_str_get_hash(arg));
    }
    if (xo_type_has_slot(type, unary_op)) {
        xo_obj_t result = xo_type_get_slot(type, unary_op)(op, arg);
        if (result != XO_OBJ_NULL) {
            return result;
        }
    } else if (op == XO_UNARY_OP_HASH) {
        // Identity hash: the pointer's word shifted into a small int.
        return XO_OBJ_NEW_SMALL_INT((xo_uint_t)(uintptr_t)arg >> 2);
    }
    // An object whose type gives no truth value counts as true, which is Python's default for
    // plain objects.
    if (op == XO_UNARY_OP_BOOL) {
        return xo_const_true;
    }
    if (op == XO_UNARY_OP_INT_MAYBE || op == XO_UNARY_OP_FLOAT_MAYBE || op == XO_UNARY_OP_COMPLEX_MAYBE) {
        return XO_OBJ_NULL;
    }
    xo_raise_TypeError_varg(XO_ERROR_TEXT("unsupported type for %q: '%s'"), xo_unary_op_name(op),
                            xo_obj_get_type_str(arg));
}

// ---- Binary operators -----------------------------------------------------------------------

[[noreturn]] static void unsupported_types(xo_binary_op_t op, xo_obj_t lhs, xo_obj_t rhs) {
    xo_raise_TypeError_varg(XO_ERROR_TEXT("unsupported types for %q: '%q', '%q'"), xo_binary_op_name(op),
                            (qstr)xo_obj_get_type(lhs)->name, (qstr)xo_obj_get_type(rhs)->name);
}

static bool is_exception_type(xo_obj_t o) {
    return xo_obj_is_exception_type(o);
}

// The right side is an exception class or a tuple of them, as in an except clause. Tuple items are
// checked in order and the search stops at the first match. With (ValueError, 3), a ValueError
// matches before the 3 is looked at, while a KeyError reaches the 3 and raises TypeError. Nested
// tuples are rejected like other non-classes, and an empty tuple matches nothing.
static xo_obj_t exception_match(xo_obj_t lhs, xo_obj_t rhs) {
    if (is_exception_type(rhs)) {
        return xo_obj_new_bool(xo_obj_exception_match(lhs, (const xo_obj_type_t *)rhs));
    }
    if (xo_obj_type_is(rhs, &xo_type_tuple)) {
        size_t len;
        xo_obj_t *items;
        xo_obj_tuple_get(rhs, &len, &items);
        for (size_t i = 0; i < len; i++) {
            if (!is_exception_type(items[i])) {
                unsupported_types(XO_BINARY_OP_EXCEPTION_MATCH, lhs, items[i]);
            }
            if (xo_obj_exception_match(lhs, (const xo_obj_type_t *)items[i])) {
                return xo_const_true;
            }
        }
        return xo_const_false;
    }
    unsupported_types(XO_BINARY_OP_EXCEPTION_MATCH, lhs, rhs);
}

// Whether a * b overflows a machine word; the product in [*out] otherwise.
static bool mul_overflows(xo_int_t a, xo_int_t b, xo_int_t *out) {
    return __builtin_mul_overflow(a, b, out);
}

// a ** b for b >= 0 by repeated squaring; false when a step overflows a machine word.
static bool small_int_power(xo_int_t base, xo_int_t exp, xo_int_t *out) {
    xo_int_t acc = 1;
    // Zero is handled apart because the loop ends on exp == 1 and would not stop if it started
    // from 0. This also makes 0 ** 0 equal to 1.
    if (exp == 0) {
        *out = 1;
        return true;
    }
    // For 3 ** 5, the first pass makes acc 3, exp 2 and base 9. The second has an even exponent
    // and just gives exp 1 and base 81. The third makes acc 3 * 81 = 243 and stops.
    for (;;) {
        if ((exp & 1) != 0 && mul_overflows(acc, base, &acc)) {
            return false;
        }
        // Leaving before the next squaring matters: that square would not be used, yet its
        // overflow would send a result that fits down the big-int path.
        if (exp == 1) {
            break;
        }
        exp >>= 1;
        if (mul_overflows(base, base, &base)) {
            return false;
        }
    }
    *out = acc;
    return true;
}

// The small-int operation, or XO_OBJ_SENTINEL when the operands must continue as big ints
// (the left one promoted), or XO_OBJ_NULL when the operator does not apply to ints.
static xo_obj_t small_int_binary_op(xo_binary_op_t op, xo_int_t a, xo_int_t b) {
    // Small ints are immutable, so an in-place operator computes the same value as the plain one.
    // After this mapping the switch needs cases for the plain group alone; the caller's own op
    // keeps its in-place code.
    if (op >= XO_BINARY_OP_INPLACE_OR && op <= XO_BINARY_OP_INPLACE_POWER) {
        op = (xo_binary_op_t)(op + 13);
    }
    xo_int_t r;
    switch (op) {
        case XO_BINARY_OP_LESS: return xo_obj_new_bool(a < b);
        case XO_BINARY_OP_MORE: return xo_obj_new_bool(a > b);
        case XO_BINARY_OP_LESS_EQUAL: return xo_obj_new_bool(a <= b);
        case XO_BINARY_OP_MORE_EQUAL: return xo_obj_new_bool(a >= b);
        case XO_BINARY_OP_OR: return XO_OBJ_NEW_SMALL_INT(a | b);
        case XO_BINARY_OP_XOR: return XO_OBJ_NEW_SMALL_INT(a ^ b);
        case XO_BINARY_OP_AND: return XO_OBJ_NEW_SMALL_INT(a & b);
        case XO_BINARY_OP_LSHIFT:
            if (b < 0) {
                xo_raise_ValueError(XO_ERROR_TEXT("negative shift count"));
            }
            // Zero shifted by any count is zero. Without this test 0 << 1000000 would fail the b <
            // 32 condition below and go to big-int arithmetic.
            if (a == 0) {
                return XO_OBJ_NEW_SMALL_INT(0);
            }
            // The bounds test alone would pass -1 << 31, whose result leaves the small
            // range; the shifted value itself must fit.
            if (b < 32 && a <= (XO_SMALL_INT_MAX >> b) && a >= (XO_SMALL_INT_MIN >> b) &&
                xo_small_int_fits((xo_int_t)((xo_uint_t)a << b))) {
                return XO_OBJ_NEW_SMALL_INT((xo_int_t)((xo_uint_t)a << b));
            }
            // The shifted value needs more bits than a small int has, so the caller repeats the
            // operation on big ints.
            return XO_OBJ_SENTINEL;
        case XO_BINARY_OP_RSHIFT:
            if (b < 0) {
                xo_raise_ValueError(XO_ERROR_TEXT("negative shift count"));
            }
            // A shift by the word width or more is undefined in C++, so large counts are cut to
            // 31, which leaves just the sign: 5 >> 40 gives 0 and -5 >> 40 gives -1, as Python
            // expects.
            return XO_OBJ_NEW_SMALL_INT(a >> (b >= 32 ? 31 : b));
        // Adding in 64 bits cannot overflow for two small ints, so no overflow test is needed.
        // int_from_wide picks the small or the big form.
        case XO_BINARY_OP_ADD: return int_from_wide((int64_t)a + b);
        case XO_BINARY_OP_SUBTRACT: return int_from_wide((int64_t)a - b);
        case XO_BINARY_OP_MULTIPLY:
            // There are three outcomes: a product in small range is packed directly, one that fits
            // the machine word but not the small range becomes a big int through int_from_wide,
            // and one that overflows the word is recomputed on big ints.
            return mul_overflows(a, b, &r) ? XO_OBJ_SENTINEL : int_from_wide(r);
        case XO_BINARY_OP_FLOOR_DIVIDE:
        case XO_BINARY_OP_MODULO:
        case XO_BINARY_OP_DIVMOD:
            if (b == 0) {
                xo_raise_ZeroDivisionError();
            }
            // Floor division rounds towards minus infinity, so -7 // 2 is -4 and -7 % 2 is 1. The
            // quotient goes through int_from_wide because XO_SMALL_INT_MIN // -1 leaves the small
            // range. The remainder is smaller in magnitude than the divisor and fits as it is.
            if (op == XO_BINARY_OP_FLOOR_DIVIDE) {
                return int_from_wide(xo_small_int_floor_divide(a, b));
            }
            if (op == XO_BINARY_OP_MODULO) {
                return XO_OBJ_NEW_SMALL_INT(xo_small_int_modulo(a, b));
            } else {
                xo_obj_t pair[2] = {int_from_wide(xo_small_int_floor_divide(a, b)),
                                    XO_OBJ_NEW_SMALL_INT(xo_small_int_modulo(a, b))};
                return xo_obj_new_tuple(2, pair);
            }
        case XO_BINARY_OP_TRUE_DIVIDE:
            if (b == 0) {
                xo_raise_ZeroDivisionError();
            }
            return xo_obj_new_float((xo_float_t)a / (xo_float_t)b);
        case XO_BINARY_OP_POWER:
            // A negative exponent gives a fraction, so both operands continue as floats: 2 ** -1
            // is 0.5. By now op is the plain power code, even for an in-place power.
            if (b < 0) {
                return xo_obj_float_binary_op(op, (xo_float_t)a, xo_obj_new_float((xo_float_t)b));
            }
            return small_int_power(a, b, &r) ? int_from_wide(r) : XO_OBJ_SENTINEL;
        // Operators with no case here, such as matrix multiplication or a containment test with an
        // int as the container, end as the caller's unsupported-types error.
        default:
            return XO_OBJ_NULL;
    }
}

// Continues [op] with the small int [a] as a big int: the int type's own operation works
// on arbitrary precision for every operand it is given.
static xo_obj_t promote_and_dispatch(xo_binary_op_t op, xo_int_t a, xo_obj_t rhs) {
    // The operator arrives as the caller gave it, in-place codes included, because the remapping
    // in small_int_binary_op touched just its own copy.
    return xo_obj_int_binary_op(op, XO_OBJ_NEW_SMALL_INT(a), rhs);
}

// The last resort for the in operator. It stops at the first equal item, so later items stay
// unread, and on an endless iterator without a match it does not return. The iterator buffer lives
// on this stack frame and lasts as long as the loop.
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

// Step 7: the slot of the left operand, falling back from in-place to plain to reflected.
static xo_obj_t generic_binary_op(xo_binary_op_t op, xo_obj_t lhs, xo_obj_t rhs) {
    // Each pass offers op to the left operand's type and moves one step on when there is no slot
    // or the slot returns null. For a += b the passes are: a with in-place add, a with add, then b
    // with reflected add and the operands exchanged. Comparisons, divmod and contains lie outside
    // both ranges and get a single pass.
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
            op = (xo_binary_op_t)(op + 15);
            xo_obj_t t = lhs;
            lhs = rhs;
            rhs = t;
        } else {
            break;
        }
    }
    // The last attempt swapped the operands and used the reflected code. Undoing both lets the
    // error show the types in source order and name the plain operator, even if the source used
    // the in-place form.
    if (op >= XO_BINARY_OP_REVERSE_OR && op <= XO_BINARY_OP_REVERSE_POWER) {
        op = (xo_binary_op_t)(op - 15);
        xo_obj_t t = lhs;
        lhs = rhs;
        rhs = t;
    }
    // The container's type had no slot or declined, so the container is searched item by item.
    // Contains is not swapped in the loop, so lhs is still the container.
    if (op == XO_BINARY_OP_CONTAINS) {
        return xo_obj_new_bool(contains_by_iteration(lhs, rhs));
    }
    unsupported_types(op, lhs, rhs);
}

// Equality, identity and exception matching have rules of their own and are settled first. Pairs
// of small ints, and a small int with a float, then take direct paths without a slot lookup.
// Everything else goes to generic_binary_op.
xo_obj_t xo_binary_op(xo_binary_op_t op, xo_obj_t lhs, xo_obj_t rhs) {
    if (op == XO_BINARY_OP_EQUAL || op == XO_BINARY_OP_NOT_EQUAL) {
        // Whatever the comparison yields is reduced to its truth value, so == and != give a bool
        // here.
        return xo_obj_new_bool(xo_obj_is_true(xo_obj_equal_not_equal(op, lhs, rhs)));
    }
    if (op == XO_BINARY_OP_IS) {
        // Comparing the words also works for small ints, whose value is part of the word itself,
        // so equal small ints are identical.
        return xo_obj_new_bool(lhs == rhs);
    }
    if (op == XO_BINARY_OP_EXCEPTION_MATCH) {
        return exception_match(lhs, rhs);
    }
    if (xo_obj_is_small_int(lhs)) {
        xo_int_t a = xo_obj_small_int_value(lhs);
        if (xo_obj_is_small_int(rhs)) {
            xo_obj_t r = small_int_binary_op(op, a, xo_obj_small_int_value(rhs));
            if (r == XO_OBJ_SENTINEL) {
                return promote_and_dispatch(op, a, rhs);
            }
            if (r == XO_OBJ_NULL) {
                unsupported_types(op, lhs, rhs);
            }
            return r;
        }
        if (xo_obj_is_float(rhs)) {
            xo_obj_t r = xo_obj_float_binary_op(op, (xo_float_t)a, rhs);
            if (r == XO_OBJ_NULL) {
                unsupported_types(op, lhs, rhs);
            }
            return r;
        }
        // Complex right operands reach int's own binary_op slot through the generic path.
    }
    if (op == XO_BINARY_OP_IN) {
        // In x in c the container is on the right, but contains is an operation of the container,
        // so the operands are exchanged.
        return generic_binary_op(XO_BINARY_OP_CONTAINS, rhs, lhs);
    }
    return generic_binary_op(op, lhs, rhs);
}

// ---- Attributes -----------------------------------------------------------------------------

static bool type_is_iterator(const xo_obj_type_t *type) {
    // Types with either flag have a native iternext function that can be called directly. Other
    // objects are stepped through a lookup of their __next__ method.
    return (type->flags & (XO_TYPE_FLAG_ITER_NEXT | XO_TYPE_FLAG_ITER_PAIR)) != 0;
}

// Turns a raw class member into the dest pair: dest[0] is the value or function, and dest[1] is
// the self argument to pass, if there is one. Several branches write dest[0] alone, so the caller
// must have set dest[1] to null beforehand. A null self means that the member was looked up on the
// type and not on an instance.
void xo_convert_member_lookup(xo_obj_t self, const xo_obj_type_t *type, xo_obj_t member, xo_obj_t *dest) {
    if (xo_obj_is_obj(member) && member != XO_OBJ_NULL) {
        const xo_obj_type_t *mtype = ((xo_obj_base_t *)member)->type;
        if (mtype->flags & XO_TYPE_FLAG_METHOD_BINDS) {
            if (mtype->flags & XO_TYPE_FLAG_NATIVE_FUN) {
                if (type->flags & XO_TYPE_FLAG_USER_CLASS) {
                    dest[0] = member;  // a native function in a user class acts as static
                } else if (self == XO_OBJ_NULL && type->name != XO_QSTR_object) {  // not object itself
                    // A native method fetched from its type, as in list.append, has no self bound,
                    // so its first argument could be an object of another type. The wrapper
                    // carries the type along with the function.
                    dest[0] = xo_obj_new_checked_fun(type, member);
                } else {
                    dest[0] = member;
                    dest[1] = self;
                }
            } else {
                dest[0] = member;
                dest[1] = self;
            }
            return;
        }
        if (mtype == &xo_type_staticmethod) {
            // A static method is unwrapped to its plain function and dest[1] stays null, so no
            // self is passed.
            dest[0] = (xo_obj_t)((const xo_obj_static_class_method_t *)member)->fun;
            return;
        }
        if (mtype == &xo_type_classmethod) {
            dest[0] = (xo_obj_t)((const xo_obj_static_class_method_t *)member)->fun;
            // A class method receives a class as its first argument. That is the type being
            // searched when there is no self, self when it is a class already, and otherwise the
            // class of the instance.
            if (self == XO_OBJ_NULL) {
                dest[1] = (xo_obj_t)type;
            } else if (xo_obj_type_is(self, &xo_type_type)) {
                dest[1] = self;
            } else {
                dest[1] = (xo_obj_t)xo_obj_get_type(self);
            }
            return;
        }
        if (mtype == &xo_type_property && self != XO_OBJ_NULL && !(type->flags & XO_TYPE_FLAG_USER_CLASS)) {
            xo_obj_t getter = ((const xo_obj_property_t *)member)->proxy[0];
            if (getter == xo_const_none) {
                xo_raise_AttributeError(XO_ERROR_TEXT("unreadable attribute"));
            }
            // The getter runs during the lookup and dest[0] receives its result, so to the caller
            // a property looks like an ordinary value. For user classes this branch is skipped and
            // the property object itself is returned.
            dest[0] = xo_call_function_1(getter, self);
            return;
        }
    }
    dest[0] = member;
}

// The answer of a read-only method table of a built-in type is the same for every object
// of that type; the cache keeps it (a property's getter result is not kept).
static void note_native_member(const xo_obj_type_t *type, const xo_obj_dict_t *locals, qstr attr,
                               xo_obj_t obj, xo_obj_t member, const xo_obj_t *dest) {
    // An entry is kept just when the answer depends on the type alone. A writable table could
    // change later, and a type with an attr slot may answer differently for each object. A
    // property's value has to be computed afresh on each access.
    if (locals->map.is_fixed && !(type->flags & XO_TYPE_FLAG_USER_CLASS) && !xo_type_has_slot(type, attr)
        && !xo_obj_type_is(member, &xo_type_property)) {
        xo_attr_cache_note_native(type, attr, obj, dest);
    }
}

// In the result a null dest[0] means not found. Otherwise dest[1] is the self to pass, or null for
// a plain value. A missing attribute is not an error here, though a property getter may still
// raise.
void xo_load_method_maybe(xo_obj_t obj, qstr attr, xo_obj_t *dest) {
    if (xo_attr_cache_load(obj, attr, dest)) {
        return;
    }
    xo_load_method_maybe_uncached(obj, attr, dest);
}

void xo_load_method_maybe_uncached(xo_obj_t obj, qstr attr, xo_obj_t *dest) {
    dest[0] = XO_OBJ_NULL;
    dest[1] = XO_OBJ_NULL;
    const xo_obj_type_t *type = xo_obj_get_type(obj);
    if (attr == XO_QSTR___class__) {
        dest[0] = (xo_obj_t)type;
        return;
    }
    if (attr == XO_QSTR___next__ && type_is_iterator(type)) {
        // A native iterator keeps its step function in a slot and not in a method table, so a
        // shared builtin bound to the object stands for its __next__.
        dest[0] = (xo_obj_t)&xo_builtin_next_obj;
        dest[1] = obj;
        return;
    }
    if (xo_type_has_slot(type, attr)) {
        xo_type_get_slot(type, attr)(obj, attr, dest);
        // The attr slot answers for itself, even when the answer is not found. Leaving
        // XO_OBJ_SENTINEL in dest[1] is its request to go on with the method table. The mark must
        // be cleared before that search, or a plain value would seem to have a self.
        if (dest[1] != XO_OBJ_SENTINEL) {
            return;
        }
        dest[1] = XO_OBJ_NULL;
    }
    if (xo_type_has_slot(type, locals_dict)) {
        xo_obj_dict_t *locals = (xo_obj_dict_t *)xo_type_get_slot(type, locals_dict);
        xo_map_elem_t *elem = xo_map_lookup(&locals->map, XO_OBJ_NEW_QSTR(attr), XO_MAP_LOOKUP);
        if (elem != nullptr) {
            if (xo_obj_type_is(elem->value, &xo_type_property) && !(type->flags & XO_TYPE_FLAG_ACCESSORS)) {
                return;  // a property is invisible to types that do not ask for accessors
            }
            xo_convert_member_lookup(obj, type, elem->value, dest);
            note_native_member(type, locals, attr, obj, elem->value, dest);
        }
    }
}

// Raises the AttributeError of a failed load of [attr] on [base].
[[noreturn]] static void raise_no_attribute(xo_obj_t base, qstr attr) {
    if (xo_obj_type_is(base, &xo_type_type)) {
        xo_raise_msg_varg(&xo_type_AttributeError, XO_ERROR_TEXT("type object '%q' has no attribute '%q'"),
                          (qstr)((const xo_obj_type_t *)base)->name, attr);
    }
    xo_raise_msg_varg(&xo_type_AttributeError, XO_ERROR_TEXT("'%s' object has no attribute '%q'"),
                      xo_obj_get_type_str(base), attr);
}

void xo_load_method(xo_obj_t base, qstr attr, xo_obj_t *dest) {
    xo_load_method_maybe(base, attr, dest);
    if (dest[0] == XO_OBJ_NULL) {
        raise_no_attribute(base, attr);
    }
}

void xo_load_method_uncached(xo_obj_t base, qstr attr, xo_obj_t *dest) {
    xo_load_method_maybe_uncached(base, attr, dest);
    if (dest[0] == XO_OBJ_NULL) {
        raise_no_attribute(base, attr);
    }
}

// Like xo_load_method_maybe, but exceptions raised during the lookup are turned into not found:
// all of them with catch_all_exc, otherwise just AttributeError and its subclasses. The rest are
// raised again.
void xo_load_method_protected(xo_obj_t obj, qstr attr, xo_obj_t *dest, bool catch_all_exc) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        xo_load_method_maybe(obj, attr, dest);
        // The buffer lies in this stack frame, so it has to be unlinked before returning, or a
        // later exception would jump into a dead frame.
        nlr_pop();
        return;
    }
    if (!catch_all_exc && !xo_obj_exception_match(nlr.ret_val, &xo_type_AttributeError)) {
        nlr_jump(nlr.ret_val);
    }
    // The lookup may have been interrupted halfway, so both entries are reset to the not-found
    // state.
    dest[0] = XO_OBJ_NULL;
    dest[1] = XO_OBJ_NULL;
}

// Reading a method as a value has to allocate a bound-method object to hold function and self
// together. A caller that is about to call the method can use xo_load_method and pass the pair on
// without that allocation.
xo_obj_t xo_load_attr(xo_obj_t base, qstr attr) {
    xo_obj_t dest[2];
    xo_load_method(base, attr, dest);
    if (dest[1] == XO_OBJ_NULL) {
        return dest[0];
    }
    return xo_obj_new_bound_meth(dest[0], dest[1]);
}

xo_obj_t xo_load_attr_uncached(xo_obj_t base, qstr attr) {
    xo_obj_t dest[2];
    xo_load_method_uncached(base, attr, dest);
    if (dest[1] == XO_OBJ_NULL) {
        return dest[0];
    }
    return xo_obj_new_bound_meth(dest[0], dest[1]);
}

void xo_store_attr(xo_obj_t base, qstr attr, xo_obj_t value) {
    if (!xo_attr_cache_store(base, attr, value)) {
        xo_store_attr_uncached(base, attr, value);
    }
}

// A null value means delete. The attr slot is told about a store or delete by XO_OBJ_SENTINEL in
// dest[0] and reports success by setting dest[0] to null; anything else ends in the AttributeError
// below.
void xo_store_attr_uncached(xo_obj_t base, qstr attr, xo_obj_t value) {
    const xo_obj_type_t *type = xo_obj_get_type(base);
    if (xo_type_has_slot(type, attr)) {
        xo_obj_t dest[2] = {XO_OBJ_SENTINEL, value};
        xo_type_get_slot(type, attr)(base, attr, dest);
        if (dest[0] == XO_OBJ_NULL) {
            return;
        }
    } else if (xo_type_has_slot(type, locals_dict)) {
        // A property of a native type: its setter or deleter.
        xo_obj_dict_t *locals = (xo_obj_dict_t *)xo_type_get_slot(type, locals_dict);
        xo_map_elem_t *elem = xo_map_lookup(&locals->map, XO_OBJ_NEW_QSTR(attr), XO_MAP_LOOKUP);
        if (elem != nullptr && xo_obj_type_is(elem->value, &xo_type_property)) {
            // The three entries are getter, setter and deleter, with None for an absent one. A
            // property without the needed accessor falls through to the AttributeError, which
            // makes it read-only or undeletable.
            const xo_obj_t *accessors = ((const xo_obj_property_t *)elem->value)->proxy;
            if (value != XO_OBJ_NULL && accessors[1] != xo_const_none) {
                xo_call_function_2(accessors[1], base, value);
                return;
            }
            if (value == XO_OBJ_NULL && accessors[2] != xo_const_none) {
                xo_call_function_1(accessors[2], base);
                return;
            }
        }
    }
    xo_raise_msg_varg(&xo_type_AttributeError, XO_ERROR_TEXT("can't set attribute '%q'"), attr);
}

// ---- Iteration ------------------------------------------------------------------------------

xo_iternext_fun_t type_get_iternext(const xo_obj_type_t *type) {
    if ((type->flags & XO_TYPE_FLAG_ITER_STREAM) == XO_TYPE_FLAG_ITER_STREAM) {
        return xo_stream_unbuffered_iter;  // a stream iterates by lines
    }
    if (type->flags & XO_TYPE_FLAG_ITER_NEXT) {
        return xo_type_get_slot(type, iter).iternext;
    }
    return xo_type_get_slot(type, iter).pair->iternext;
}

// Iterates an object through __getitem__(0), __getitem__(1), ... until IndexError.
static xo_obj_t getitem_iternext(xo_obj_t self_in) {
    xo_obj_seq_iter_t *self = (xo_obj_seq_iter_t *)self_in;
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        xo_obj_t dest[2];
        xo_load_method(self->obj, XO_QSTR___getitem__, dest);
        xo_obj_t args[3] = {dest[0], dest[1], XO_OBJ_NEW_SMALL_INT(self->cur)};
        xo_obj_t item = xo_call_method_n_kw(1, 0, args);
        nlr_pop();
        // The index moves on after a successful call, so a failed one leaves it in place and a
        // further step asks for the same index again.
        self->cur++;
        return item;
    }
    // IndexError is the normal end of a sequence walked by index, and StopIteration ends it too.
    // Other exceptions belong to the program and go on to the caller.
    if (xo_obj_exception_match(nlr.ret_val, &xo_type_IndexError) ||
        xo_obj_exception_match(nlr.ret_val, &xo_type_StopIteration)) {
        return XO_OBJ_STOP_ITERATION;
    }
    nlr_jump(nlr.ret_val);
}

// The iterator may be built inside iter_buf, so a caller that passes a buffer must keep it alive
// until the iteration is over. Stack buffers suit loops that finish within the function, such as
// the one in contains_by_iteration.
xo_obj_t xo_getiter(xo_obj_t obj, xo_obj_iter_buf_t *iter_buf) {
    const xo_obj_type_t *type = xo_obj_get_type(obj);
    if (type->flags & XO_TYPE_FLAG_ITER_NEXT) {
        return obj;  // its own iterator (streams too)
    }
    if (xo_type_has_slot(type, iter)) {
        xo_getiter_fun_t getiter = (type->flags & XO_TYPE_FLAG_ITER_PAIR) ? xo_type_get_slot(type, iter).pair->getiter
                                                                          : xo_type_get_slot(type, iter).getiter;
        // (The user-class getiter, which allocates only when it must, joins this test with
        // the class machinery.)
        if (iter_buf == nullptr) {
            iter_buf = xo_obj_malloc(xo_obj_iter_buf_t, nullptr);
        }
        xo_obj_t it = getiter(obj, iter_buf);
        if (it != XO_OBJ_NULL) {
            return it;
        }
    }
    // No iterator (a class without __iter__ answers null): walk it by __getitem__.
    xo_obj_t dest[2];
    // Looking for __getitem__ now makes a non-iterable object fail here with a clear TypeError,
    // and not at the first step.
    xo_load_method_maybe(obj, XO_QSTR___getitem__, dest);
    if (dest[0] != XO_OBJ_NULL) {
        return xo_seq_iter_new(iter_buf, getitem_iternext, obj);
    }
    xo_raise_TypeError_varg(XO_ERROR_TEXT("'%q' object isn't iterable"), (qstr)type->name);
}

// The __next__ method of [iter], raising the not-an-iterator TypeError when it has none.
static void load_next_method(xo_obj_t iter, xo_obj_t *dest) {
    xo_load_method_maybe(iter, XO_QSTR___next__, dest);
    if (dest[0] == XO_OBJ_NULL) {
        xo_raise_TypeError_varg(XO_ERROR_TEXT("'%q' object isn't an iterator"), (qstr)xo_obj_get_type(iter)->name);
    }
}

// Unlike xo_iternext, this lets a StopIteration raised by a __next__ method pass through as an
// exception. Native iterators still end by returning XO_OBJ_STOP_ITERATION, so callers must handle
// both forms.
xo_obj_t xo_iternext_allow_raise(xo_obj_t iter) {
    const xo_obj_type_t *type = xo_obj_get_type(iter);
    if (type_is_iterator(type)) {
        XO_STATE_THREAD(stop_iteration_arg) = XO_OBJ_NULL;
        return type_get_iternext(type)(iter);
    }
    xo_obj_t dest[2];
    load_next_method(iter, dest);
    return xo_call_method_n_kw(0, 0, dest);
}

xo_obj_t xo_iternext(xo_obj_t iter) {
    // Iterators can wrap other iterators, each step calling the next one down in C, so deep
    // nesting is caught here before the C stack runs out.
    xo_cstack_check();
    const xo_obj_type_t *type = xo_obj_get_type(iter);
    if (type_is_iterator(type)) {
        // Cleared before the step so that a value left by an earlier iterator is not taken for
        // this one's return value.
        XO_STATE_THREAD(stop_iteration_arg) = XO_OBJ_NULL;
        return type_get_iternext(type)(iter);
    }
    xo_obj_t dest[2];
    load_next_method(iter, dest);
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        xo_obj_t item = xo_call_method_n_kw(0, 0, dest);
        nlr_pop();
        return item;
    }
    if (xo_obj_exception_match(nlr.ret_val, &xo_type_StopIteration)) {
        // The value carried by the exception is kept for callers that need the iterator's result;
        // the caller sees the same end marker as for a native iterator.
        XO_STATE_THREAD(stop_iteration_arg) = xo_obj_exception_get_value(nlr.ret_val);
        return XO_OBJ_STOP_ITERATION;
    }
    nlr_jump(nlr.ret_val);
}

// Calls the method [name] of [self_in] with [arg] (none when null); [*found] tells whether
// the method exists (the call is made only then).
static xo_obj_t call_method_if_present(xo_obj_t self_in, qstr name, xo_obj_t arg, bool *found) {
    xo_obj_t dest[3];
    xo_load_method_maybe(self_in, name, dest);
    *found = dest[0] != XO_OBJ_NULL;
    if (!*found) {
        return XO_OBJ_NULL;
    }
    dest[2] = arg;
    return xo_call_method_n_kw(arg == XO_OBJ_NULL ? 0 : 1, 0, dest);
}

// Takes one step of a delegated iterator, with either a value to send or, when send_value is null,
// an exception to throw. YIELD means that ret_val is an item, NORMAL that it is the final result,
// and EXCEPTION that it is an exception for the caller to raise. Exceptions raised by the called
// methods themselves are not caught here.
xo_vm_return_kind_t xo_resume(xo_obj_t self_in, xo_obj_t send_value, xo_obj_t throw_value, xo_obj_t *ret_val) {
    // Generators and coroutines are driven by their own resume.
    const xo_obj_type_t *type = xo_obj_get_type(self_in);
    if (type == &xo_type_gen_instance || type == &xo_type_coro_instance) {
        return xo_obj_gen_resume(self_in, send_value, throw_value, ret_val);
    }
    bool found;
    if (type_is_iterator(type) && send_value == xo_const_none) {
        XO_STATE_THREAD(stop_iteration_arg) = XO_OBJ_NULL;
        xo_obj_t item = type_get_iternext(type)(self_in);
        if (item != XO_OBJ_STOP_ITERATION) {
            *ret_val = item;
            return XO_VM_RETURN_YIELD;
        }
        // A native iterator leaves its return value here when it has one; an iterator that simply
        // ran out gives None.
        xo_obj_t value = XO_STATE_THREAD(stop_iteration_arg);
        *ret_val = value == XO_OBJ_NULL ? xo_const_none : value;
        return XO_VM_RETURN_NORMAL;
    }
    if (send_value != XO_OBJ_NULL) {
        // Sending None is the same as asking for the next item, so __next__ is tried first. An
        // object without it, or any other value, needs a send method, and a missing one raises
        // AttributeError.
        if (send_value == xo_const_none) {
            xo_obj_t r = call_method_if_present(self_in, XO_QSTR___next__, XO_OBJ_NULL, &found);
            if (found) {
                *ret_val = r;
                return XO_VM_RETURN_YIELD;
            }
        }
        xo_obj_t dest[3];
        xo_load_method(self_in, XO_QSTR_send, dest);
        dest[2] = send_value;
        *ret_val = xo_call_method_n_kw(1, 0, dest);
        return XO_VM_RETURN_YIELD;
    }
    // GeneratorExit asks the iterator to shut down, so close is called without arguments and the
    // step counts as finished. Other exceptions are offered to its throw method, whose result
    // counts as a yielded item.
    if (xo_obj_exception_match(throw_value, &xo_type_GeneratorExit)) {
        xo_obj_t r = call_method_if_present(self_in, XO_QSTR_close, XO_OBJ_NULL, &found);
        if (found) {
            *ret_val = r;
            return XO_VM_RETURN_NORMAL;
        }
    } else {
        xo_obj_t r = call_method_if_present(self_in, XO_QSTR_throw, throw_value, &found);
        if (found) {
            *ret_val = r;
            return XO_VM_RETURN_YIELD;
        }
    }
    // The object has no method to receive the exception, so it goes back to the caller.
    // StopIteration is replaced by RuntimeError, because passed on unchanged it would look like a
    // normal end of iteration.
    if (xo_obj_exception_match(throw_value, &xo_type_StopIteration)) {
        *ret_val = xo_obj_new_exception_msg(&xo_type_RuntimeError, XO_ERROR_TEXT("generator raised StopIteration"));
    } else {
        *ret_val = xo_make_raise_obj(throw_value);
    }
    return XO_VM_RETURN_EXCEPTION;
}

// ---- Unpacking ------------------------------------------------------------------------------

[[noreturn]] static void too_few_values(size_t have) {
    xo_raise_ValueError_varg(XO_ERROR_TEXT("need more than %d values to unpack"), (int)have);
}

[[noreturn]] static void too_many_values(size_t expected) {
    xo_raise_ValueError_varg(XO_ERROR_TEXT("too many values to unpack (expected %d)"), (int)expected);
}

static bool is_tuple_or_list(xo_obj_t o) {
    return xo_obj_type_is(o, &xo_type_tuple) || xo_obj_type_is(o, &xo_type_list);
}

// The values are stored in reverse: unpacking [1, 2, 3] into three targets fills items with 3, 2,
// 1. Tuples and lists have their length checked before anything is written, while other iterables
// may have filled part of items when the error is raised.
void xo_unpack_sequence(xo_obj_t seq, size_t num, xo_obj_t *items) {
    if (is_tuple_or_list(seq)) {
        size_t len;
        xo_obj_t *seq_items;
        xo_obj_get_array(seq, &len, &seq_items);
        if (len < num) {
            too_few_values(len);
        }
        if (len > num) {
            too_many_values(num);
        }
        for (size_t i = 0; i < num; i++) {
            items[i] = seq_items[num - 1 - i];
        }
        return;
    }
    xo_obj_iter_buf_t iter_buf;
    xo_obj_t iter = xo_getiter(seq, &iter_buf);
    for (size_t i = 0; i < num; i++) {
        xo_obj_t item = xo_iternext(iter);
        if (item == XO_OBJ_STOP_ITERATION) {
            too_few_values(i);
        }
        items[num - 1 - i] = item;
    }
    // One extra step shows whether the iterator really ended. It also means that an endless
    // iterator fails after num + 1 items instead of being read on.
    if (xo_iternext(iter) != XO_OBJ_STOP_ITERATION) {
        too_many_values(num);
    }
}

// Unpacks with a starred target. The low byte of num_in counts the targets before the star and the
// next byte those after it. The reversed layout is the right values, the list, then the left
// values: a, *b, c = [1, 2, 3, 4] has num_in 0x0101 and fills items with 4, [2, 3], 1.
void xo_unpack_ex(xo_obj_t seq, size_t num_in, xo_obj_t *items) {
    size_t num_left = num_in & 0xff;
    size_t num_right = (num_in >> 8) & 0xff;
    if (is_tuple_or_list(seq)) {
        size_t len;
        xo_obj_t *seq_items;
        xo_obj_get_array(seq, &len, &seq_items);
        if (len < num_left + num_right) {
            too_few_values(len);
        }
        for (size_t i = 0; i < num_right; i++) {
            items[i] = seq_items[len - 1 - i];
        }
        items[num_right] = xo_obj_new_list(len - num_left - num_right, seq_items + num_left);
        for (size_t i = 0; i < num_left; i++) {
            items[num_right + 1 + i] = seq_items[num_left - 1 - i];
        }
        return;
    }
    xo_obj_iter_buf_t iter_buf;
    xo_obj_t iter = xo_getiter(seq, &iter_buf);
    for (size_t i = 0; i < num_left; i++) {
        xo_obj_t item = xo_iternext(iter);
        if (item == XO_OBJ_STOP_ITERATION) {
            too_few_values(i);
        }
        items[num_right + num_left - i] = item;
    }
    // An iterator does not tell its length in advance, so everything after the left values is
    // collected first and the right values are then taken from the end of the list.
    xo_obj_t rest = xo_obj_new_list(0, nullptr);
    xo_obj_t item;
    while ((item = xo_iternext(iter)) != XO_OBJ_STOP_ITERATION) {
        xo_obj_list_append(rest, item);
    }
    size_t rest_len;
    xo_obj_t *rest_items;
    xo_obj_list_get(rest, &rest_len, &rest_items);
    if (rest_len < num_right) {
        too_few_values(num_left);
    }
    items[num_right] = rest;
    for (size_t i = 0; i < num_right; i++) {
        items[i] = rest_items[rest_len - 1 - i];
    }
    // The list is shortened last, since the right values are read from its tail. What remains is
    // the starred target's share, which may be empty.
    xo_obj_list_set_len(rest, rest_len - num_right);
}

// A class in a raise statement is called without arguments to make an instance. The check after it
// also covers a class whose constructor returned something else, and this case gives a TypeError
// instance for the caller to raise.
xo_obj_t xo_make_raise_obj(xo_obj_t o) {
    if (xo_obj_is_exception_type(o)) {
        o = xo_call_function_n_kw(o, 0, 0, nullptr);
    }
    if (xo_obj_is_exception_instance(o)) {
        return o;
    }
    return xo_obj_new_exception_msg(&xo_type_TypeError, XO_ERROR_TEXT("exceptions must derive from BaseException"));
}

// ---- Operator methods -----------------------------------------------------------------------

static xo_obj_t op_getitem(xo_obj_t self, xo_obj_t key) {
    return xo_type_get_slot(xo_obj_get_type(self), subscr)(self, key, XO_OBJ_SENTINEL);
}
static xo_obj_t op_setitem(xo_obj_t self, xo_obj_t key, xo_obj_t value) {
    return xo_type_get_slot(xo_obj_get_type(self), subscr)(self, key, value);
}
static xo_obj_t op_delitem(xo_obj_t self, xo_obj_t key) {
    return xo_type_get_slot(xo_obj_get_type(self), subscr)(self, key, XO_OBJ_NULL);
}
static xo_obj_t op_contains(xo_obj_t lhs, xo_obj_t rhs) {
    return xo_type_get_slot(xo_obj_get_type(lhs), binary_op)(XO_BINARY_OP_CONTAINS, lhs, rhs);
}
XO_DEFINE_CONST_FUN_OBJ_2(xo_op_getitem_obj, op_getitem);
XO_DEFINE_CONST_FUN_OBJ_3(xo_op_setitem_obj, op_setitem);
XO_DEFINE_CONST_FUN_OBJ_2(xo_op_delitem_obj, op_delitem);
XO_DEFINE_CONST_FUN_OBJ_2(xo_op_contains_obj, op_contains);

// ---- Asynchronous events --------------------------------------------------------------------

void xo_sched_exception(xo_obj_t exc) {
    XO_STATE_THREAD(xo_pending_exception).store(exc, std::memory_order_relaxed);
}

void xo_sched_keyboard_interrupt() {
    // The shared empty traceback: raising the interrupt must not need the heap.
    XO_STATE_VM(xo_kbd_exception).traceback = (xo_obj_traceback_t *)&xo_const_empty_traceback_obj;
    xo_sched_exception(&XO_STATE_VM(xo_kbd_exception));
}

void xo_sched_reload_exception() {
    XO_STATE_VM(xo_reload_exception).traceback = (xo_obj_traceback_t *)&xo_const_empty_traceback_obj;
    xo_sched_exception(&XO_STATE_VM(xo_reload_exception));
}

bool xo_pending_exception_is_set() {
    return XO_STATE_THREAD(xo_pending_exception).load(std::memory_order_relaxed) != XO_OBJ_NULL;
}

void xo_handle_pending_internal(xo_handle_pending_behaviour_t behaviour) {
    // In callbacks-only mode a pending exception stays in place for a later call that is allowed
    // to raise it.
    if (behaviour == XO_HANDLE_PENDING_CALLBACKS_ONLY || !xo_pending_exception_is_set()) {
        return;
    }
    // Taking and clearing in one exchange: a request arriving between a read and a clear
    // cannot be lost.
    xo_obj_t exc = XO_STATE_THREAD(xo_pending_exception).exchange(XO_OBJ_NULL, std::memory_order_relaxed);
    // The slot may have been emptied between the test and the exchange, hence the second null
    // check. With a behaviour that does not ask for exceptions, the one just taken is dropped here
    // without being raised.
    if (exc != XO_OBJ_NULL && behaviour == XO_HANDLE_PENDING_CALLBACKS_AND_EXCEPTIONS) {
        nlr_jump(exc);
    }
}
