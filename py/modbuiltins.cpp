// The builtins namespace: the constant table that name lookup falls back to after the
// globals and the override dictionary, and the built-in functions that are not methods of a
// type (print, input, min, max, sorted, round, dir, the attribute functions and the small
// ones).
#include "py/modbuiltins.h"
#include "py/builtinimport.h"

#include <cmath>

#include "extmod/vfs.h"
#include "py/argcheck.h"
#include "py/builtinevex.h"
#include "py/builtinhelp.h"
#include "py/floatconv.h"
#include "py/nlr.h"
#include "py/objarray.h"
#include "py/objdict.h"
#include "py/objenumerate.h"
#include "py/objexcept.h"
#include "py/objfilter.h"
#include "py/objfun_native.h"
#include "py/objint.h"
#include "py/objlist.h"
#include "py/objmap.h"
#include "py/objrange.h"
#include "py/objreversed.h"
#include "py/objslice.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/objtype.h"
#include "py/objzip.h"
#include "py/runtime.h"
#include "py/state.h"
#include "py/stream.h"
#include "shared/readline/readline.h"
#include "supervisor/shared/translate/translate.h"

// ---- Text arguments ---------------------------------------------------------------------------

// The bytes of the str [o]; anything else raises the implicit-conversion TypeError.
static const byte *str_data_checked(xo_obj_t o, size_t *len) {
    // The type test has to come before the read, because xo_obj_str_get_data_no_check does no
    // checking of its own. The error names the type that was passed and the str that was wanted.
    if (!xo_obj_is_str(o)) {
        xo_raise_TypeError_varg(XO_ERROR_TEXT("can't convert '%q' object to %q implicitly"),
                                (qstr)xo_obj_get_type(o)->name, (qstr)XO_QSTR_str);
    }
    return xo_obj_str_get_data_no_check(o, len);
}

// The interned name of the str [o].
static qstr str_intern_checked(xo_obj_t o) {
    // A str that is already interned carries its id in the handle, so its bytes are not looked at.
    // Any other object goes on to str_data_checked, which raises for a non-str before anything is
    // interned.
    if (xo_obj_is_qstr(o)) {
        return xo_obj_qstr_value(o);
    }
    size_t len;
    const byte *data = str_data_checked(o, &len);
    return qstr_from_strn((const char *)data, len);
}

// ---- Thin wrappers ----------------------------------------------------------------------------

static xo_obj_t builtin_abs(xo_obj_t x) { return xo_unary_op(XO_UNARY_OP_ABS, x); }
XO_DEFINE_CONST_FUN_OBJ_1(xo_builtin_abs_obj, builtin_abs);

static xo_obj_t builtin_hash(xo_obj_t x) { return xo_unary_op(XO_UNARY_OP_HASH, x); }
XO_DEFINE_CONST_FUN_OBJ_1(xo_builtin_hash_obj, builtin_hash);

static xo_obj_t builtin_id(xo_obj_t x) { return xo_obj_id(x); }
XO_DEFINE_CONST_FUN_OBJ_1(xo_builtin_id_obj, builtin_id);

static xo_obj_t builtin_len(xo_obj_t x) { return xo_obj_len(x); }
XO_DEFINE_CONST_FUN_OBJ_1(xo_builtin_len_obj, builtin_len);

static xo_obj_t builtin_callable(xo_obj_t x) { return xo_obj_new_bool(xo_obj_is_callable(x)); }
XO_DEFINE_CONST_FUN_OBJ_1(xo_builtin_callable_obj, builtin_callable);

static xo_obj_t builtin_divmod(xo_obj_t a, xo_obj_t b) {
    return xo_binary_op(XO_BINARY_OP_DIVMOD, a, b);
}
XO_DEFINE_CONST_FUN_OBJ_2(xo_builtin_divmod_obj, builtin_divmod);

static xo_obj_t builtin_pow(size_t n_args, const xo_obj_t *args) {
    // The function object accepts three arguments so that this explicit error is raised instead of
    // an argument-count error. It is raised whatever the third argument is, None included.
    if (n_args == 3) {
        xo_raise_NotImplementedError(XO_ERROR_TEXT("3-arg pow() not supported"));
    }
    return xo_binary_op(XO_BINARY_OP_POWER, args[0], args[1]);
}
XO_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(xo_builtin_pow_obj, 2, 3, builtin_pow);

// No iterator buffer is passed here, unlike in all, any and sum: the iterator is returned to the
// caller, so it must not live in this function's stack frame.
static xo_obj_t builtin_iter(xo_obj_t x) { return xo_getiter(x, nullptr); }
XO_DEFINE_CONST_FUN_OBJ_1(xo_builtin_iter_obj, builtin_iter);

// next(iterator): there is no default; the end raises StopIteration with the value the
// iterator ended with, if any.
static xo_obj_t builtin_next(size_t n_args, const xo_obj_t *args) {
    (void)n_args;
    xo_obj_t item = xo_iternext_allow_raise(args[0]);
    if (item != XO_OBJ_STOP_ITERATION) {
        return item;
    }
    // The end value is taken out of the thread state and the slot cleared before raising, because
    // the raise does not return. Without the reset, a later next() on another iterator could
    // report this one's value. The value is null when the iterator ended without one.
    xo_obj_t value = XO_STATE_THREAD(stop_iteration_arg);
    XO_STATE_THREAD(stop_iteration_arg) = XO_OBJ_NULL;
    xo_raise_StopIteration(value);
}
XO_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(xo_builtin_next_obj, 1, 1, builtin_next);

static xo_obj_t builtin_globals() { return xo_globals_get(); }
XO_DEFINE_CONST_FUN_OBJ_0(xo_builtin_globals_obj, builtin_globals);

static xo_obj_t builtin_locals() { return xo_locals_get(); }
XO_DEFINE_CONST_FUN_OBJ_0(xo_builtin_locals_obj, builtin_locals);

