// Strings as the object model sees them: the str/bytes record, equality, hashing and the
// quoting printers. (str values are interned handles or str objects; bytes are objects.)
#pragma once

#include "py/obj.h"

// A str or bytes object. [data] holds [len] bytes (heap data has a NUL after them).
// [hash] carries two facts in one word:
// - bits 0-7 (XO_STR_HASH_MASK): the 8-bit interned-string hash of the data, or 0 when not
//   yet computed (constant objects keep 0, they live in read-only memory). Every reader
//   masks: read it through xo_obj_str_stored_hash, never as the whole word.
// - bit 8 (XO_STR_CHARS_KNOWN) set: bits 11 and up hold the text's length in characters.
//   Only str objects carry it, filled the first time a character position is needed, and
//   only in an object whose hash is already stored (so never in read-only memory). When
//   that count equals len the text is ASCII and character indices are byte offsets.
// - bit 9 (XO_STR_GROWN): [data] is the start of a heap block made by concatenation, which
//   several strs may share, each seeing a prefix of it. The longest of them (the frontier)
//   has its NUL at [len]; a later concatenation onto the frontier writes its new text into
//   the block's unused tail instead of copying the whole text. A shorter one sees its bytes
//   unchanged, but the byte at its [len] is then text (never 0), not a NUL: read such a
//   str as a C string only through xo_obj_str_get_str.
// - bit 10 (XO_STR_HASH_ZERO), only with XO_STR_GROWN: the stored hash 1 stands for a
//   running hash of 0 (stored as 1, as always), so that the next + can go on from it.
// A creator that stores only the 8-bit hash leaves the count unknown, which is always
// correct: it is counted again when needed.
typedef struct _xo_obj_str_t {
    xo_obj_base_t base;
    size_t hash;
    size_t len;
    const byte *data;
} xo_obj_str_t;

#define XO_STR_HASH_MASK ((size_t)0xFF)
#define XO_STR_CHARS_KNOWN ((size_t)0x100)
#define XO_STR_GROWN ((size_t)0x200)
#define XO_STR_HASH_ZERO ((size_t)0x400)
#define XO_STR_CHARS_SHIFT 11

// The 8-bit hash stored in [s] (0 when not yet computed).
static inline size_t xo_obj_str_stored_hash(const xo_obj_str_t *s) {
    return s->hash & XO_STR_HASH_MASK;
}

// A constant str object [obj_name] over the literal [text]; its hash is computed when asked
// (a constant keeps 0 there).
#define XO_DEFINE_CONST_STR(obj_name, text) \
    const xo_obj_str_t obj_name = {{&xo_type_str}, 0, sizeof(text) - 1, (const byte *)(text)}

// The binary_op slot of str and bytes: comparisons between two values of the same kind.
xo_obj_t xo_obj_str_binary_op(xo_binary_op_t op, xo_obj_t lhs, xo_obj_t rhs);
// The operators beyond comparison (%, *, +, in), for xo_obj_str_binary_op.
xo_obj_t xo_obj_str_binary_op_more(xo_binary_op_t op, xo_obj_t lhs, xo_obj_t rhs);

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
// The length in characters of the str value [o] (interned handle or str object): the
// count kept in the object's hash word, else counted (and kept when the object can hold it).
size_t xo_obj_str_char_count(xo_const_obj_t o);
// Whether the str values [a] and [b] are equal.
bool xo_obj_str_equal(xo_obj_t a, xo_obj_t b);

// Prints [len] bytes at [data] quoted as a str literal, or as a bytes literal (without the
// b) when [is_bytes].
void xo_str_print_quoted(const xo_print_t *print, const byte *data, size_t len, bool is_bytes);
// Prints [len] bytes at [data] as a JSON string.
void xo_str_print_json(const xo_print_t *print, const byte *data, size_t len);

// ---- Creators (py/objstr.cpp) -----------------------------------------------------------------
// Every str creator that takes outside bytes checks UTF-8 and raises UnicodeError (no
// message) for invalid data; those that say so return the interned handle when the text is
// already interned.

