// Strings as the object model sees them: the str/bytes record, equality, hashing and the
// quoting printers. (str values are interned handles or str objects; bytes are objects.)
#pragma once

#include "py/obj.h"

// A str or bytes object. [data] holds [len] bytes (heap data has a NUL after them); [hash]
// is the 8-bit interned-string hash of the data, or 0 when not yet computed.
typedef struct _xo_obj_str_t {
    xo_obj_base_t base;
    size_t hash;
    size_t len;
    const byte *data;
} xo_obj_str_t;

// The binary_op slot of str and bytes: comparisons between two values of the same kind.
xo_obj_t xo_obj_str_binary_op(xo_binary_op_t op, xo_obj_t lhs, xo_obj_t rhs);

// Whether [type] is str, bytes or a type sharing their operations (its binary_op slot is
// the string one).
static inline bool xo_obj_is_str_or_bytes_type(const xo_obj_type_t *type) {
    return xo_type_has_slot(type, binary_op) &&
           xo_type_get_slot(type, binary_op) == xo_obj_str_binary_op;
}

// The bytes and length ([*len]) of the str or bytes value [o], without a type check.
const byte *xo_obj_str_get_data_no_check(xo_const_obj_t o, size_t *len);
// The 8-bit hash of the str or bytes value [o]: the stored one, or computed when 0.
size_t xo_obj_str_get_hash(xo_const_obj_t o);
// Whether the str values [a] and [b] are equal.
bool xo_obj_str_equal(xo_obj_t a, xo_obj_t b);

// Prints [len] bytes at [data] quoted as a str literal, or as a bytes literal (without the
// b) when [is_bytes].
void xo_str_print_quoted(const xo_print_t *print, const byte *data, size_t len, bool is_bytes);
// Prints [len] bytes at [data] as a JSON string.
void xo_str_print_json(const xo_print_t *print, const byte *data, size_t len);