// Prints [x] in its repr form into a growable builder that starts at 16 bytes, then makes a str
// from the result. The length is passed explicitly because the builder does not zero-terminate its
// content, and the builder is cleared only after the str exists.
xo_obj_t xo_builtin_repr_of(xo_obj_t x) {
    vstr_t vstr;
    xo_print_t print;
    vstr_init_print(&vstr, 16, &print);
    xo_obj_print_helper(&print, x, PRINT_REPR);
    xo_obj_t s = xo_obj_new_str(vstr.buf, vstr.len);
    vstr_clear(&vstr);
    return s;
}
XO_DEFINE_CONST_FUN_OBJ_1(xo_builtin_repr_obj, xo_builtin_repr_of);

// bin, hex and oct are the '#' forms of the b, x and o formats, so they accept what those
// formats accept.
static xo_obj_t builtin_bin(xo_obj_t x) {
    // The argument array holds the format string first and the value second, so the count of 2
    // includes the format itself. The literal's length, 5, must be kept in step with its text. For
    // example, 5 gives "0b101".
    xo_obj_t args[2] = {xo_obj_new_str("{:#b}", 5), x};
    return xo_obj_str_format(2, args);
}
XO_DEFINE_CONST_FUN_OBJ_1(xo_builtin_bin_obj, builtin_bin);

// Works as the expression "%#x" % x, so 255 gives "0xff". The 3 is the byte length of the format
// literal and must change with it.
static xo_obj_t builtin_hex(xo_obj_t x) { return xo_obj_str_modulo_format(xo_obj_new_str("%#x", 3), x); }
XO_DEFINE_CONST_FUN_OBJ_1(xo_builtin_hex_obj, builtin_hex);

static xo_obj_t builtin_oct(xo_obj_t x) { return xo_obj_str_modulo_format(xo_obj_new_str("%#o", 3), x); }
XO_DEFINE_CONST_FUN_OBJ_1(xo_builtin_oct_obj, builtin_oct);

// ---- Truth over iterables ---------------------------------------------------------------------

static xo_obj_t builtin_all(xo_obj_t iterable) {
    // The iterator may be built inside this stack buffer, so it must not be used after the
    // function returns.
    xo_obj_iter_buf_t buf;
    xo_obj_t iter = xo_getiter(iterable, &buf);
    xo_obj_t item;
    while ((item = xo_iternext(iter)) != XO_OBJ_STOP_ITERATION) {
        // Stops at the first false item and leaves the rest of the iterator unread. An empty
        // iterable never gets here and so yields True.
        if (!xo_obj_is_true(item)) {
            return xo_const_false;
        }
    }
    return xo_const_true;
}
XO_DEFINE_CONST_FUN_OBJ_1(xo_builtin_all_obj, builtin_all);

static xo_obj_t builtin_any(xo_obj_t iterable) {
    xo_obj_iter_buf_t buf;
    xo_obj_t iter = xo_getiter(iterable, &buf);
    xo_obj_t item;
    while ((item = xo_iternext(iter)) != XO_OBJ_STOP_ITERATION) {
        // The mirror of all: the first true item ends the walk, and an empty iterable yields
        // False.
        if (xo_obj_is_true(item)) {
            return xo_const_true;
        }
    }
    return xo_const_false;
}
XO_DEFINE_CONST_FUN_OBJ_1(xo_builtin_any_obj, builtin_any);

static xo_obj_t builtin_sum(size_t n_args, const xo_obj_t *args) {
    // The start value is the result for an empty iterable, and it is also the left operand of the
    // first addition. With [1, 2] and a start of 10 the total goes 10, 11, 13. Additions go
    // through the generic operator, so the items may be of any type that can be added to the
    // running total.
    xo_obj_t total = n_args > 1 ? args[1] : xo_obj_new_small_int(0);
    xo_obj_iter_buf_t buf;
    xo_obj_t iter = xo_getiter(args[0], &buf);
    xo_obj_t item;
    while ((item = xo_iternext(iter)) != XO_OBJ_STOP_ITERATION) {
        total = xo_binary_op(XO_BINARY_OP_ADD, total, item);
    }
    return total;
}
XO_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(xo_builtin_sum_obj, 1, 2, builtin_sum);

// ---- min, max, sorted -------------------------------------------------------------------------

// The candidate of [iterable] whose key wins under [op] (LESS for min, MORE for max); the
// first of equal keys stays. [dflt] (null: none) answers an empty iterable.
static xo_obj_t min_max_of(xo_obj_t iterable, xo_obj_t key_fn, xo_obj_t dflt, xo_binary_op_t op) {
    xo_obj_iter_buf_t buf;
    xo_obj_t iter = xo_getiter(iterable, &buf);
    // The item and its key are remembered separately, so the key function runs once per item and
    // the item, not its key, is returned.
    xo_obj_t best = XO_OBJ_NULL, best_key = XO_OBJ_NULL, item;
    while ((item = xo_iternext(iter)) != XO_OBJ_STOP_ITERATION) {
        xo_obj_t key = key_fn == xo_const_none ? item : xo_call_function_1(key_fn, item);
        // The null test comes first so that the operator is never applied to an unset best_key.
        // The comparison is strict: for max over 3, 7, 7 the best becomes 3, then the first 7, and
        // the second 7 does not replace it because 7 > 7 is false.
        if (best == XO_OBJ_NULL || xo_obj_is_true(xo_binary_op(op, key, best_key))) {
            best = item;
            best_key = key;
        }
    }
    if (best != XO_OBJ_NULL) {
        return best;
    }
    // Null means that no default was given. An explicit default of None is an ordinary object and
    // is returned as the answer.
    if (dflt == XO_OBJ_NULL) {
        xo_raise_ValueError(XO_ERROR_TEXT("arg is an empty sequence"));
    }
    return dflt;
}