// The empty bytes object.
extern const xo_obj_str_t xo_const_empty_bytes_obj;
// A str of the [len] bytes at [data] (checked; interned handle when there is one).
xo_obj_t xo_obj_new_str(const char *data, size_t len);
// xo_obj_new_str for the zero-terminated [text].
xo_obj_t xo_obj_new_str_from_cstr(const char *text);
// A new object of [type] with a copy of [len] bytes at [data] and its hash; with null
// [data] only [len] is set and the caller fills data and hash before publishing it.
xo_obj_t xo_obj_new_str_copy(const xo_obj_type_t *type, const byte *data, size_t len);
// The interned handle of the [len] bytes at [data] (interning them).
xo_obj_t xo_obj_new_str_via_qstr(const char *data, size_t len);
// Takes over [vstr]'s buffer as a [type] string (interned handle for an interned str);
// the builder is left empty. No UTF-8 check.
xo_obj_t xo_obj_new_str_type_from_vstr(const xo_obj_type_t *type, vstr_t *vstr);
// As xo_obj_new_str_type_from_vstr, but a str is always a new object: for texts built by
// an operation (+, %, format, join, replace, center, *), which are seldom interned names, so
// the look-up would mostly be wasted. (Nothing relies on a str being an interned handle.)
xo_obj_t xo_obj_new_str_built_from_vstr(const xo_obj_type_t *type, vstr_t *vstr);
// As xo_obj_new_str_type_from_vstr for str, after a UTF-8 check.
xo_obj_t xo_obj_new_str_from_vstr(vstr_t *vstr);
// As xo_obj_new_str_type_from_vstr for str, for text known to be valid UTF-8.
xo_obj_t xo_obj_new_str_from_utf8_vstr(vstr_t *vstr);
// As xo_obj_new_str_type_from_vstr for bytes.
xo_obj_t xo_obj_new_bytes_from_vstr(vstr_t *vstr);
// A bytes object with a copy of the [len] bytes at [data].
xo_obj_t xo_obj_new_bytes(const byte *data, size_t len);
// A bytes object of [len] zero bytes.
xo_obj_t xo_obj_new_bytes_of_zeros(size_t len);
// xo_obj_new_str for str [type], xo_obj_new_bytes otherwise.
xo_obj_t xo_obj_new_str_of_type(const xo_obj_type_t *type, const byte *data, size_t len);
// The interned handle of the text of the str or bytes value [o]; raises the
// implicit-conversion TypeError for anything else.
xo_obj_t xo_obj_str_intern_checked(xo_obj_t o);

// ---- Reading ----------------------------------------------------------------------------------
// Raises TypeError "can't convert '%q' object to %q implicitly" for [o].
[[noreturn]] void xo_obj_str_bad_implicit_conversion(xo_const_obj_t o);
// The bytes and length ([*len]) of the str or bytes value [o]; raises the implicit-
// conversion TypeError for anything else.
const byte *xo_obj_str_get_data(xo_const_obj_t o, size_t *len);
// xo_obj_str_get_data without the length, NUL-terminated (for a str in a grown block, a
// terminated copy).
const char *xo_obj_str_get_str(xo_const_obj_t o);
// The qstr of an interned handle or of a str object (interned on the way); raises the
// implicit-conversion TypeError for anything else.
qstr xo_obj_str_get_qstr(xo_const_obj_t o);
// The first byte of the character (str: counting characters) or byte (bytes) at [index]
// of the [len] bytes at [data], which hold [chars] characters (str; for bytes [chars] is
// [len]); [is_slice] clamps instead of raising IndexError. Raises TypeError for a str index
// that is not an integer.
const byte *xo_str_index_to_ptr(const xo_obj_type_t *type, const byte *data, size_t len,
                                size_t chars, xo_obj_t index, bool is_slice);
// The first (direction 1) or last (-1) place of the [nlen] bytes at [n] in the [hlen]
// bytes at [h], or null.
const byte *xo_find_subbytes(const byte *h, size_t hlen, const byte *n, size_t nlen,
                             int direction);

// ---- Slots, methods and formatting --------------------------------------------------------------
xo_obj_t xo_obj_str_make_new(const xo_obj_type_t *type, size_t n_args, size_t n_kw,
                             const xo_obj_t *args);
xo_obj_t xo_obj_bytes_make_new(const xo_obj_type_t *type, size_t n_args, size_t n_kw,
                               const xo_obj_t *args);
// The subscr slot of str and bytes: an item or a step-1 slice; stores are unsupported.
xo_obj_t xo_obj_str_subscr(xo_obj_t self, xo_obj_t index, xo_obj_t value);
// The iterators: characters as interned one-character strs, bytes as small ints.
xo_obj_t xo_obj_new_str_iterator(xo_obj_t str, xo_obj_iter_buf_t *iter_buf);
xo_obj_t xo_obj_new_bytes_iterator(xo_obj_t bytes, xo_obj_iter_buf_t *iter_buf);
// The buffer slot: read requests only (type code 'B').
int xo_obj_str_get_buffer(xo_obj_t o, xo_buffer_info_t *bufinfo, unsigned flags);
extern const xo_obj_dict_t xo_obj_str_locals_dict;
extern const xo_obj_dict_t xo_obj_bytes_locals_dict;
// bytes.hex([sep]), which memoryview shares: any readable buffer as hexadecimal digits.
struct _xo_obj_fun_builtin_var_t;
extern const struct _xo_obj_fun_builtin_var_t xo_obj_bytes_hex_obj;

// (py/objstr_format.cpp) [pattern] % [args]: the % formatting of str and bytes patterns.
xo_obj_t xo_obj_str_modulo_format(xo_obj_t pattern, xo_obj_t args);
// str.format / bytes.format: [args][0] the format text, then positional arguments, then
// the keyword map in [kwargs] (may be null).
xo_obj_t xo_obj_str_format(size_t n_args, const xo_obj_t *args);
xo_obj_t xo_obj_str_format_kw(size_t n_args, const xo_obj_t *args, xo_map_t *kwargs);
