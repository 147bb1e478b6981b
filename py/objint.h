// The int type: small ints live in the handle (31-bit signed); every other value is an int
// object holding an mpz_t. Arithmetic returns a small int whenever the result fits, and
// all operations accept either form: equal values compare and hash alike.
#pragma once

#include "py/mpz.h"
#include "py/obj.h"

// An int object. Immutable once returned.
typedef struct _xo_obj_int_t {
    xo_obj_base_t base;
    mpz_t mpz;
} xo_obj_int_t;

// The methods of int (bit_length, from_bytes, to_bytes); in py/objint_methods.cpp.
extern const xo_obj_dict_t xo_obj_int_locals_dict;

// Returns a small int when [value] fits (xo_obj_new_int, py/obj.h), else an int object.
// The 64-bit forms always make an int object (callers use them for values known not to fit).
xo_obj_t xo_obj_new_int_from_ll(long long value);
xo_obj_t xo_obj_new_int_from_ull(unsigned long long value);
// Returns the int of the float [f] truncated toward zero; raises ValueError for NaN and
// OverflowError for an infinity ("can't convert %s to int").
xo_obj_t xo_obj_new_int_from_float(xo_float_t f);
// Returns an int object from the digits of [base] at [*str] ([len] bytes, underscores
// skipped), negated when [neg]; advances [*str] past the characters used.
xo_obj_t xo_obj_new_int_from_str_len(const char **str, size_t len, bool neg, unsigned int base);
// Returns the unsigned int in the [len] bytes at [buf], most significant first when
// [big_endian].
xo_obj_t xo_obj_int_from_bytes_impl(bool big_endian, size_t len, const byte *buf);
// Writes the two's complement of the int [self_in] into the [len] bytes of [buf]; returns
// whether it fitted (see mpz_as_bytes).
bool xo_obj_int_to_bytes_impl(xo_obj_t self_in, bool big_endian, size_t len, byte *buf);

// The value of the int [o] as a machine integer; raises OverflowError "overflow
// converting long int to machine word" outside the signed 32-bit range.
xo_int_t xo_obj_int_get_checked(xo_const_obj_t o);
// The value of the int [o] reduced to a machine word (never fails).
xo_int_t xo_obj_int_get_truncated(xo_const_obj_t o);
// -1, 0 or 1: the sign of the int (small or object) [o].
int xo_obj_int_sign(xo_obj_t o);
// The value of the int [o] as a float.
xo_float_t xo_obj_int_as_float_impl(xo_obj_t o);
// The text of the int [self_in] in [base] (2 to 16) into [*buf] of [*buf_size] bytes,
// replaced by a heap buffer when too small (the caller frees a buffer that changed).
// [prefix] goes between the sign and the digits, [base_char] is 'a' or 'A' for digits
// above 9, [comma] a grouping character or 0. Sets [*fmt_size] to the text's length and
// returns its first character (which need not be the buffer's start).
char *xo_obj_int_formatted(char **buf, size_t *buf_size, size_t *fmt_size, xo_const_obj_t self_in,
                           int base, const char *prefix, char base_char, char comma);
// The buffer size xo_obj_int_formatted needs for [num_bits] of magnitude.
size_t xo_int_format_size(size_t num_bits, int base, const char *prefix, char comma);

// The slots of int, for types that delegate to it (bool).
void xo_obj_int_print(const xo_print_t *print, xo_obj_t self_in, xo_print_kind_t kind);
xo_obj_t xo_obj_int_unary_op(xo_unary_op_t op, xo_obj_t o);
// [lhs] [op] [rhs] where [lhs] is an int (small or object); XO_OBJ_NULL when unsupported.
xo_obj_t xo_obj_int_binary_op(xo_binary_op_t op, xo_obj_t lhs, xo_obj_t rhs);
xo_obj_t xo_obj_int_make_new(const xo_obj_type_t *type, size_t n_args, size_t n_kw,
                             const xo_obj_t *args);