static xo_obj_t min_max(size_t n_args, const xo_obj_t *args, xo_map_t *kwargs, xo_binary_op_t op) {
    // These indices select entries of vals, so their order must match the rows of the table below.
    // The same holds for the other enum and table pairs in sorted and print.
    enum { ARG_key, ARG_default };
    static const xo_arg_t allowed[] = {
        {XO_QSTR_key, XO_ARG_KW_ONLY | XO_ARG_OBJ, {.u_rom_obj = XO_ROM_NONE}},
        {XO_QSTR_default, XO_ARG_KW_ONLY | XO_ARG_OBJ, {.u_obj = XO_OBJ_NULL}},
    };
    xo_arg_val_t vals[2];
    // Only keywords are parsed, with a positional count of 0; the positional arguments are told
    // apart by n_args below.
    xo_arg_parse_all(0, nullptr, kwargs, 2, allowed, vals);
    // A single argument is the iterable itself. The function objects for min and max demand at
    // least one positional argument, so the other path has two or more candidates and its tuple is
    // never empty.
    if (n_args == 1) {
        return min_max_of(args[0], vals[ARG_key].u_obj, vals[ARG_default].u_obj, op);
    }
    // The arguments themselves are the candidates; default does not apply.
    return min_max_of(xo_obj_new_tuple(n_args, args), vals[ARG_key].u_obj, XO_OBJ_NULL, op);
}

static xo_obj_t builtin_min(size_t n_args, const xo_obj_t *args, xo_map_t *kwargs) {
    return min_max(n_args, args, kwargs, XO_BINARY_OP_LESS);
}
XO_DEFINE_CONST_FUN_OBJ_KW(xo_builtin_min_obj, 1, builtin_min);

static xo_obj_t builtin_max(size_t n_args, const xo_obj_t *args, xo_map_t *kwargs) {
    return min_max(n_args, args, kwargs, XO_BINARY_OP_MORE);
}
XO_DEFINE_CONST_FUN_OBJ_KW(xo_builtin_max_obj, 1, builtin_max);

static xo_obj_t builtin_sorted(size_t n_args, const xo_obj_t *args, xo_map_t *kwargs) {
    // The function object sets only a minimum of one positional argument, so the upper limit has
    // to be enforced here.
    if (n_args > 1) {
        xo_raise_TypeError(XO_ERROR_TEXT("must use keyword argument for key function"));
    }
    enum { ARG_key, ARG_reverse };
    static const xo_arg_t allowed[] = {
        {XO_QSTR_key, XO_ARG_KW_ONLY | XO_ARG_OBJ, {.u_rom_obj = XO_ROM_NONE}},
        {XO_QSTR_reverse, XO_ARG_KW_ONLY | XO_ARG_BOOL, {.u_bool = false}},
    };
    xo_arg_val_t vals[2];
    xo_arg_parse_all(0, nullptr, kwargs, 2, allowed, vals);
    // Calling the list type builds a new list from any iterable. The in-place sort below therefore
    // works on that list and leaves the caller's object in its old order.
    xo_obj_t list = xo_call_function_1((xo_obj_t)&xo_type_list, args[0]);
    xo_obj_list_sort(list, vals[ARG_key].u_obj, vals[ARG_reverse].u_bool);
    return list;
}
XO_DEFINE_CONST_FUN_OBJ_KW(xo_builtin_sorted_obj, 1, builtin_sorted);

// ---- round --------------------------------------------------------------------------------------

// round(int, ndigits) for a negative [ndigits]: the nearest multiple of 10^-ndigits, ties
// to the even multiple.
static xo_obj_t round_int(xo_obj_t x, xo_int_t ndigits) {
    // An integer has no digits after the decimal point, so rounding at or to the right of it
    // changes nothing.
    if (ndigits >= 0) {
        return x;
    }
    // All arithmetic goes through the generic operators, so it also holds for integers too large
    // for a machine word. With x = 1250 and ndigits = -2, m is 100, half is 50, r is 50 and base
    // is 1200. Since m is a positive power of ten it is even, and half is exact.
    xo_obj_t m = xo_binary_op(XO_BINARY_OP_POWER, xo_obj_new_small_int(10), xo_obj_new_int(-ndigits));
    xo_obj_t half = xo_binary_op(XO_BINARY_OP_FLOOR_DIVIDE, m, xo_obj_new_small_int(2));
    // The modulo takes the sign of m, so r lies in 0 to m - 1 for negative x too, and base is the
    // multiple at or below x. For -1250 and m = 100, r is 50 and base is -1300.
    xo_obj_t r = xo_binary_op(XO_BINARY_OP_MODULO, x, m);
    xo_obj_t base = xo_binary_op(XO_BINARY_OP_SUBTRACT, x, r);
    bool up;
    if (xo_obj_is_true(xo_binary_op(XO_BINARY_OP_LESS, r, half))) {
        up = false;
    } else if (xo_obj_is_true(xo_binary_op(XO_BINARY_OP_MORE, r, half))) {
        up = true;
    } else {
        // An exact tie: base is q times m, so an odd q means the even multiple is the one above.
        // 1250 has q = 12 and stays at 1200, 1350 has q = 13 and goes up to 1400, and -1250 has q
        // = -13 and goes up to -1200.
        xo_obj_t q = xo_binary_op(XO_BINARY_OP_FLOOR_DIVIDE, x, m);
        up = xo_obj_is_true(xo_binary_op(XO_BINARY_OP_AND, q, xo_obj_new_small_int(1)));
    }
    return up ? xo_binary_op(XO_BINARY_OP_ADD, base, m) : base;
}

