// Integers as the object model sees them: creating ints from machine words, reading them
// back, and their text. Small ints live in the handle; larger values are int objects.
#pragma once

#include "py/obj.h"

// The value of the int object [o] as a machine integer; raises OverflowError "overflow
// converting long int to machine word" outside the signed 32-bit range.
xo_int_t xo_obj_int_get_checked(xo_const_obj_t o);
// The value of the int object [o] reduced to a machine word (never fails).
xo_int_t xo_obj_int_get_truncated(xo_const_obj_t o);
// -1, 0 or 1: the sign of the int (small or object) [o].
int xo_obj_int_sign(xo_obj_t o);
// The value of the int object [o] as a float.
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
xo_obj_t xo_obj_int_binary_op(xo_binary_op_t op, xo_obj_t lhs, xo_obj_t rhs);
