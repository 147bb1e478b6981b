// Named tuples: construction by position and keyword, printing with field names, field
// access by attribute, and the type records of program-made named tuples.
#include "py/objnamedtuple.h"

#include <cstring>

#include "py/argcheck.h"
#include "py/misc.h"
#include "py/objdict.h"
#include "py/objstr.h"
#include "py/runtime.h"
#include "py/unicode.h"
#include "supervisor/shared/translate/translate.h"

static const xo_obj_namedtuple_type_t *as_namedtuple_type(const xo_obj_type_t *type) {
    return (const xo_obj_namedtuple_type_t *)type;
}

bool xo_type_is_namedtuple(const xo_obj_type_t *type) {
    return xo_type_has_slot(type, attr) && xo_type_get_slot(type, attr) == xo_obj_namedtuple_attr;
}

// The position of [name] among the fields of [type], or -1.
static ptrdiff_t field_index(const xo_obj_namedtuple_type_t *type, qstr name) {
    for (size_t i = 0; i < type->n_fields; i++) {
        if (type->fields[i] == name) {
            return (ptrdiff_t)i;
        }
    }
    return -1;
}

// An instance of [type] with every item still null.
static xo_obj_tuple_t *new_empty(const xo_obj_type_t *type) {
    size_t n = as_namedtuple_type(type)->n_fields;
    // Not xo_obj_new_tuple: a named tuple without fields still needs its own record.
    xo_obj_tuple_t *t = xo_obj_malloc_var(xo_obj_tuple_t, xo_obj_t, n, type);
    t->len = n;
    return t;
}

xo_obj_t xo_obj_new_namedtuple(const xo_obj_type_t *type, const xo_obj_t *items) {
    xo_obj_tuple_t *t = new_empty(type);
    std::memcpy(t->items, items, t->len * sizeof(xo_obj_t));
    return (xo_obj_t)t;
}

xo_obj_t xo_obj_namedtuple_make_new(const xo_obj_type_t *type, size_t n_args, size_t n_kw,
                                    const xo_obj_t *args) {
    const xo_obj_namedtuple_type_t *nt = as_namedtuple_type(type);
    if (n_args + n_kw != nt->n_fields) {
        xo_arg_error_takes_positional(nt->n_fields, n_args + n_kw);
    }
    xo_obj_tuple_t *t = new_empty(type);
    std::memcpy(t->items, args, n_args * sizeof(xo_obj_t));
    // Every field is given exactly once (the counts match), so an item still null after
    // the keywords cannot remain: a repeated keyword is caught as a second value.
    for (size_t i = 0; i < n_kw; i++) {
        qstr name = xo_obj_str_get_qstr(args[n_args + 2 * i]);
        ptrdiff_t pos = field_index(nt, name);
        if (pos < 0) {
            xo_arg_error_unexpected_kw(name);
        }
        if (t->items[pos] != XO_OBJ_NULL) {
            xo_arg_error_multiple_values(name);
        }
        t->items[pos] = args[n_args + 2 * i + 1];
    }
    return (xo_obj_t)t;
}

void xo_obj_namedtuple_print(const xo_print_t *print, xo_obj_t o, xo_print_kind_t kind) {
    (void)kind;
    const xo_obj_tuple_t *t = (const xo_obj_tuple_t *)o;
    const xo_obj_namedtuple_type_t *nt = as_namedtuple_type(t->base.type);
    xo_printf(print, "%q(", (qstr)nt->base.name);
    for (size_t i = 0; i < t->len; i++) {
        if (i > 0) {
            xo_print_str(print, ", ");
        }
        xo_printf(print, "%q=", nt->fields[i]);
        xo_obj_print_helper(print, t->items[i], PRINT_REPR);
    }
    xo_print_str(print, ")");
}

void xo_obj_namedtuple_attr(xo_obj_t self_in, qstr attr, xo_obj_t *dest) {
    if (dest[0] != XO_OBJ_NULL) {
        xo_raise_AttributeError(XO_ERROR_TEXT("can't set attribute"));
    }
    const xo_obj_tuple_t *t = (const xo_obj_tuple_t *)self_in;
    ptrdiff_t pos = field_index(as_namedtuple_type(t->base.type), attr);
    if (pos >= 0) {
        dest[0] = t->items[pos];
        return;
    }
    // The tuple's own methods (count, index) are found through the parent type.
    const xo_obj_dict_t *methods = xo_type_get_slot(&xo_type_tuple, locals_dict);
    xo_map_elem_t *elem = xo_map_lookup((xo_map_t *)&methods->map, XO_OBJ_NEW_QSTR(attr),
                                        XO_MAP_LOOKUP);
    if (elem != nullptr) {
        xo_convert_member_lookup(self_in, &xo_type_tuple, elem->value, dest);
    }
}