xo_float_t xo_builtin_round_float(xo_float_t x, xo_int_t ndigits) {
    // Infinities and NaN have no digits to round and are returned unchanged.
    if (!std::isfinite(x)) {
        return x;
    }
    // Beyond these, 10^ndigits is infinite or zero in single precision: every finite float
    // is already a whole multiple of so fine a unit, and far below so coarse a one.
    if (ndigits > 38) {
        return x;
    }
    if (ndigits < -38) {
        // The zero keeps the sign of x, so a negative number rounds to -0.0.
        return std::copysign(0.0f, x);
    }
    // Scaling moves the wanted digit to the units place; a negative ndigits gives a factor below
    // 1. For x = 2.25 and ndigits = 1, f is 10 and scaled is 22.5, which rounds to the even 22 and
    // scales back to 2.2.
    xo_float_t f = std::pow(10.0f, (xo_float_t)ndigits);
    xo_float_t scaled = x * f;
    // From 2^24 on every float is a whole number: x has no digits that far right, and
    // scaling back would only add rounding error (or NaN, when x * f overflowed).
    if (!std::isfinite(scaled) || std::fabs(scaled) >= 16777216.0f) {
        return x;
    }
    // In the default floating-point rounding mode nearbyint sends ties to the even whole number,
    // which matches what round_int does for integers.
    xo_float_t r = std::nearbyint(scaled) / f;
    // Rounding up near the top of the float range can pass the largest float. With x about
    // 3.4028e38 and ndigits = -35, scaled is about 3402.8 and rounds to 3403, which scales back to
    // 3.403e38 and overflows, so x is returned instead.
    if (!std::isfinite(r)) {
        return x;
    }
    return r == 0.0f ? std::copysign(0.0f, x) : r;
}

static xo_obj_t builtin_round(size_t n_args, const xo_obj_t *args) {
    xo_obj_t x = args[0];
    if (xo_obj_is_int(x) || xo_obj_is_bool(x)) {
        // A bool is first turned into the small int 0 or 1, so that rounding True gives the
        // integer 1 and not a bool.
        if (xo_obj_is_bool(x)) {
            x = xo_obj_new_small_int(x == xo_const_true);
        }
        // An absent ndigits and an explicit None mean the same thing. The argument is converted to
        // an integer only when neither applies.
        return n_args == 1 || args[1] == xo_const_none ? x : round_int(x, xo_obj_get_int(args[1]));
    }
    xo_float_t f = xo_obj_get_float(x);
    // Without ndigits the result is an int, while any ndigits, even 0, keeps it a float:
    // round(2.5) is 2 and round(2.5, 0) is 2.0.
    if (n_args == 1 || args[1] == xo_const_none) {
        return xo_obj_new_int_from_float(std::nearbyint(f));  // a big int when it must
    }
    return xo_obj_new_float(xo_builtin_round_float(f, xo_obj_get_int(args[1])));
}
XO_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(xo_builtin_round_obj, 1, 2, builtin_round);

// ---- chr, ord -----------------------------------------------------------------------------------

static xo_obj_t builtin_chr(xo_obj_t o) {
    // The cast to unsigned turns a negative number into a very large one, so the single comparison
    // below rejects both negative values and values past the last code point.
    xo_uint_t c = (xo_uint_t)xo_obj_get_int(o);
    if (c > 0x10FFFF) {
        xo_raise_ValueError(XO_ERROR_TEXT("chr() arg not in range(0x110000)"));
    }
    char buf[4];
    size_t len;
    // Encodes the code point as UTF-8: the lead byte tells the sequence length and each following
    // byte carries six bits. For 0x20AC the three-byte branch gives E2 from c >> 12, then 82, then
    // AC.
    if (c < 0x80) {
        buf[0] = (char)c;
        len = 1;
    } else if (c < 0x800) {
        buf[0] = (char)(0xC0 | (c >> 6));
        buf[1] = (char)(0x80 | (c & 0x3F));
        len = 2;
    } else if (c < 0x10000) {
        buf[0] = (char)(0xE0 | (c >> 12));
        buf[1] = (char)(0x80 | ((c >> 6) & 0x3F));
        buf[2] = (char)(0x80 | (c & 0x3F));
        len = 3;
    } else {
        // The range check above keeps c within 21 bits, so four bytes are enough and buf cannot
        // overflow. For example, 0x1F600 becomes F0 9F 98 80.
        buf[0] = (char)(0xF0 | (c >> 18));
        buf[1] = (char)(0x80 | ((c >> 12) & 0x3F));
        buf[2] = (char)(0x80 | ((c >> 6) & 0x3F));
        buf[3] = (char)(0x80 | (c & 0x3F));
        len = 4;
    }
    // The length is passed explicitly, so chr(0) yields a one-character string holding a zero byte
    // instead of an empty one.
    return xo_obj_new_qstr(qstr_from_strn(buf, len));
}
XO_DEFINE_CONST_FUN_OBJ_1(xo_builtin_chr_obj, builtin_chr);

// The number of characters in the UTF-8 text [data] of [len] bytes, and its first code point.
static size_t utf8_first(const byte *data, size_t len, xo_uint_t *first) {
    size_t n = 0;
    for (size_t i = 0; i < len; i++) {
        // Bytes of the form 10xxxxxx continue a character, so counting the others counts
        // characters. C3 A9 is two bytes but one character.
        n += (data[i] & 0xC0) != 0x80;
    }
    // For empty text [first] is left unwritten, so the caller must give it a value beforehand.
    if (len == 0) {
        return 0;
    }
    xo_uint_t c = data[0];
    // The lead byte tells how many continuation bytes follow, and the mask below strips its length
    // marker. For E2 82 AC, extra is 2 and E2 & 0x1F leaves 2; adding six bits at a time then
    // gives 0x82 and finally 0x20AC.
    size_t extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
    c &= 0x7F >> extra;
    // The test against len keeps the loop inside the buffer when the text ends in the middle of a
    // character.
    for (size_t i = 1; i <= extra && i < len; i++) {
        c = (c << 6) | (data[i] & 0x3F);
    }
    *first = c;
    return n;
}

