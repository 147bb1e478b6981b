// The math module: thin wrappers over the standard single-precision mathematics, with the
// domain checks that raise instead of returning NaN.
#include "py/modmath.h"

#include <bit>
#include <cmath>

#include "py/objdict.h"
#include "py/objint.h"
#include "py/objtuple.h"
#include "py/qstr.h"
#include "py/runtime.h"
#include "py/objfun_native.h"
#include "supervisor/shared/translate/translate.h"

// The handle of the float [f] as a constant initialiser (the encoding of xo_obj_new_float).
#define ROM_FLOAT(f) \
    ((xo_rom_obj_t)(uintptr_t)(((std::bit_cast<uint32_t>(f) & ~3u) | 2u) - 0x7F800000u))

// Being noreturn, it lets callers use it as a guard: the code after the check runs only for
// arguments inside the domain.
[[noreturn]] static void raise_domain_error() {
    xo_raise_ValueError(XO_ERROR_TEXT("math domain error"));
}

// The single route from a program's object to a C float in these wrappers; only the exponent of
// ldexp is read as an int instead.
static xo_float_t arg(xo_obj_t o) {
    return xo_obj_get_float(o);
}

// One-argument functions whose result is the library's float result.
#define MATH_FUN_1(name, expr)                               \
    static xo_obj_t math_##name(xo_obj_t x_in) {             \
        xo_float_t x = arg(x_in);                            \
        return xo_obj_new_float(expr);                       \
    }                                                        \
    static XO_DEFINE_CONST_FUN_OBJ_1(math_##name##_obj, math_##name)

// Two-argument functions likewise.
#define MATH_FUN_2(name, expr)                                      \
    static xo_obj_t math_##name(xo_obj_t x_in, xo_obj_t y_in) {     \
        xo_float_t x = arg(x_in), y = arg(y_in);                    \
        return xo_obj_new_float(expr);                              \
    }                                                               \
    static XO_DEFINE_CONST_FUN_OBJ_2(math_##name##_obj, math_##name)

// One-argument tests returning a bool.
#define MATH_TEST_1(name, expr)                              \
    static xo_obj_t math_##name(xo_obj_t x_in) {             \
        xo_float_t x = arg(x_in);                            \
        return xo_obj_new_bool(expr);                        \
    }                                                        \
    static XO_DEFINE_CONST_FUN_OBJ_1(math_##name##_obj, math_##name)

// Rounding functions returning an int (NaN and infinities raise in the conversion).
#define MATH_ROUND_1(name, expr)                             \
    static xo_obj_t math_##name(xo_obj_t x_in) {             \
        xo_float_t x = arg(x_in);                            \
        return xo_obj_new_int_from_float(expr);              \
    }                                                        \
    static XO_DEFINE_CONST_FUN_OBJ_1(math_##name##_obj, math_##name)

// sqrt(x): ValueError for x < 0.
static xo_obj_t math_sqrt(xo_obj_t x_in) {
    xo_float_t x = arg(x_in);
    // NaN compares false here, so it passes the guard and comes back from sqrtf as NaN. Negative
    // zero passes too.
    if (x < 0.0f) {
        raise_domain_error();
    }
    return xo_obj_new_float(sqrtf(x));
}
static XO_DEFINE_CONST_FUN_OBJ_1(math_sqrt_obj, math_sqrt);

// log(x[, base]): ValueError for x <= 0 and for a base <= 0 or equal to 1.
static xo_obj_t math_log(size_t n_args, const xo_obj_t *args) {
    xo_float_t x = arg(args[0]);
    // Zero is refused along with the negatives, since logf(0) would give minus infinity. NaN fails
    // the comparison and goes through.
    if (x <= 0.0f) {
        raise_domain_error();
    }
    xo_float_t ln_x = logf(x);
    if (n_args == 1) {
        return xo_obj_new_float(ln_x);
    }
    // The base is converted only after x has passed its check, so an x outside the domain is
    // reported first.
    xo_float_t base = arg(args[1]);
    // A base of 1 has the logarithm 0 and would make the division below a division by zero.
    if (base <= 0.0f || base == 1.0f) {
        raise_domain_error();
    }
    // Change of base: log(8, 2) is about 2.0794 / 0.6931, so 3 up to single-precision rounding.
    return xo_obj_new_float(ln_x / logf(base));
}
static XO_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(math_log_obj, 1, 2, math_log);

// Each of these lines defines a function and its function object, here math_pow and math_pow_obj,
// which the globals table refers to. The expression may use x and y because the macro declares
// them as the converted arguments.
MATH_FUN_2(pow, powf(x, y));
MATH_FUN_1(exp, expf(x));
MATH_FUN_1(cos, cosf(x));
MATH_FUN_1(sin, sinf(x));
MATH_FUN_1(tan, tanf(x));
MATH_FUN_1(acos, acosf(x));
MATH_FUN_1(asin, asinf(x));
MATH_FUN_1(atan, atanf(x));
// The macro's x is the first argument, the one Python calls y, so passing x then y keeps the
// order: atan2(1, 0) calls atan2f(1, 0), which is pi/2.
MATH_FUN_2(atan2, atan2f(x, y));  // the arguments in Python's order: atan2(y, x)
// The float is made whole first and then converted to an int: ceil(2.1) gives 3 and ceil(-2.1)
// gives -2.
MATH_ROUND_1(ceil, ceilf(x));
MATH_FUN_2(copysign, copysignf(x, y));
MATH_FUN_1(fabs, fabsf(x));
// Rounds towards minus infinity, whereas trunc below drops the fraction: for -2.5 floor gives -3
// and trunc gives -2.
MATH_ROUND_1(floor, floorf(x));
// The result takes the sign of x, unlike Python's % operator: fmod(-7, 3) is -1, while -7 % 3 is
// 2.
MATH_FUN_2(fmod, fmodf(x, y));
MATH_TEST_1(isfinite, std::isfinite(x));
MATH_TEST_1(isinf, std::isinf(x));
MATH_TEST_1(isnan, std::isnan(x));
MATH_ROUND_1(trunc, truncf(x));
// The factor is pi / 180 in single precision, and the one for degrees is 180 / pi; radians(180)
// gives about 3.14159.
MATH_FUN_1(radians, x * 0.017453292f);
MATH_FUN_1(degrees, x * 57.295776f);

// frexp(x): (mantissa, exponent) with x = mantissa * 2**exponent.
static xo_obj_t math_frexp(xo_obj_t x_in) {
    // Starts at 0 because C leaves the stored exponent unspecified for NaN and infinities. For
    // other nonzero values the mantissa's magnitude lies in [0.5, 1): 8.0 gives (0.5, 4), and 0.0
    // gives (0.0, 0).
    int exp = 0;
    xo_float_t mantissa = frexpf(arg(x_in), &exp);
    // The exponent can go straight into a small int, since for finite single-precision values it
    // stays between -148 and 128.
    xo_obj_t pair[2] = {xo_obj_new_float(mantissa), xo_obj_new_small_int(exp)};
    return xo_obj_new_tuple(2, pair);
}
static XO_DEFINE_CONST_FUN_OBJ_1(math_frexp_obj, math_frexp);

// ldexp(x, n): x * 2**n.
static xo_obj_t math_ldexp(xo_obj_t x_in, xo_obj_t n_in) {
    // scalbnf scales by the float radix, which is 2, so ldexp(0.5, 4) gives 8.0. A result too
    // large for a float becomes infinity; no error is raised here.
    return xo_obj_new_float(scalbnf(arg(x_in), (int)xo_obj_get_int(n_in)));
}
static XO_DEFINE_CONST_FUN_OBJ_2(math_ldexp_obj, math_ldexp);

// modf(x): (fractional part, integral part), both with the sign of x.
static xo_obj_t math_modf(xo_obj_t x_in) {
    xo_float_t integral;
    // modff returns the fraction and stores the whole part through the pointer: -2.5 gives (-0.5,
    // -2.0).
    xo_float_t frac = modff(arg(x_in), &integral);
    xo_obj_t pair[2] = {xo_obj_new_float(frac), xo_obj_new_float(integral)};
    return xo_obj_new_tuple(2, pair);
}
static XO_DEFINE_CONST_FUN_OBJ_1(math_modf_obj, math_modf);

// The constants e and pi sit in the table as encoded handles, not as pointers to objects.
// ROM_FLOAT replaces the two lowest bits with the tag 2 and subtracts an offset: pi, 0x40490FDB,
// becomes 0x40490FDA and then 0xC0C90FDA. The encoding must stay the same as that of
// xo_obj_new_float, or programs would read other values.
static const xo_rom_map_elem_t math_module_globals_table[] = {
    {XO_ROM_QSTR(XO_QSTR___name__), XO_ROM_QSTR(XO_QSTR_math)},
    {XO_ROM_QSTR(XO_QSTR_e), ROM_FLOAT(2.71828182845904523536f)},
    {XO_ROM_QSTR(XO_QSTR_pi), ROM_FLOAT(3.14159265358979323846f)},
    {XO_ROM_QSTR(XO_QSTR_sqrt), XO_ROM_PTR(&math_sqrt_obj)},
    {XO_ROM_QSTR(XO_QSTR_pow), XO_ROM_PTR(&math_pow_obj)},
    {XO_ROM_QSTR(XO_QSTR_exp), XO_ROM_PTR(&math_exp_obj)},
    {XO_ROM_QSTR(XO_QSTR_log), XO_ROM_PTR(&math_log_obj)},
    {XO_ROM_QSTR(XO_QSTR_cos), XO_ROM_PTR(&math_cos_obj)},
    {XO_ROM_QSTR(XO_QSTR_sin), XO_ROM_PTR(&math_sin_obj)},
    {XO_ROM_QSTR(XO_QSTR_tan), XO_ROM_PTR(&math_tan_obj)},
    {XO_ROM_QSTR(XO_QSTR_acos), XO_ROM_PTR(&math_acos_obj)},
    {XO_ROM_QSTR(XO_QSTR_asin), XO_ROM_PTR(&math_asin_obj)},
    {XO_ROM_QSTR(XO_QSTR_atan), XO_ROM_PTR(&math_atan_obj)},
    {XO_ROM_QSTR(XO_QSTR_atan2), XO_ROM_PTR(&math_atan2_obj)},
    {XO_ROM_QSTR(XO_QSTR_ceil), XO_ROM_PTR(&math_ceil_obj)},
    {XO_ROM_QSTR(XO_QSTR_copysign), XO_ROM_PTR(&math_copysign_obj)},
    {XO_ROM_QSTR(XO_QSTR_fabs), XO_ROM_PTR(&math_fabs_obj)},
    {XO_ROM_QSTR(XO_QSTR_floor), XO_ROM_PTR(&math_floor_obj)},
    {XO_ROM_QSTR(XO_QSTR_fmod), XO_ROM_PTR(&math_fmod_obj)},
    {XO_ROM_QSTR(XO_QSTR_frexp), XO_ROM_PTR(&math_frexp_obj)},
    {XO_ROM_QSTR(XO_QSTR_ldexp), XO_ROM_PTR(&math_ldexp_obj)},
    {XO_ROM_QSTR(XO_QSTR_modf), XO_ROM_PTR(&math_modf_obj)},
    {XO_ROM_QSTR(XO_QSTR_isfinite), XO_ROM_PTR(&math_isfinite_obj)},
    {XO_ROM_QSTR(XO_QSTR_isinf), XO_ROM_PTR(&math_isinf_obj)},
    {XO_ROM_QSTR(XO_QSTR_isnan), XO_ROM_PTR(&math_isnan_obj)},
    {XO_ROM_QSTR(XO_QSTR_trunc), XO_ROM_PTR(&math_trunc_obj)},
    {XO_ROM_QSTR(XO_QSTR_radians), XO_ROM_PTR(&math_radians_obj)},
    {XO_ROM_QSTR(XO_QSTR_degrees), XO_ROM_PTR(&math_degrees_obj)},
};
XO_DEFINE_CONST_DICT(xo_module_math_globals, math_module_globals_table);
