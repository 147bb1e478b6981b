// The dict and OrderedDict types, their methods, operators and printing, the dict views and
// their iterator, and the static empty dict.
#include "py/objdict.h"

#include <cstring>

#include "py/objexcept.h"
#include "py/objtuple.h"
#include "py/runtime.h"
#include "py/sequence.h"
#include "py/objfun_native.h"
#include "py/runtime.h"
#include "supervisor/shared/translate/translate.h"

// Presents the runtime's hash map as Python's dict and OrderedDict, which share one set of
// functions and differ in their type pointer and the map's is_ordered flag. Changes go through
// xo_obj_dict_store or dict_get_helper, or touch the map directly in clear, popitem and
// move_to_end, and a fixed map is refused before such a change. Iteration, printing, plain
// equality, updating and the views all walk the table through dict_iter_next with a slot cursor. A
// view holds a reference to its dict and no entries of its own, so later changes to the dict show
// through it.
const xo_obj_dict_t xo_const_empty_dict_obj = {{&xo_type_dict}, {1, 1, 1, 0, 0, nullptr}};

static xo_obj_dict_t *as_dict(xo_obj_t o) {
    return (xo_obj_dict_t *)o;
}

xo_map_t *xo_obj_dict_get_map(xo_obj_t dict) {
    return &as_dict(dict)->map;
}

// Sets up a dict in storage the caller supplies. The type becomes plain dict, so a caller wanting
// another type has to overwrite it afterwards, as dict_make_new does.
void xo_obj_dict_init(xo_obj_dict_t *dict, size_t n) {
    dict->base.type = &xo_type_dict;
    xo_map_init(&dict->map, n);
}

xo_obj_t xo_obj_new_dict(size_t n) {
    xo_obj_dict_t *dict = xo_obj_malloc(xo_obj_dict_t, &xo_type_dict);
    xo_obj_dict_init(dict, n);
    return (xo_obj_t)dict;
}

size_t xo_obj_dict_len(xo_obj_t dict) {
    return as_dict(dict)->map.used;
}

[[noreturn]] static void raise_key_error(xo_obj_t key) {
    xo_raise_type_arg(&xo_type_KeyError, key);
}

// A fixed map refuses every change with a TypeError without message.
static void check_not_fixed(const xo_map_t *map) {
    if (map->is_fixed) {
        xo_raise_TypeError(nullptr);
    }
}

xo_obj_t xo_obj_dict_get(xo_obj_t dict, xo_obj_t key) {
    xo_map_elem_t *elem = xo_map_lookup(&as_dict(dict)->map, key, XO_MAP_LOOKUP);
    // A missing key is an error here, while the get method goes through dict_get_helper and falls
    // back to a default.
    if (elem == nullptr) {
        raise_key_error(key);
    }
    return elem->value;
}