static xo_obj_t builtin_ord(xo_obj_t o) {
    size_t len;
    if (xo_obj_is_str(o)) {
        const byte *data = xo_obj_str_get_data_no_check(o, &len);
        xo_uint_t c = 0;
        size_t n = utf8_first(data, len, &c);
        if (n == 1) {
            return xo_obj_new_int_from_uint(c);
        }
        // From here len holds characters, not bytes, so the error reports the length as the
        // program sees it: two characters of two bytes each are reported as 2, not 4.
        len = n;
    } else if (xo_obj_type_is(o, &xo_type_bytes)) {
        const byte *data = xo_obj_str_get_data_no_check(o, &len);
        // A bytes object is measured in bytes, and its single byte is returned as it is, without
        // UTF-8 decoding.
        if (len == 1) {
            return xo_obj_new_small_int(data[0]);
        }
    } else {
        str_data_checked(o, &len);  // raises the implicit-conversion TypeError
    }
    // Reached with a length of 0 or of 2 and more. The cast matters because %d reads an int from
    // the variable arguments, while size_t may be wider.
    xo_raise_TypeError_varg(XO_ERROR_TEXT("ord() expected a character, but string of length %d found"),
                            (int)len);
}
XO_DEFINE_CONST_FUN_OBJ_1(xo_builtin_ord_obj, builtin_ord);

// ---- Attributes by name -------------------------------------------------------------------------

static xo_obj_t builtin_getattr(size_t n_args, const xo_obj_t *args) {
    // The name is checked before the lookup, so a name that is not a str raises TypeError even
    // when a default was given.
    qstr attr = str_intern_checked(args[1]);
    xo_obj_t dest[2];
    if (n_args == 2) {
        xo_load_method(args[0], attr, dest);
    } else {
        // With a default, a missing attribute has to come back as a null dest[0] and not as an
        // exception, hence the protected lookup here.
        xo_load_method_protected(args[0], attr, dest, false);
        if (dest[0] == XO_OBJ_NULL) {
            return args[2];
        }
    }
    // The lookup fills a pair: a null dest[1] means that dest[0] is a plain value, otherwise
    // dest[0] is a function and dest[1] its self. The pair is joined into one bound method so that
    // it can be returned as a single object.
    return dest[1] == XO_OBJ_NULL ? dest[0] : xo_obj_new_bound_meth(dest[0], dest[1]);
}
XO_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(xo_builtin_getattr_obj, 2, 3, builtin_getattr);

static xo_obj_t builtin_hasattr(xo_obj_t obj, xo_obj_t name) {
    xo_obj_t dest[2];
    xo_load_method_protected(obj, str_intern_checked(name), dest, false);
    // Only the presence of dest[0] counts. No bound method is created, because the value itself is
    // discarded.
    return xo_obj_new_bool(dest[0] != XO_OBJ_NULL);
}
XO_DEFINE_CONST_FUN_OBJ_2(xo_builtin_hasattr_obj, builtin_hasattr);

static xo_obj_t builtin_setattr(xo_obj_t obj, xo_obj_t name, xo_obj_t value) {
    xo_store_attr(obj, str_intern_checked(name), value);
    return xo_const_none;
}
XO_DEFINE_CONST_FUN_OBJ_3(xo_builtin_setattr_obj, builtin_setattr);

static xo_obj_t builtin_delattr(xo_obj_t obj, xo_obj_t name) {
    // A null value tells xo_store_attr to delete the attribute instead of setting it.
    xo_store_attr(obj, str_intern_checked(name), XO_OBJ_NULL);
    return xo_const_none;
}
XO_DEFINE_CONST_FUN_OBJ_2(xo_builtin_delattr_obj, builtin_delattr);

// ---- dir ----------------------------------------------------------------------------------------

// Whether [exc] must reach the program even from a probing lookup: the user's interrupt, a
// reload request, or exhaustion (a probe that hid it would leave the program running on).
static bool must_propagate(xo_obj_t exc) {
    return xo_obj_exception_match(exc, &xo_type_KeyboardInterrupt) ||
           xo_obj_exception_match(exc, &xo_type_ReloadException) ||
           xo_obj_exception_match(exc, &xo_type_MemoryError);
}

// Looks up [attr] and reports failure as a null dest[0], both when the attribute is missing and
// when the lookup raises an ordinary exception. nlr_push returns 0 on the first pass and non-zero
// when an exception jumps back here. On the normal path nlr_pop must run before the return, since
// the handler record lives in this stack frame.
void xo_builtin_probe_attr(xo_obj_t obj, qstr attr, xo_obj_t *dest) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        xo_load_method_maybe(obj, attr, dest);
        nlr_pop();
        return;
    }
    // The exceptions that must_propagate names are raised again with the same object, so the
    // caller's own handler receives them unchanged.
    if (must_propagate((xo_obj_t)nlr.ret_val)) {
        nlr_jump(nlr.ret_val);
    }
    // Both slots are reset because the interrupted lookup may already have written to them.
    dest[0] = XO_OBJ_NULL;
    dest[1] = XO_OBJ_NULL;
}

size_t xo_builtin_qstr_count() {
    // Interned names are numbered in sequence across a chain of pools, so the names before the
    // newest pool plus those in it give the total. Valid ids run from 0 to one below the result,
    // which grows as new names are interned.
    const qstr_pool_t *pool = XO_STATE_VM(last_pool);
    return pool->total_prev_len + pool->len;
}

