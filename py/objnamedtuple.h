// Named tuples: tuple types whose items are also read as attributes by field name.
#pragma once

#include <cstddef>

#include "py/obj.h"
#include "py/objtuple.h"
#include "py/qstr.h"

// A named-tuple type: a type record with exactly the eight slots below, followed by the
// field count and the field names. An instance is an ordinary tuple record whose type is
// such a type, so every tuple operation (length, hashing, comparison, indexing, slicing,
// iteration, concatenation) works on it unchanged; only construction, printing and
// attribute access differ. Types made by programs live on the heap; types of built-in
// modules (time.struct_time) are constant records made with xo_rom_namedtuple_type.
#define XO_NAMEDTUPLE_NUM_SLOTS (8)

typedef struct _xo_obj_namedtuple_type_t {
    xo_obj_empty_type_t base;
    xo_type_slot_t slots[XO_NAMEDTUPLE_NUM_SLOTS];
    size_t n_fields;
    qstr fields[];
} xo_obj_namedtuple_type_t;

// The slots every named-tuple type shares with the tuple type's own.
xo_obj_t xo_obj_namedtuple_make_new(const xo_obj_type_t *type, size_t n_args, size_t n_kw,
                                    const xo_obj_t *args);
void xo_obj_namedtuple_print(const xo_print_t *print, xo_obj_t o, xo_print_kind_t kind);
void xo_obj_namedtuple_attr(xo_obj_t self_in, qstr attr, xo_obj_t *dest);

// The constant form of xo_obj_namedtuple_type_t with room for [N] field names; the same
// layout, so a pointer to one may be used as a pointer to the other.
template <size_t N>
struct xo_rom_namedtuple_type_t {
    xo_obj_empty_type_t base;
    xo_type_slot_t slots[XO_NAMEDTUPLE_NUM_SLOTS];
    size_t n_fields;
    qstr fields[N];
};

// The slot positions of a named-tuple type (1-based, 0 = absent), in the order of the
// type record's index members: make_new, print, call, unary_op, binary_op, attr, subscr,
// iter, buffer, protocol, parent, locals_dict.
#define XO_NAMEDTUPLE_SLOT_INDEX {1, 2, 0, 3, 4, 5, 6, 7, 0, 0, 8, 0}

// The slot table of a named-tuple type constructed by [make_new].
#define XO_NAMEDTUPLE_SLOTS(make_new_fun)                                            \
    {                                                                                \
        {.make_new = (make_new_fun)}, {.print = xo_obj_namedtuple_print},              \
        {.unary_op = xo_obj_tuple_unary_op}, {.binary_op = xo_obj_tuple_binary_op},   \
        {.attr = xo_obj_namedtuple_attr}, {.subscr = xo_obj_tuple_subscr},            \
        {.iter = {.getiter = xo_obj_tuple_getiter}}, {.parent = &xo_type_tuple},      \
    }

// Builds the constant record of a named-tuple type called [name] with the given field
// names and constructor [make_new], for a const variable (constant-initialised, no
// start-up code):
//     const xo_rom_namedtuple_type_t<2> point_type = xo_rom_namedtuple_type_with_make_new(
//         point_make_new, XO_QSTR_point, XO_QSTR_x, XO_QSTR_y);
template <typename... Q>
constexpr xo_rom_namedtuple_type_t<sizeof...(Q)> xo_rom_namedtuple_type_with_make_new(
    xo_make_new_fun_t make_new, qstr name, Q... fields) {
    return {{{&xo_type_type}, XO_TYPE_FLAG_EQ_ANY_TYPE, (uint16_t)name, XO_NAMEDTUPLE_SLOT_INDEX},
            XO_NAMEDTUPLE_SLOTS(make_new),
            sizeof...(Q),
            {(qstr)fields...}};
}

// As xo_rom_namedtuple_type_with_make_new with the ordinary constructor: one value per
// field, by position or by field name.
template <typename... Q>
constexpr xo_rom_namedtuple_type_t<sizeof...(Q)> xo_rom_namedtuple_type(qstr name, Q... fields) {
    return xo_rom_namedtuple_type_with_make_new(xo_obj_namedtuple_make_new, name, fields...);
}

// A new named-tuple type record on the heap with room for [n_fields] names, its fields
// copied from [fields] (str handles; raises TypeError for anything else) and its slots,
// flags and name still unset. Raises MemoryError.
xo_obj_namedtuple_type_t *xo_obj_new_namedtuple_base(size_t n_fields, const xo_obj_t *fields);

// A complete named-tuple type called [name] with the [n_fields] str handles in [fields] as
// its field names (what collections.namedtuple builds). Raises TypeError for a field that
// is not a str, MemoryError.
xo_obj_t xo_obj_new_namedtuple_type(qstr name, size_t n_fields, const xo_obj_t *fields);

// The named-tuple type collections.namedtuple(name, fields) makes: [fields] is a str of
// names separated by whitespace, or a tuple or list of strs. Raises TypeError for other
// field specifications, MemoryError.
xo_obj_t xo_obj_namedtuple_type_from_fields(qstr name, xo_obj_t fields);

// A new instance of the named-tuple [type] holding the type's field count of handles from
// [items]. Raises MemoryError.
xo_obj_t xo_obj_new_namedtuple(const xo_obj_type_t *type, const xo_obj_t *items);

// Whether [type] is a named-tuple type (whatever its constructor).
bool xo_type_is_namedtuple(const xo_obj_type_t *type);

// ---- Attribute tuples -------------------------------------------------------------------
// A read-only tuple whose items are also attributes: a tuple record of [n] items followed
// by one more word that points to the [n] field names. It has no constructor of its own and
// prints as "(name=value, ...)". Built-in functions return these for small records.
extern const xo_obj_type_t xo_type_attrtuple;

// A new attribute tuple of the [n] handles in [items], named by [fields] (which must
// outlive it: usually a constant table). Raises MemoryError.
xo_obj_t xo_obj_new_attrtuple(const qstr *fields, size_t n, const xo_obj_t *items);
