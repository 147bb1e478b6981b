// The methods of int: bit_length, the class method from_bytes and to_bytes.
#include <cstring>

#include "py/argcheck.h"
#include "py/binary.h"
#include "py/objdict.h"
#include "py/objexcept.h"
#include "py/objfun_native.h"
#include "py/objint.h"
#include "py/objstr.h"
#include "py/runtime.h"
#include "supervisor/shared/translate/translate.h"

// Gives int its three Python-level methods. bit_length works on the magnitude, reading a small int
// from its handle and anything else from the mpz digits. from_bytes and to_bytes parse their
// arguments first, reject what they cannot handle, and only then pass the bytes to the shared
// conversion routines. The helper here tests for 0 because __builtin_clz is undefined for it.
static size_t word_bit_length(xo_uint_t v) { return v == 0 ? 0 : 32 - (size_t)__builtin_clz(v); }

// bit_length(): the number of bits of the magnitude (0 for 0).
static xo_obj_t int_bit_length(xo_obj_t self) {
    if (xo_obj_is_small_int(self)) {
        xo_int_t v = xo_obj_small_int_value(self);
        // Negating after the cast to unsigned cannot overflow. For -5 the magnitude is 5, binary
        // 101, so the result is 3.
        return XO_OBJ_NEW_SMALL_INT(word_bit_length(v < 0 ? -(xo_uint_t)v : (xo_uint_t)v));
    }
    const mpz_t *z = &((const xo_obj_int_t *)self)->mpz;
    // Without this test the index z->len - 1 below would wrap around.
    if (z->len == 0) {
        return XO_OBJ_NEW_SMALL_INT(0);
    }
    // Every digit below the top one counts in full. Three digits with a top digit of 5 give two
    // digit widths plus 3 bits.
    size_t bits = 8 * sizeof(mpz_dig_t) * (z->len - 1) + word_bit_length(z->dig[z->len - 1]);
    return xo_obj_new_int_from_uint(bits);
}
static XO_DEFINE_CONST_FUN_OBJ_1(int_bit_length_obj, int_bit_length);

static bool is_little(xo_obj_t byteorder) { return xo_obj_equal(byteorder, XO_OBJ_NEW_QSTR(XO_QSTR_little)); }

// from_bytes(bytes, byteorder='big', *, signed=False), a class method: always an int.
static xo_obj_t int_from_bytes(size_t n_args, const xo_obj_t *args, xo_map_t *kws) {
    // The order must match the table below, since these constants index vals.
    enum { ARG_bytes, ARG_byteorder, ARG_signed };
    static const xo_arg_t allowed[] = {
        {XO_QSTR_bytes, XO_ARG_REQUIRED | XO_ARG_OBJ, {.u_rom_obj = XO_ROM_NONE}},
        {XO_QSTR_byteorder, XO_ARG_OBJ, {.u_rom_obj = XO_ROM_QSTR(XO_QSTR_big)}},
        {XO_QSTR_signed, XO_ARG_KW_ONLY | XO_ARG_BOOL, {.u_bool = false}},
    };
    xo_arg_val_t vals[3];
    xo_arg_parse_all(n_args - 1, args + 1, kws, 3, allowed, vals);  // args[0] is the class
    if (vals[ARG_signed].u_bool) {
        xo_raise_msg_varg(&xo_type_NotImplementedError, XO_ERROR_TEXT("%q=%q"), XO_QSTR_signed, XO_QSTR_True);
    }
    xo_obj_t byteorder = vals[ARG_byteorder].u_obj;
    bool little = is_little(byteorder);
    // Any other byteorder raises ValueError here, before the buffer is requested.
    if (!little && !xo_obj_equal(byteorder, XO_OBJ_NEW_QSTR(XO_QSTR_big))) {
        xo_raise_ValueError_varg(XO_ERROR_TEXT("Invalid %q"), XO_QSTR_byteorder);
    }
    xo_buffer_info_t buf;
    xo_get_buffer_raise(vals[ARG_bytes].u_obj, &buf, XO_BUF_READ);
    // The bytes 01 00 give 256 when big-endian and 1 when little-endian.
    return xo_obj_int_from_bytes_impl(!little, buf.len, (const byte *)buf.buf);
}
// The minimum of 2 counts the class and the bytes argument.
static XO_DEFINE_CONST_FUN_OBJ_KW(int_from_bytes_fun_obj, 2, int_from_bytes);
static const xo_rom_obj_static_class_method_t int_from_bytes_obj = {
    {&xo_type_classmethod}, XO_ROM_PTR(&int_from_bytes_fun_obj)};

// to_bytes(length=1, byteorder='big', *, signed=False): exactly length bytes of two's
// complement; OverflowError when the value does not fit.
static xo_obj_t int_to_bytes(size_t n_args, const xo_obj_t *args, xo_map_t *kws) {
    enum { ARG_length, ARG_byteorder, ARG_signed };
    static const xo_arg_t allowed[] = {
        {XO_QSTR_length, XO_ARG_INT, {.u_int = 1}},
        {XO_QSTR_byteorder, XO_ARG_OBJ, {.u_rom_obj = XO_ROM_QSTR(XO_QSTR_big)}},
        {XO_QSTR_signed, XO_ARG_KW_ONLY | XO_ARG_BOOL, {.u_bool = false}},
    };
    xo_arg_val_t vals[3];
    xo_arg_parse_all(n_args - 1, args + 1, kws, 3, allowed, vals);
    xo_int_t length = vals[ARG_length].u_int;
    // Rejected before the casts to size_t, which would turn a negative length into a huge one.
    if (length < 0) {
        xo_raise_ValueError(nullptr);
    }
    // Runs before the buffer is allocated, and is the reason the result of the write below can be
    // ignored.
    xo_obj_int_buffer_overflow_check(args[0], (size_t)length, vals[ARG_signed].u_bool);
    vstr_t out;
    vstr_init_len(&out, (size_t)length);
    std::memset(out.buf, 0, out.len);
    (void)xo_obj_int_to_bytes_impl(args[0], !is_little(vals[ARG_byteorder].u_obj), out.len, (byte *)out.buf);
    return xo_obj_new_bytes_from_vstr(&out);
}
static XO_DEFINE_CONST_FUN_OBJ_KW(int_to_bytes_obj, 1, int_to_bytes);

static const xo_rom_map_elem_t int_locals_table[] = {
    {XO_ROM_QSTR(XO_QSTR_bit_length), XO_ROM_PTR(&int_bit_length_obj)},
    {XO_ROM_QSTR(XO_QSTR_from_bytes), XO_ROM_PTR(&int_from_bytes_obj)},
    {XO_ROM_QSTR(XO_QSTR_to_bytes), XO_ROM_PTR(&int_to_bytes_obj)},
};
XO_DEFINE_CONST_DICT(xo_obj_int_locals_dict, int_locals_table);