xo_obj_t xo_obj_dict_store(xo_obj_t dict, xo_obj_t key, xo_obj_t value) {
    xo_map_t *map = &as_dict(dict)->map;
    check_not_fixed(map);
    // An existing key has its value replaced; an absent one is given a slot first. The slot
    // pointer is used at once, because a later insertion may move the table.
    xo_map_lookup(map, key, XO_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = value;
    return dict;
}

// get, setdefault and pop: [kind] says whether the key is only looked up, added with the
// default, or removed. args: self, key[, default].
static xo_obj_t dict_get_helper(size_t n_args, const xo_obj_t *args, xo_map_lookup_kind_t kind) {
    xo_map_t *map = &as_dict(args[0])->map;
    // A plain lookup is fine on a fixed map. The other kinds are refused up front, even where the
    // call would have changed nothing.
    if (kind != XO_MAP_LOOKUP) {
        check_not_fixed(map);
    }
    xo_map_elem_t *elem = xo_map_lookup(map, args[1], kind);
    // A slot freshly added for setdefault has a null value, so null here means the key was absent,
    // just as a null element does for the other kinds.
    if (elem == nullptr || elem->value == XO_OBJ_NULL) {
        // n_args counts self, so 2 means no default was given: pop(k) raises for a missing key,
        // while pop(k, d) returns d.
        if (kind == XO_MAP_LOOKUP_REMOVE_IF_FOUND && n_args == 2) {
            raise_key_error(args[1]);
        }
        xo_obj_t value = n_args > 2 ? args[2] : xo_const_none;
        if (kind == XO_MAP_LOOKUP_ADD_IF_NOT_FOUND) {
            elem->value = value;
        }
        return value;
    }
    // After a removal the slot still holds the old value, so it has to be read before it is
    // cleared below.
    xo_obj_t value = elem->value;
    if (kind == XO_MAP_LOOKUP_REMOVE_IF_FOUND) {
        elem->value = XO_OBJ_NULL;  // let the collector free it
    }
    return value;
}

xo_obj_t xo_obj_dict_delete(xo_obj_t dict, xo_obj_t key) {
    xo_obj_t args[2] = {dict, key};
    // Passing two arguments means no default, so deleting a missing key raises KeyError. The
    // removed value is dropped.
    dict_get_helper(2, args, XO_MAP_LOOKUP_REMOVE_IF_FOUND);
    return dict;
}

bool xo_obj_is_dict_or_ordereddict(xo_obj_t o);

xo_obj_t xo_obj_dict_copy(xo_obj_t dict) {
    xo_obj_dict_t *self = as_dict(dict);
    xo_obj_dict_t *copy = xo_obj_malloc(xo_obj_dict_t, self->base.type);
    // The copy asks for as many slots as the source because a key's place in a hash table depends
    // on the table size. The raw copy below then leaves entries and deletion markers where lookups
    // expect them. Keys and values are shared with the source, not cloned.
    xo_map_init(&copy->map, self->map.alloc);
    // These fields must agree with the table copied below. The is_fixed flag is not carried over.
    copy->map.used = self->map.used;
    copy->map.all_keys_are_qstrs = self->map.all_keys_are_qstrs;
    copy->map.is_ordered = self->map.is_ordered;
    // memcpy must not be handed a null table pointer, even for zero bytes.
    if (self->map.alloc != 0) {
        memcpy(copy->map.table, self->map.table, self->map.alloc * sizeof(xo_map_elem_t));
    }
    return (xo_obj_t)copy;
}

// The next live slot of [map] from [*cur] on, advancing [*cur] past it; null at the end.
// The table is re-read at every call, so a map changed meanwhile is never over-read.
static xo_map_elem_t *dict_iter_next(xo_map_t *map, size_t *cur) {
    // The cursor counts slots, not entries, so holes are stepped over. With slots 1 and 4 filled
    // out of 6, successive calls return slot 1 (cursor 2), slot 4 (cursor 5) and then null (cursor
    // 6).
    for (size_t i = *cur; i < map->alloc; i++) {
        if (xo_map_slot_is_filled(map, i)) {
            *cur = i + 1;
            return &map->table[i];
        }
    }
    *cur = map->alloc;
    return nullptr;
}

// Stores each (key, value) pair that iterating [pairs] gives into [dict].
static void update_from_pairs(xo_obj_t dict, xo_obj_t pairs) {
    xo_obj_iter_buf_t iter_buf;
    xo_obj_t iter = xo_getiter(pairs, &iter_buf);
    xo_obj_t item;
    while ((item = xo_iternext(iter)) != XO_OBJ_STOP_ITERATION) {
        // The stack buffer is still in use by the outer iterator, so the inner one is requested
        // without a buffer.
        xo_obj_t inner = xo_getiter(item, nullptr);
        xo_obj_t key = xo_iternext(inner);
        // If the item was empty, its exhausted iterator is not advanced a second time.
        xo_obj_t value = key == XO_OBJ_STOP_ITERATION ? XO_OBJ_STOP_ITERATION : xo_iternext(inner);
        // The item must yield exactly two values, so a third step has to report the end. Pairs
        // stored before a bad item stay in the dict.
        if (value == XO_OBJ_STOP_ITERATION || xo_iternext(inner) != XO_OBJ_STOP_ITERATION) {
            xo_raise_ValueError(XO_ERROR_TEXT("dict update sequence has wrong length"));
        }
        xo_obj_dict_store(dict, key, value);
    }
}

// Updates [dict] from [other]: a dict's entries in its iteration order, or the pairs of
// any other iterable. A dict that is [dict] itself already holds all its entries.
static void dict_update_from(xo_obj_t dict, xo_obj_t other) {
    // Checked before [other] is examined, so a fixed dict refuses even an empty update.
    check_not_fixed(&as_dict(dict)->map);
    if (!xo_obj_is_dict_or_ordereddict(other)) {
        update_from_pairs(dict, other);
        return;
    }
    if (other == dict) {
        return;
    }
    xo_map_t *src = &as_dict(other)->map;
    size_t cur = 0;
    xo_map_elem_t *elem;
    while ((elem = dict_iter_next(src, &cur)) != nullptr) {
        xo_obj_dict_store(dict, elem->key, elem->value);
    }
}

// Stores the keyword pairs of [kw] (a map) into [dict].
static void dict_update_from_map(xo_obj_t dict, xo_map_t *kw) {
    size_t cur = 0;
    xo_map_elem_t *elem;
    while ((elem = dict_iter_next(kw, &cur)) != nullptr) {
        xo_obj_dict_store(dict, elem->key, elem->value);
    }
}

// ---------------------------------------------------------------------------------------
// Slots

static void dict_print(const xo_print_t *print, xo_obj_t o, xo_print_kind_t kind) {
    xo_obj_dict_t *self = as_dict(o);
    const char *item_sep = ", ";
    const char *key_sep = ": ";
    bool json = kind == PRINT_JSON;
    // Outside JSON, a type other than plain dict is shown with its name around the braces, as in
    // OrderedDict({...}).
    bool wrap = !json && self->base.type != &xo_type_dict;
    if (json) {
        // The separators live in the extended printer, so whoever prints with PRINT_JSON must pass
        // an xo_print_ext_t.
        item_sep = ((const xo_print_ext_t *)print)->item_separator;
        key_sep = ((const xo_print_ext_t *)print)->key_separator;
    } else {
        // Contents are printed as reprs even when the dict itself is printed with str(), so string
        // keys and values keep their quotes.
        kind = PRINT_REPR;
    }
    if (wrap) {
        xo_printf(print, "%q(", (qstr)self->base.type->name);
    }
    xo_print_str(print, "{");
    size_t cur = 0;
    bool first = true;
    xo_map_elem_t *elem;
    while ((elem = dict_iter_next(&self->map, &cur)) != nullptr) {
        if (!first) {
            xo_print_str(print, item_sep);
        }
        first = false;
        xo_obj_t key = elem->key;
        xo_obj_t value = elem->value;  // read both before printing: a repr may change the map
        // JSON object keys must be strings, so a key such as 1 is wrapped to come out as "1".
        // Strings are excluded because their own JSON printing adds the quotes.
        bool quote = json && !xo_obj_is_str(key) && !xo_obj_type_is(key, &xo_type_bytes);
        if (quote) {
            xo_print_str(print, "\"");
        }
        xo_obj_print_helper(print, key, kind);
        if (quote) {
            xo_print_str(print, "\"");
        }
        xo_print_str(print, key_sep);
        xo_obj_print_helper(print, value, kind);
    }
    xo_print_str(print, "}");
    if (wrap) {
        xo_print_str(print, ")");
    }
}

static xo_obj_t dict_make_new(const xo_obj_type_t *type, size_t n_args, size_t n_kw,
                              const xo_obj_t *args) {
    xo_arg_check_num_sig(n_args, n_kw, XO_OBJ_FUN_MAKE_SIG(0, 1, true));
    xo_obj_t dict = xo_obj_new_dict(0);
    as_dict(dict)->base.type = type;
    // The flag has to be set before the first entry is stored, since it decides how the map places
    // entries.
    if (type == &xo_type_ordereddict) {
        as_dict(dict)->map.is_ordered = 1;
    }
    if (n_args == 1) {
        dict_update_from(dict, args[0]);
    }
    // Keyword pairs follow the positional arguments as key, value: with n_args 1 the first pair is
    // args[1] and args[2]. They are stored last, so dict({"a": 1}, a=2) ends with a equal to 2.
    for (size_t i = 0; i < n_kw; i++) {
        xo_obj_dict_store(dict, args[n_args + 2 * i], args[n_args + 2 * i + 1]);
    }
    return dict;
}

bool xo_obj_is_dict_or_ordereddict(xo_obj_t o) {
    if (!xo_obj_is_obj(o) || o == XO_OBJ_NULL) {
        return false;
    }
    const xo_obj_type_t *type = xo_obj_get_type(o);
    // Both dict types are recognised by their shared constructor slot. A type given a different
    // make_new would no longer be taken for a dict by update and the | operator.
    return xo_type_has_slot(type, make_new) && xo_type_get_slot(type, make_new) == dict_make_new;
}

static xo_obj_t dict_unary_op(xo_unary_op_t op, xo_obj_t self_in) {
    xo_obj_dict_t *self = as_dict(self_in);
    switch (op) {
        case XO_UNARY_OP_BOOL:
            return xo_obj_new_bool(self->map.used != 0);
        case XO_UNARY_OP_LEN:
            return xo_obj_new_small_int(self->map.used);
        default:
            return XO_OBJ_NULL;  // includes HASH: dicts are unhashable
    }
}

// OrderedDict equality: the same entries pairwise in the same order.
static bool ordered_equal(xo_obj_dict_t *a, xo_obj_dict_t *b) {
    if (a->map.used != b->map.used) {
        return false;
    }
    // Index and lengths are re-read at every step: an __eq__ may change either dict.
    for (size_t i = 0; i < a->map.used && i < b->map.used; i++) {
        // An ordered map keeps its entries packed in slots 0 to used - 1, so one index walks both
        // tables. The values are read before the first comparison, which may run Python code.
        xo_obj_t bk = b->map.table[i].key;
        xo_obj_t bv = b->map.table[i].value;
        xo_obj_t av = a->map.table[i].value;
        if (!xo_obj_equal(a->map.table[i].key, bk)) {
            return false;
        }
        if (!xo_obj_equal(av, bv)) {
            return false;
        }
    }
    // The loop also stops early if either dict shrinks during a comparison, so the sizes are
    // compared once more.
    return a->map.used == b->map.used;
}

// Plain equality: [b] is exactly a dict of the same size holding every key of [a] with an
// equal value.
static bool dict_equal(xo_obj_dict_t *a, xo_obj_dict_t *b) {
    if (a->map.used != b->map.used) {
        return false;
    }
    size_t cur = 0;
    xo_map_elem_t *elem;
    while ((elem = dict_iter_next(&a->map, &cur)) != nullptr) {
        xo_obj_t value = elem->value;
        // With equal sizes, finding each key of [a] in [b] is enough; no pass in the other
        // direction is needed.
        xo_map_elem_t *other = xo_map_lookup(&b->map, elem->key, XO_MAP_LOOKUP);
        if (other == nullptr) {
            return false;
        }
        if (!xo_obj_equal(value, other->value)) {
            return false;
        }
    }
    return true;
}

static xo_obj_t dict_binary_op(xo_binary_op_t op, xo_obj_t lhs, xo_obj_t rhs) {
    xo_obj_dict_t *self = as_dict(lhs);
    switch (op) {
        case XO_BINARY_OP_CONTAINS:
            return xo_obj_new_bool(xo_map_lookup(&self->map, rhs, XO_MAP_LOOKUP) != nullptr);
        case XO_BINARY_OP_EQUAL:
            // Order counts only when both sides are OrderedDicts.
            if (xo_obj_type_is(lhs, &xo_type_ordereddict) && xo_obj_type_is(rhs, &xo_type_ordereddict)) {
                return xo_obj_new_bool(ordered_equal(self, as_dict(rhs)));
            }
            if (xo_obj_type_is(rhs, &xo_type_dict)) {
                return xo_obj_new_bool(dict_equal(self, as_dict(rhs)));
            }
            return xo_const_false;
        case XO_BINARY_OP_OR: {
            // The | operator needs a dict on the right and reports anything else as unsupported,
            // whereas |= below also takes an iterable of pairs.
            if (!xo_obj_is_dict_or_ordereddict(rhs)) {
                return XO_OBJ_NULL;
            }
            // The result has the left operand's type, and the right operand is stored second, so
            // {"a": 1} | {"a": 2} gives {"a": 2}.
            xo_obj_t result = xo_obj_dict_copy(lhs);
            dict_update_from(result, rhs);
            return result;
        }
        case XO_BINARY_OP_INPLACE_OR:
            dict_update_from(lhs, rhs);
            return lhs;
        default:
            return XO_OBJ_NULL;
    }
}

static xo_obj_t dict_subscr(xo_obj_t self_in, xo_obj_t index, xo_obj_t value) {
    // One slot serves three operations, told apart by [value]: the sentinel loads, null deletes
    // and any other object is stored.
    if (value == XO_OBJ_SENTINEL) {
        return xo_obj_dict_get(self_in, index);
    }
    if (value == XO_OBJ_NULL) {
        xo_obj_dict_delete(self_in, index);
    } else {
        xo_obj_dict_store(self_in, index, value);
    }
    return xo_const_none;
}

static xo_obj_t dict_it_iternext(xo_obj_t self_in) {
    xo_obj_seq_iter_t *it = (xo_obj_seq_iter_t *)self_in;
    // Here cur is a position in the hash table, unlike a sequence iterator's item index.
    xo_map_elem_t *elem = dict_iter_next(&as_dict(it->obj)->map, &it->cur);
    return elem == nullptr ? XO_OBJ_STOP_ITERATION : elem->key;
}

static xo_obj_t dict_getiter(xo_obj_t o, xo_obj_iter_buf_t *iter_buf) {
    return xo_seq_iter_new(iter_buf, dict_it_iternext, o);
}

// ---------------------------------------------------------------------------------------
// Views

static xo_obj_t new_view(xo_obj_t dict, xo_dict_view_kind_t kind) {
    xo_obj_dict_view_t *view = xo_obj_malloc(xo_obj_dict_view_t, &xo_type_dict_view);
    view->dict = dict;
    view->kind = kind;
    return (xo_obj_t)view;
}

static xo_obj_t dict_view_it_iternext(xo_obj_t self_in) {
    xo_obj_dict_view_it_t *it = (xo_obj_dict_view_it_t *)self_in;
    xo_map_elem_t *elem = dict_iter_next(&as_dict(it->dict)->map, &it->cur);
    if (elem == nullptr) {
        return XO_OBJ_STOP_ITERATION;
    }
    switch (it->kind) {
        case XO_DICT_VIEW_ITEMS: {
            // Each step of an items view allocates a new pair, while the other two kinds hand out
            // the stored object itself.
            xo_obj_t pair[2] = {elem->key, elem->value};
            return xo_obj_new_tuple(2, pair);
        }
        case XO_DICT_VIEW_KEYS:
            return elem->key;
        default:
            return elem->value;
    }
}

XO_DEFINE_CONST_OBJ_TYPE(
    xo_type_dict_view_it, XO_QSTR_iterator, XO_TYPE_FLAG_ITER_NEXT,
    iternext, dict_view_it_iternext);

static xo_obj_t dict_view_getiter(xo_obj_t o, xo_obj_iter_buf_t *iter_buf) {
    static_assert(sizeof(xo_obj_dict_view_it_t) <= sizeof(xo_obj_iter_buf_t), "fits the caller's buffer");
    xo_obj_dict_view_t *view = (xo_obj_dict_view_t *)o;
    // Uses the caller's buffer if there is one, and otherwise allocates a block of the same size
    // on the heap. The fields are then filled in the same way for both.
    xo_obj_dict_view_it_t *it = iter_buf != nullptr
                                    ? (xo_obj_dict_view_it_t *)iter_buf
                                    : (xo_obj_dict_view_it_t *)xo_obj_malloc_helper(
                                          sizeof(xo_obj_iter_buf_t), &xo_type_dict_view_it);
    it->base.type = &xo_type_dict_view_it;
    it->kind = view->kind;
    it->dict = view->dict;
    it->cur = 0;
    return (xo_obj_t)it;
}

// Indexed by the view's kind, so the order here must match the values of xo_dict_view_kind_t.
static const qstr view_names[] = {XO_QSTR_dict_items, XO_QSTR_dict_keys, XO_QSTR_dict_values};

static void dict_view_print(const xo_print_t *print, xo_obj_t o, xo_print_kind_t kind) {
    (void)kind;
    xo_obj_dict_view_t *view = (xo_obj_dict_view_t *)o;
    xo_printf(print, "%q([", view_names[view->kind]);
    xo_obj_iter_buf_t iter_buf;
    // The iterator functions are called directly with a stack buffer, so printing needs no heap
    // block for the iterator itself.
    xo_obj_t iter = dict_view_getiter(o, &iter_buf);
    bool first = true;
    xo_obj_t item;
    while ((item = dict_view_it_iternext(iter)) != XO_OBJ_STOP_ITERATION) {
        if (!first) {
            xo_print_str(print, ", ");
        }
        first = false;
        xo_obj_print_helper(print, item, PRINT_REPR);
    }
    xo_print_str(print, "])");
}

static xo_obj_t dict_view_unary_op(xo_unary_op_t op, xo_obj_t o) {
    xo_obj_dict_view_t *view = (xo_obj_dict_view_t *)o;
    if (op == XO_UNARY_OP_HASH) {
        // A values view hashes by identity; keys and items views are unhashable.
        return view->kind == XO_DICT_VIEW_VALUES ? xo_obj_new_small_int((xo_int_t)(uintptr_t)o)
                                                 : XO_OBJ_NULL;
    }
    // Length and truth are those of the dict as it is now.
    return dict_unary_op(op, view->dict);
}

static xo_obj_t dict_view_binary_op(xo_binary_op_t op, xo_obj_t lhs, xo_obj_t rhs) {
    xo_obj_dict_view_t *view = (xo_obj_dict_view_t *)lhs;
    // Membership in a keys view is a single map lookup instead of a walk over the entries.
    if (op == XO_BINARY_OP_CONTAINS && view->kind == XO_DICT_VIEW_KEYS) {
        return dict_binary_op(op, view->dict, rhs);
    }
    return XO_OBJ_NULL;  // other views fall back to iteration for `in`
}

XO_DEFINE_CONST_OBJ_TYPE(
    xo_type_dict_view, XO_QSTR_dict_view, 0,
    print, dict_view_print,
    unary_op, dict_view_unary_op,
    binary_op, dict_view_binary_op,
    getiter, dict_view_getiter);

// ---------------------------------------------------------------------------------------
// Methods

static xo_obj_t dict_clear_m(xo_obj_t self_in) {
    xo_map_t *map = &as_dict(self_in)->map;
    check_not_fixed(map);
    xo_map_clear(map);
    return xo_const_none;
}
static XO_DEFINE_CONST_FUN_OBJ_1(dict_clear_obj, dict_clear_m);

static xo_obj_t dict_copy_m(xo_obj_t self_in) {
    return xo_obj_dict_copy(self_in);
}
static XO_DEFINE_CONST_FUN_OBJ_1(dict_copy_obj, dict_copy_m);

// dict.fromkeys(iterable[, value]), called on the class: args[0] is the class.
static xo_obj_t dict_fromkeys_m(size_t n_args, const xo_obj_t *args) {
    const xo_obj_type_t *type = (const xo_obj_type_t *)args[0];
    xo_obj_t len = xo_obj_len_maybe(args[1]);
    // The iterable's length, where it has one, sizes the table in advance. It is just a hint:
    // repeated keys collapse into one entry, and an iterable without a length starts from 0.
    xo_obj_t dict = xo_obj_new_dict(len == XO_OBJ_NULL ? 0 : (size_t)xo_obj_small_int_value(len));
    as_dict(dict)->base.type = type;
    if (type == &xo_type_ordereddict) {
        as_dict(dict)->map.is_ordered = 1;
    }
    // The same object is stored under each key, so changing a mutable value through one key shows
    // under the others.
    xo_obj_t value = n_args > 2 ? args[2] : xo_const_none;
    xo_obj_iter_buf_t iter_buf;
    xo_obj_t iter = xo_getiter(args[1], &iter_buf);
    xo_obj_t key;
    while ((key = xo_iternext(iter)) != XO_OBJ_STOP_ITERATION) {
        xo_obj_dict_store(dict, key, value);
    }
    return dict;
}
static XO_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(dict_fromkeys_fun_obj, 2, 3, dict_fromkeys_m);
// The classmethod wrapper is what makes args[0] the class, so OrderedDict.fromkeys builds an
// OrderedDict.
static const xo_rom_obj_static_class_method_t dict_fromkeys_obj = {
    {&xo_type_classmethod}, XO_ROM_PTR(&dict_fromkeys_fun_obj)};

static xo_obj_t dict_get_m(size_t n_args, const xo_obj_t *args) {
    return dict_get_helper(n_args, args, XO_MAP_LOOKUP);
}
static XO_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(dict_get_obj, 2, 3, dict_get_m);

static xo_obj_t dict_pop_m(size_t n_args, const xo_obj_t *args) {
    return dict_get_helper(n_args, args, XO_MAP_LOOKUP_REMOVE_IF_FOUND);
}
static XO_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(dict_pop_obj, 2, 3, dict_pop_m);

static xo_obj_t dict_setdefault_m(size_t n_args, const xo_obj_t *args) {
    return dict_get_helper(n_args, args, XO_MAP_LOOKUP_ADD_IF_NOT_FOUND);
}
static XO_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(dict_setdefault_obj, 2, 3, dict_setdefault_m);

static xo_obj_t dict_popitem_m(xo_obj_t self_in) {
    xo_map_t *map = &as_dict(self_in)->map;
    check_not_fixed(map);
    // Without this test, used - 1 would wrap around for an empty ordered map, and the search in a
    // plain one would return null.
    if (map->used == 0) {
        xo_raise_msg_varg(&xo_type_KeyError, XO_ERROR_TEXT("pop from empty %q"), XO_QSTR_dict);
    }
    xo_map_elem_t *elem;
    // An ordered map gives up its newest entry, which is the last of the packed ones. A plain map
    // gives up the first filled slot, which need not be the newest.
    if (map->is_ordered) {
        elem = &map->table[map->used - 1];
    } else {
        size_t cur = 0;
        elem = dict_iter_next(map, &cur);
    }
    // The key and value are copied out before the slot is wiped.
    xo_obj_t pair[2] = {elem->key, elem->value};
    // A plain table needs the sentinel as a deletion marker: null would end the probe early for
    // colliding keys stored further on. In an ordered map the entry was last, so null simply
    // shortens the packed run.
    elem->key = map->is_ordered ? XO_OBJ_NULL : XO_OBJ_SENTINEL;
    elem->value = XO_OBJ_NULL;
    map->used--;
    return xo_obj_new_tuple(2, pair);
}
static XO_DEFINE_CONST_FUN_OBJ_1(dict_popitem_obj, dict_popitem_m);

// dict.update([other], **kw)
static xo_obj_t dict_update_m(size_t n_args, const xo_obj_t *args, xo_map_t *kw) {
    xo_arg_check_num_sig(n_args, 0, XO_OBJ_FUN_MAKE_SIG(1, 2, false));
    // Checked here too, so a fixed dict refuses update() even when there is nothing to add.
    check_not_fixed(&as_dict(args[0])->map);
    if (n_args == 2) {
        dict_update_from(args[0], args[1]);
    }
    // Keywords are stored after [other], so they win where both give the same key.
    dict_update_from_map(args[0], kw);
    return xo_const_none;
}
static XO_DEFINE_CONST_FUN_OBJ_KW(dict_update_obj, 1, dict_update_m);

static xo_obj_t dict_keys_m(xo_obj_t self_in) {
    return new_view(self_in, XO_DICT_VIEW_KEYS);
}
static XO_DEFINE_CONST_FUN_OBJ_1(dict_keys_obj, dict_keys_m);

static xo_obj_t dict_values_m(xo_obj_t self_in) {
    return new_view(self_in, XO_DICT_VIEW_VALUES);
}
static XO_DEFINE_CONST_FUN_OBJ_1(dict_values_obj, dict_values_m);

static xo_obj_t dict_items_m(xo_obj_t self_in) {
    return new_view(self_in, XO_DICT_VIEW_ITEMS);
}
static XO_DEFINE_CONST_FUN_OBJ_1(dict_items_obj, dict_items_m);

// OrderedDict.move_to_end(key, last=True)
static xo_obj_t dict_move_to_end_m(size_t n_args, const xo_obj_t *args) {
    // The shifting below relies on packed entries, which a plain dict's hash table does not have.
    if (!xo_obj_type_is(args[0], &xo_type_ordereddict)) {
        xo_raise_TypeError(nullptr);
    }
    xo_map_t *map = &as_dict(args[0])->map;
    check_not_fixed(map);
    // The truth test may run Python code that changes the map, so it comes before the lookup whose
    // element pointer is used below.
    bool last = n_args < 3 || xo_obj_is_true(args[2]);
    xo_map_elem_t *elem = xo_map_lookup(map, args[1], XO_MAP_LOOKUP);
    if (elem == nullptr) {
        raise_key_error(args[1]);
    }
    size_t i = (size_t)(elem - map->table);
    // The entry is saved first because the shift overwrites its slot.
    xo_map_elem_t moved = *elem;
    if (last) {
        // With used 4 and i 1, the 4 - 1 - 1 = 2 entries in slots 2 and 3 move down to 1 and 2,
        // and the saved one goes into slot 3. The ranges overlap, hence memmove.
        memmove(&map->table[i], &map->table[i + 1], (map->used - i - 1) * sizeof(xo_map_elem_t));
        map->table[map->used - 1] = moved;
    } else {
        // With i 2, the entries in slots 0 and 1 move up to 1 and 2, which frees slot 0. With i 0
        // nothing moves.
        memmove(&map->table[1], &map->table[0], i * sizeof(xo_map_elem_t));
        map->table[0] = moved;
    }
    return xo_const_none;
}
static XO_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(dict_move_to_end_obj, 2, 3, dict_move_to_end_m);

// Both method tables are built from this list, so a method added here appears on dict and
// OrderedDict alike.
#define DICT_METHODS \
    {XO_ROM_QSTR(XO_QSTR_clear), XO_ROM_PTR(&dict_clear_obj)}, \
    {XO_ROM_QSTR(XO_QSTR_copy), XO_ROM_PTR(&dict_copy_obj)}, \
    {XO_ROM_QSTR(XO_QSTR_fromkeys), XO_ROM_PTR(&dict_fromkeys_obj)}, \
    {XO_ROM_QSTR(XO_QSTR_get), XO_ROM_PTR(&dict_get_obj)}, \
    {XO_ROM_QSTR(XO_QSTR_items), XO_ROM_PTR(&dict_items_obj)}, \
    {XO_ROM_QSTR(XO_QSTR_keys), XO_ROM_PTR(&dict_keys_obj)}, \
    {XO_ROM_QSTR(XO_QSTR_pop), XO_ROM_PTR(&dict_pop_obj)}, \
    {XO_ROM_QSTR(XO_QSTR_popitem), XO_ROM_PTR(&dict_popitem_obj)}, \
    {XO_ROM_QSTR(XO_QSTR_setdefault), XO_ROM_PTR(&dict_setdefault_obj)}, \
    {XO_ROM_QSTR(XO_QSTR_update), XO_ROM_PTR(&dict_update_obj)}, \
    {XO_ROM_QSTR(XO_QSTR_values), XO_ROM_PTR(&dict_values_obj)}, \
    {XO_ROM_QSTR(XO_QSTR___getitem__), XO_ROM_PTR(&xo_op_getitem_obj)}, \
    {XO_ROM_QSTR(XO_QSTR___setitem__), XO_ROM_PTR(&xo_op_setitem_obj)}, \
    {XO_ROM_QSTR(XO_QSTR___delitem__), XO_ROM_PTR(&xo_op_delitem_obj)}

static const xo_rom_map_elem_t dict_locals_dict_table[] = {DICT_METHODS};
static XO_DEFINE_CONST_DICT(dict_locals_dict, dict_locals_dict_table);

static const xo_rom_map_elem_t ordereddict_locals_dict_table[] = {
    DICT_METHODS,
    {XO_ROM_QSTR(XO_QSTR_move_to_end), XO_ROM_PTR(&dict_move_to_end_obj)},
};
static XO_DEFINE_CONST_DICT(ordereddict_locals_dict, ordereddict_locals_dict_table);

XO_DEFINE_CONST_OBJ_TYPE(
    xo_type_dict, XO_QSTR_dict, XO_TYPE_FLAG_JSON,
    make_new, dict_make_new,
    print, dict_print,
    unary_op, dict_unary_op,
    binary_op, dict_binary_op,
    subscr, dict_subscr,
    getiter, dict_getiter,
    locals_dict, &dict_locals_dict);

// Uses the same slot functions as dict, so a change to any of them affects both types. The shared
// make_new is also what xo_obj_is_dict_or_ordereddict tests for.
XO_DEFINE_CONST_OBJ_TYPE(
    xo_type_ordereddict, XO_QSTR_OrderedDict, XO_TYPE_FLAG_JSON,
    make_new, dict_make_new,
    print, dict_print,
    unary_op, dict_unary_op,
    binary_op, dict_binary_op,
    subscr, dict_subscr,
    getiter, dict_getiter,
    parent, &xo_type_dict,
    locals_dict, &ordereddict_locals_dict);