xo_obj_namedtuple_type_t *xo_obj_new_namedtuple_base(size_t n_fields, const xo_obj_t *fields) {
    xo_obj_namedtuple_type_t *nt = (xo_obj_namedtuple_type_t *)m_malloc0(
        xo_size_add(sizeof(xo_obj_namedtuple_type_t), xo_size_mul(n_fields, sizeof(qstr))));
    nt->n_fields = n_fields;
    for (size_t i = 0; i < n_fields; i++) {
        nt->fields[i] = xo_obj_str_get_qstr(fields[i]);
    }
    return nt;
}

xo_obj_t xo_obj_new_namedtuple_type(qstr name, size_t n_fields, const xo_obj_t *fields) {
    xo_obj_namedtuple_type_t *nt = xo_obj_new_namedtuple_base(n_fields, fields);
    // Copy the header and slots from a constant record so that both forms stay alike.
    static const xo_rom_namedtuple_type_t<0> shape = xo_rom_namedtuple_type(0);
    std::memcpy(&nt->base, &shape.base, sizeof nt->base);
    std::memcpy(nt->slots, shape.slots, sizeof nt->slots);
    nt->base.name = (uint16_t)name;
    return (xo_obj_t)nt;
}

// The fields of a whitespace-separated [text] of [len] bytes as interned handles in
// [names] (room for len / 2 + 1 of them, enough for any text); returns their count.
static size_t split_names(const byte *text, size_t len, xo_obj_t *names) {
    size_t n = 0;
    size_t i = 0;
    while (i < len) {
        if (unichar_isspace(text[i])) {
            i++;
            continue;
        }
        size_t start = i;
        while (i < len && !unichar_isspace(text[i])) {
            i++;
        }
        names[n++] = XO_OBJ_NEW_QSTR(qstr_from_strn((const char *)text + start, i - start));
    }
    return n;
}

xo_obj_t xo_obj_namedtuple_type_from_fields(qstr name, xo_obj_t fields) {
    if (!xo_obj_is_str(fields)) {
        size_t n;
        xo_obj_t *items;
        xo_obj_get_array(fields, &n, &items);
        return xo_obj_new_namedtuple_type(name, n, items);
    }
    size_t len;
    const byte *text = xo_obj_str_get_data(fields, &len);
    size_t room = len / 2 + 1;
    xo_obj_t *names = m_new(xo_obj_t, room);
    size_t n = split_names(text, len, names);
    xo_obj_t type = xo_obj_new_namedtuple_type(name, n, names);
    m_del(xo_obj_t, names, room);
    return type;
}

// ---- Attribute tuples -------------------------------------------------------------------

// The field names stored in the word after the last item.
static const qstr *attrtuple_fields(const xo_obj_tuple_t *t) {
    return (const qstr *)t->items[t->len];
}

static void attrtuple_print(const xo_print_t *print, xo_obj_t o, xo_print_kind_t kind) {
    (void)kind;
    const xo_obj_tuple_t *t = (const xo_obj_tuple_t *)o;
    const qstr *fields = attrtuple_fields(t);
    xo_print_str(print, "(");
    for (size_t i = 0; i < t->len; i++) {
        if (i > 0) {
            xo_print_str(print, ", ");
        }
        xo_printf(print, "%q=", fields[i]);
        xo_obj_print_helper(print, t->items[i], PRINT_REPR);
    }
    xo_print_str(print, ")");
}

static void attrtuple_attr(xo_obj_t self_in, qstr attr, xo_obj_t *dest) {
    if (dest[0] != XO_OBJ_NULL) {
        xo_raise_AttributeError(XO_ERROR_TEXT("can't set attribute"));
    }
    const xo_obj_tuple_t *t = (const xo_obj_tuple_t *)self_in;
    const qstr *fields = attrtuple_fields(t);
    for (size_t i = 0; i < t->len; i++) {
        if (fields[i] == attr) {
            dest[0] = t->items[i];
            return;
        }
    }
}

XO_DEFINE_CONST_OBJ_TYPE(
    xo_type_attrtuple, XO_QSTR_tuple, XO_TYPE_FLAG_EQ_ANY_TYPE,
    print, attrtuple_print,
    unary_op, xo_obj_tuple_unary_op,
    binary_op, xo_obj_tuple_binary_op,
    attr, attrtuple_attr,
    subscr, xo_obj_tuple_subscr,
    getiter, xo_obj_tuple_getiter,
    parent, &xo_type_tuple);

xo_obj_t xo_obj_new_attrtuple(const qstr *fields, size_t n, const xo_obj_t *items) {
    xo_obj_tuple_t *t = xo_obj_malloc_var(xo_obj_tuple_t, xo_obj_t, xo_size_add(n, 1),
                                          &xo_type_attrtuple);
    t->len = n;
    std::memcpy(t->items, items, n * sizeof(xo_obj_t));
    t->items[n] = (xo_obj_t)fields;
    return (xo_obj_t)t;
}
