// Packing values into bytes and back after a struct format: the format walk behind the
// struct module's functions.
#pragma once

#include "py/obj.h"

// The number of bytes the format [fmt_in] (a str or bytes) describes. Raises ValueError
// "bad typecode" for an unknown code (or any code but s after '='), and OverflowError
// "struct format too large" for a repeat count or total size that does not fit.
size_t shared_modules_struct_calcsize(xo_obj_t fmt_in);

// Packs the [n_args] values [args] after [fmt_in] into the region [start, end). Raises
// RuntimeError "Buffer too small" when the format does not fit the region, the element
// errors of py/binary.h, and last ValueError "%q length must be %d" when the number of
// values is not the format's (the values taken until then are already written).
void shared_modules_struct_pack_into(xo_obj_t fmt_in, byte *start, byte *end, size_t n_args,
                                     const xo_obj_t *args);

// The tuple of values that [fmt_in] reads from the region [start, end). With [exact_size]
// the region must be exactly the format's size (RuntimeError "buffer size must match
// format"), otherwise at least that size (RuntimeError "buffer too small").
xo_obj_t shared_modules_struct_unpack_from(xo_obj_t fmt_in, byte *start, byte *end, bool exact_size);
