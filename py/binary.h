// Element type codes shared by arrays, memory views, the buffer protocol and struct, and the
// conversions between stored bytes and values (native element access, struct elements in
// either byte order, binary16 half floats, the fit test of integer stores).
#pragma once

#include "py/obj.h"

// The element code of a bytearray: an unsigned byte that struct formats do not accept.
#define XO_BYTEARRAY_TYPECODE (1)

// The size of element [val_type] in mode [struct_type] ('@' native: aligned to its size;
// '<' or '>' standard: alignment 1, the bytearray code refused), and its alignment into
// [*palign] when [palign] is not null. Raises ValueError "bad typecode" for an unknown code
// or any other mode character.
size_t xo_binary_get_size(char struct_type, char val_type, size_t *palign);

// Whether [typecode] stores floats (f, d, e).
bool xo_binary_is_float_code(char typecode);

// The element [index] of the native-layout storage [p] of [typecode] elements.
xo_obj_t xo_binary_get_val_array(char typecode, const void *p, size_t index);
// Stores [val_in] as element [index] of the storage [p]: floats for f, d and e; integers
// after the fit test (OverflowError "value must fit in %d byte(s)"), anything else through
// the integer conversion (TypeError "can't convert %s to int"). Nothing is written when it
// raises.
void xo_binary_set_val_array(char typecode, void *p, size_t index, xo_obj_t val_in);
// Stores the machine integer [val] as element [index], truncated to the element (8-byte
// elements are sign-extended from the word).
void xo_binary_set_val_array_from_int(char typecode, void *p, size_t index, xo_int_t val);

// The value of the [size] bytes at [src] (at most 8), most significant first when
// [big_endian], sign-extended when [is_signed].
long long xo_binary_get_int(size_t size, bool is_signed, bool big_endian, const byte *src);
// Writes the low [val_sz] bytes (at most 4) of [val] at [dest] in the given order.
void xo_binary_set_int(size_t val_sz, bool big_endian, byte *dest, xo_uint_t val);

// Reads one struct element of [val_type] at [*ptr] in mode [struct_type] ('@', '<' or '>'),
// aligning [*ptr] first in native mode (measured from [p_base]), and advances [*ptr] past it.
xo_obj_t xo_binary_get_val(char struct_type, char val_type, byte *p_base, byte **ptr);
// Writes [val_in] as one struct element at [*ptr] the same way. Raises as
// xo_binary_set_val_array; bytes before the element may already be written on failure.
void xo_binary_set_val(char struct_type, char val_type, xo_obj_t val_in, byte *p_base, byte **ptr);

// The fit test of integer stores and int.to_bytes: whether [val] fits [nbytes] bytes
// ([is_signed] or unsigned). Raises OverflowError "value must fit in %d byte(s)".
void xo_small_int_buffer_overflow_check(xo_int_t val, size_t nbytes, bool is_signed);
// The same test for the int [self_in] (small or object), at any [nbytes].
void xo_obj_int_buffer_overflow_check(xo_obj_t self_in, size_t nbytes, bool is_signed);

// The binary16 bits of [f]: ties round away from zero, 65520 and above become infinity,
// values below the smallest subnormal become signed zeros.
uint16_t xo_binary_float_to_half(float f);
// The float of the binary16 bits [h] (exact).
float xo_binary_half_to_float(uint16_t h);