static xo_obj_t builtin_dir(size_t n_args, const xo_obj_t *args) {
    xo_obj_t list = xo_obj_new_list(0, nullptr);
    if (n_args == 0) {
        xo_map_t *map = &xo_locals_get()->map;
        // The map's table may contain unused slots, so the walk covers the whole allocation and
        // skips the empty ones. The names come out in table order, unsorted.
        for (size_t i = 0; i < map->alloc; i++) {
            if (xo_map_slot_is_filled(map, i)) {
                xo_obj_list_append(list, map->table[i].key);
            }
        }
        return list;
    }
    // With an argument, attributes are found by trying interned names one after another. The count
    // is read once, so names interned while probing are not visited.
    size_t n = xo_builtin_qstr_count();
    for (size_t q = XO_QSTR___dir__; q < n; q++) {
        xo_obj_t dest[2];
        xo_builtin_probe_attr(args[0], (qstr)q, dest);
        if (dest[0] == XO_OBJ_NULL) {
            continue;
        }
        // The loop starts at the id of __dir__, so it is the first name tried and the list is
        // still empty here. An object that has the method supplies the whole result itself. The
        // two slots of dest are all the call needs, as it passes no further arguments.
        if (q == XO_QSTR___dir__) {
            return xo_call_method_n_kw(0, 0, dest);
        }
        xo_obj_list_append(list, xo_obj_new_qstr((qstr)q));
    }
    return list;
}
XO_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(xo_builtin_dir_obj, 0, 1, builtin_dir);

// ---- print --------------------------------------------------------------------------------------

static xo_obj_t builtin_print(size_t n_args, const xo_obj_t *args, xo_map_t *kwargs) {
    enum { ARG_sep, ARG_end, ARG_flush, ARG_file };
    static const xo_arg_t allowed[] = {
        {XO_QSTR_sep, XO_ARG_KW_ONLY | XO_ARG_OBJ, {.u_rom_obj = XO_ROM_QSTR(XO_QSTR__space_)}},
        {XO_QSTR_end, XO_ARG_KW_ONLY | XO_ARG_OBJ, {.u_rom_obj = XO_ROM_QSTR(XO_QSTR__newline_)}},
        {XO_QSTR_flush, XO_ARG_KW_ONLY | XO_ARG_BOOL, {.u_bool = false}},
        {XO_QSTR_file, XO_ARG_KW_ONLY | XO_ARG_OBJ, {.u_rom_obj = XO_ROM_NONE}},
    };
    xo_arg_val_t vals[4];
    xo_arg_parse_all(0, nullptr, kwargs, 4, allowed, vals);
    // The separator, the end text and the file are all checked before the first write, so a bad
    // argument raises without leaving partial output. None is not accepted for sep or end, as it
    // is not a str.
    size_t sep_len, end_len;
    const char *sep = (const char *)str_data_checked(vals[ARG_sep].u_obj, &sep_len);
    const char *end = (const char *)str_data_checked(vals[ARG_end].u_obj, &end_len);
    // An explicit file must be a stream that can be written; the text goes to it directly.
    xo_obj_t file = vals[ARG_file].u_obj;
    const xo_stream_p_t *stream = file == xo_const_none ? nullptr : xo_get_stream_raise(file, XO_STREAM_OP_WRITE);
    // This sink lives on the stack and is only used during this call. When no file is given it
    // goes unused and the text goes to the standard output sink.
    xo_print_t file_print = {file, xo_stream_write_adaptor};
    const xo_print_t *print = stream == nullptr ? &xo_sys_stdout_print : &file_print;
    for (size_t i = 0; i < n_args; i++) {
        // The separator goes between values only, so one argument prints without it and no
        // arguments print just the end text. Both texts are written with their lengths, so zero
        // bytes inside them are kept.
        if (i > 0) {
            print->print_strn(print->data, sep, sep_len);
        }
        xo_obj_print_helper(print, args[i], PRINT_STR);
    }
    print->print_strn(print->data, end, end_len);
    // A flush is requested only for an explicit file whose stream has an ioctl entry; in other
    // cases flush=True is accepted and does nothing.
    if (vals[ARG_flush].u_bool && stream != nullptr && stream->ioctl != nullptr) {
        xo_stream_flush(file);
    }
    return xo_const_none;
}
XO_DEFINE_CONST_FUN_OBJ_KW(xo_builtin_print_obj, 0, builtin_print);

// __repl_print__(value): the interactive prompt's echo of an expression statement.
static xo_obj_t builtin_repl_print(xo_obj_t o) {
    // None is not echoed and also leaves the previously stored result in place.
    if (o == xo_const_none) {
        return xo_const_none;
    }
    xo_obj_print_helper(&xo_sys_stdout_print, o, PRINT_REPR);
    xo_print_str(&xo_sys_stdout_print, "\n");
    // The override dictionary is created on first use. Name lookup consults it before the constant
    // table, so storing the value under _ makes the last result available at the prompt, unless
    // the globals define that name themselves.
    xo_obj_t dict = XO_STATE_VM(xo_module_builtins_override_dict);
    if (dict == XO_OBJ_NULL) {
        dict = xo_obj_new_dict(1);
        XO_STATE_VM(xo_module_builtins_override_dict) = (xo_obj_dict_t *)dict;
    }
    xo_obj_dict_store(dict, xo_obj_new_qstr(XO_QSTR__), o);
    return xo_const_none;
}
XO_DEFINE_CONST_FUN_OBJ_1(xo_builtin_repl_print_obj, builtin_repl_print);

// ---- input ------------------------------------------------------------------------------------

int (*xo_builtin_input_redirect)(vstr_t *line);

// input([prompt]): one line from the console's line editor, without its line end.
static xo_obj_t builtin_input(size_t n_args, const xo_obj_t *args) {
    // The prompt is written in its str form to the platform output before any reading starts.
    if (n_args == 1) {
        xo_obj_print_helper(&xo_plat_print, args[0], PRINT_STR);
    }
    vstr_t line;
    vstr_init(&line, 16);
    // A redirect, when set, takes the place of the line editor. It must append its text to the
    // same builder and use the same result codes, as both are handled alike below.
    int r = xo_builtin_input_redirect != nullptr ? xo_builtin_input_redirect(&line) : readline(&line, "");
    // Result 3 raises KeyboardInterrupt and drops whatever was typed so far.
    if (r == 3) {
        xo_raise_msg(&xo_type_KeyboardInterrupt, nullptr);
    }
    // Result 4 counts as end of input only on an empty line; if text was already entered, that
    // text is returned as the line.
    if (r == 4 && line.len == 0) {
        xo_raise_msg(&xo_type_EOFError, nullptr);
    }
    return xo_obj_new_str_from_vstr(&line);
}
XO_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(xo_builtin_input_obj, 0, 1, builtin_input);

// ---- The table ----------------------------------------------------------------------------------

#define EXC_ENTRY(name) {XO_ROM_QSTR(XO_QSTR_##name), XO_ROM_PTR(&xo_type_##name)}

// Each row pairs an interned name with a constant object: a type, a function object, a singleton
// or, for __name__, another name. EXC_ENTRY builds the name and the type from one word, so the two
// cannot drift apart. The table is const, which is why values set at run time, such as the
// prompt's last result, go into the override dictionary instead.
static const xo_rom_map_elem_t builtins_globals_table[] = {
    {XO_ROM_QSTR(XO_QSTR___name__), XO_ROM_QSTR(XO_QSTR_builtins)},
    {XO_ROM_QSTR(XO_QSTR___build_class__), XO_ROM_PTR(&xo_builtin___build_class___obj)},
    {XO_ROM_QSTR(XO_QSTR___import__), XO_ROM_PTR(&xo_builtin___import___obj)},
    {XO_ROM_QSTR(XO_QSTR___repl_print__), XO_ROM_PTR(&xo_builtin_repl_print_obj)},

    {XO_ROM_QSTR(XO_QSTR_bool), XO_ROM_PTR(&xo_type_bool)},
    {XO_ROM_QSTR(XO_QSTR_bytearray), XO_ROM_PTR(&xo_type_bytearray)},
    {XO_ROM_QSTR(XO_QSTR_bytes), XO_ROM_PTR(&xo_type_bytes)},
    {XO_ROM_QSTR(XO_QSTR_complex), XO_ROM_PTR(&xo_type_complex)},
    {XO_ROM_QSTR(XO_QSTR_dict), XO_ROM_PTR(&xo_type_dict)},
    {XO_ROM_QSTR(XO_QSTR_enumerate), XO_ROM_PTR(&xo_type_enumerate)},
    {XO_ROM_QSTR(XO_QSTR_filter), XO_ROM_PTR(&xo_type_filter)},
    {XO_ROM_QSTR(XO_QSTR_float), XO_ROM_PTR(&xo_type_float)},
    {XO_ROM_QSTR(XO_QSTR_frozenset), XO_ROM_PTR(&xo_type_frozenset)},
    {XO_ROM_QSTR(XO_QSTR_int), XO_ROM_PTR(&xo_type_int)},
    {XO_ROM_QSTR(XO_QSTR_list), XO_ROM_PTR(&xo_type_list)},
    {XO_ROM_QSTR(XO_QSTR_map), XO_ROM_PTR(&xo_type_map)},
    {XO_ROM_QSTR(XO_QSTR_memoryview), XO_ROM_PTR(&xo_type_memoryview)},
    {XO_ROM_QSTR(XO_QSTR_object), XO_ROM_PTR(&xo_type_object)},
    {XO_ROM_QSTR(XO_QSTR_property), XO_ROM_PTR(&xo_type_property)},
    {XO_ROM_QSTR(XO_QSTR_range), XO_ROM_PTR(&xo_type_range)},
    {XO_ROM_QSTR(XO_QSTR_reversed), XO_ROM_PTR(&xo_type_reversed)},
    {XO_ROM_QSTR(XO_QSTR_set), XO_ROM_PTR(&xo_type_set)},
    {XO_ROM_QSTR(XO_QSTR_slice), XO_ROM_PTR(&xo_type_slice)},
    {XO_ROM_QSTR(XO_QSTR_str), XO_ROM_PTR(&xo_type_str)},
    {XO_ROM_QSTR(XO_QSTR_super), XO_ROM_PTR(&xo_type_super)},
    {XO_ROM_QSTR(XO_QSTR_tuple), XO_ROM_PTR(&xo_type_tuple)},
    {XO_ROM_QSTR(XO_QSTR_type), XO_ROM_PTR(&xo_type_type)},
    {XO_ROM_QSTR(XO_QSTR_zip), XO_ROM_PTR(&xo_type_zip)},
    {XO_ROM_QSTR(XO_QSTR_classmethod), XO_ROM_PTR(&xo_type_classmethod)},
    {XO_ROM_QSTR(XO_QSTR_staticmethod), XO_ROM_PTR(&xo_type_staticmethod)},

    {XO_ROM_QSTR(XO_QSTR_Ellipsis), XO_ROM_PTR(&xo_const_ellipsis_obj)},
    {XO_ROM_QSTR(XO_QSTR_NotImplemented), XO_ROM_PTR(&xo_const_notimplemented_obj)},

    {XO_ROM_QSTR(XO_QSTR_abs), XO_ROM_PTR(&xo_builtin_abs_obj)},
    {XO_ROM_QSTR(XO_QSTR_all), XO_ROM_PTR(&xo_builtin_all_obj)},
    {XO_ROM_QSTR(XO_QSTR_any), XO_ROM_PTR(&xo_builtin_any_obj)},
    {XO_ROM_QSTR(XO_QSTR_bin), XO_ROM_PTR(&xo_builtin_bin_obj)},
    {XO_ROM_QSTR(XO_QSTR_callable), XO_ROM_PTR(&xo_builtin_callable_obj)},
    {XO_ROM_QSTR(XO_QSTR_compile), XO_ROM_PTR(&xo_builtin_compile_obj)},
    {XO_ROM_QSTR(XO_QSTR_chr), XO_ROM_PTR(&xo_builtin_chr_obj)},
    {XO_ROM_QSTR(XO_QSTR_delattr), XO_ROM_PTR(&xo_builtin_delattr_obj)},
    {XO_ROM_QSTR(XO_QSTR_dir), XO_ROM_PTR(&xo_builtin_dir_obj)},
    {XO_ROM_QSTR(XO_QSTR_divmod), XO_ROM_PTR(&xo_builtin_divmod_obj)},
    {XO_ROM_QSTR(XO_QSTR_eval), XO_ROM_PTR(&xo_builtin_eval_obj)},
    {XO_ROM_QSTR(XO_QSTR_exec), XO_ROM_PTR(&xo_builtin_exec_obj)},
    {XO_ROM_QSTR(XO_QSTR_getattr), XO_ROM_PTR(&xo_builtin_getattr_obj)},
    {XO_ROM_QSTR(XO_QSTR_setattr), XO_ROM_PTR(&xo_builtin_setattr_obj)},
    {XO_ROM_QSTR(XO_QSTR_globals), XO_ROM_PTR(&xo_builtin_globals_obj)},
    {XO_ROM_QSTR(XO_QSTR_hasattr), XO_ROM_PTR(&xo_builtin_hasattr_obj)},
    {XO_ROM_QSTR(XO_QSTR_hash), XO_ROM_PTR(&xo_builtin_hash_obj)},
    {XO_ROM_QSTR(XO_QSTR_help), XO_ROM_PTR(&xo_builtin_help_obj)},
    {XO_ROM_QSTR(XO_QSTR_hex), XO_ROM_PTR(&xo_builtin_hex_obj)},
    {XO_ROM_QSTR(XO_QSTR_id), XO_ROM_PTR(&xo_builtin_id_obj)},
    {XO_ROM_QSTR(XO_QSTR_input), XO_ROM_PTR(&xo_builtin_input_obj)},
    {XO_ROM_QSTR(XO_QSTR_isinstance), XO_ROM_PTR(&xo_builtin_isinstance_obj)},
    {XO_ROM_QSTR(XO_QSTR_issubclass), XO_ROM_PTR(&xo_builtin_issubclass_obj)},
    {XO_ROM_QSTR(XO_QSTR_iter), XO_ROM_PTR(&xo_builtin_iter_obj)},
    {XO_ROM_QSTR(XO_QSTR_len), XO_ROM_PTR(&xo_builtin_len_obj)},
    {XO_ROM_QSTR(XO_QSTR_locals), XO_ROM_PTR(&xo_builtin_locals_obj)},
    {XO_ROM_QSTR(XO_QSTR_max), XO_ROM_PTR(&xo_builtin_max_obj)},
    {XO_ROM_QSTR(XO_QSTR_min), XO_ROM_PTR(&xo_builtin_min_obj)},
    {XO_ROM_QSTR(XO_QSTR_next), XO_ROM_PTR(&xo_builtin_next_obj)},
    {XO_ROM_QSTR(XO_QSTR_oct), XO_ROM_PTR(&xo_builtin_oct_obj)},
    {XO_ROM_QSTR(XO_QSTR_open), XO_ROM_PTR(&xo_builtin_open_obj)},
    {XO_ROM_QSTR(XO_QSTR_ord), XO_ROM_PTR(&xo_builtin_ord_obj)},
    {XO_ROM_QSTR(XO_QSTR_pow), XO_ROM_PTR(&xo_builtin_pow_obj)},
    {XO_ROM_QSTR(XO_QSTR_print), XO_ROM_PTR(&xo_builtin_print_obj)},
    {XO_ROM_QSTR(XO_QSTR_repr), XO_ROM_PTR(&xo_builtin_repr_obj)},
    {XO_ROM_QSTR(XO_QSTR_round), XO_ROM_PTR(&xo_builtin_round_obj)},
    {XO_ROM_QSTR(XO_QSTR_sorted), XO_ROM_PTR(&xo_builtin_sorted_obj)},
    {XO_ROM_QSTR(XO_QSTR_sum), XO_ROM_PTR(&xo_builtin_sum_obj)},

    EXC_ENTRY(BaseException), EXC_ENTRY(ArithmeticError), EXC_ENTRY(AssertionError),
    EXC_ENTRY(AttributeError), EXC_ENTRY(EOFError), EXC_ENTRY(Exception),
    EXC_ENTRY(GeneratorExit), EXC_ENTRY(ImportError), EXC_ENTRY(IndentationError),
    EXC_ENTRY(IndexError), EXC_ENTRY(KeyboardInterrupt), EXC_ENTRY(ReloadException),
    EXC_ENTRY(KeyError), EXC_ENTRY(LookupError), EXC_ENTRY(MemoryError), EXC_ENTRY(NameError),
    EXC_ENTRY(NotImplementedError), EXC_ENTRY(OSError), EXC_ENTRY(TimeoutError),
    EXC_ENTRY(ConnectionError), EXC_ENTRY(BrokenPipeError), EXC_ENTRY(OverflowError),
    EXC_ENTRY(RuntimeError), EXC_ENTRY(StopAsyncIteration), EXC_ENTRY(StopIteration),
    EXC_ENTRY(SyntaxError), EXC_ENTRY(SystemExit), EXC_ENTRY(TypeError), EXC_ENTRY(UnicodeError),
    EXC_ENTRY(ValueError), EXC_ENTRY(ZeroDivisionError), EXC_ENTRY(Warning),
    EXC_ENTRY(FutureWarning),

    // Repeated names: lookup finds the rows above first.
    {XO_ROM_QSTR(XO_QSTR_help), XO_ROM_PTR(&xo_builtin_help_obj)},
    {XO_ROM_QSTR(XO_QSTR_input), XO_ROM_PTR(&xo_builtin_input_obj)},
};
XO_DEFINE_CONST_DICT(xo_module_builtins_globals, builtins_globals_table);
