// The set and frozenset types: construction, algebra, comparison, hashing, printing,
// iteration and the Python methods.
#include "py/objset.h"

#include <cstring>

#include "py/objexcept.h"
#include "py/runtime.h"
#include "py/sequence.h"
#include "py/objfun_native.h"
#include "py/runtime.h"
#include "supervisor/shared/translate/translate.h"
#include "py/objdict.h"

// Implements sets and frozensets over one shared hash table type, so nearly all of the code serves
// both. Elements go in, are tested and come out through xo_set_lookup, whose lookup kind selects a
// test, an add, a removal or a toggle. The operators and Python methods share a few helpers that
// change a set from another iterable, and the forms that return a new object run those helpers on
// a fresh copy. Iteration, printing, hashing and subset tests walk the table slot by slot through
// set_iter_next. What sets the two types apart is mainly that frozenset has a hash, has no
// mutating methods, and gets a new object from in-place operators.
static xo_obj_set_t *as_set(xo_obj_t o) {
    return (xo_obj_set_t *)o;
}

bool xo_obj_is_set_or_frozenset(xo_obj_t o) {
    return xo_obj_type_is(o, &xo_type_set) || xo_obj_type_is(o, &xo_type_frozenset);
}

// The n passed here is a number of table slots, not of elements. Callers that don't know the final
// size pass 0 and let the table grow as elements are added.
static xo_obj_t new_set_of_type(const xo_obj_type_t *type, size_t n) {
    xo_obj_set_t *s = xo_obj_malloc(xo_obj_set_t, type);
    xo_set_init(&s->set, n);
    return (xo_obj_t)s;
}

xo_obj_t xo_obj_new_set(size_t n, const xo_obj_t *items) {
    // Sizing the table for n items up front reserves enough even if no two are equal; with
    // duplicates, used simply ends up below n.
    xo_obj_t s = new_set_of_type(&xo_type_set, xo_map_hash_alloc_at_least(n));
    for (size_t i = 0; i < n; i++) {
        xo_set_lookup(&as_set(s)->set, items[i], XO_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    }
    return s;
}

void xo_obj_set_store(xo_obj_t set, xo_obj_t item) {
    xo_set_lookup(&as_set(set)->set, item, XO_MAP_LOOKUP_ADD_IF_NOT_FOUND);
}

// The next live element of [set] from slot [*cur] on, or XO_OBJ_STOP_ITERATION. The table
// is re-read at every call, so a set changed meanwhile is never over-read.
static xo_obj_t set_iter_next(xo_set_t *set, size_t *cur) {
    // The cursor counts slots, not elements. With live elements in slots 0 and 3 only, successive
    // calls leave it at 1, then 4, then at alloc.
    for (size_t i = *cur; i < set->alloc; i++) {
        if (xo_set_slot_is_filled(set, i)) {
            *cur = i + 1;
            return set->table[i];
        }
    }
    *cur = set->alloc;
    // The cursor now rests at the end of the table, so later calls stop again at once unless the
    // table has grown in the meantime.
    return XO_OBJ_STOP_ITERATION;
}

// A slot-for-slot copy of [self] with type [type].
static xo_obj_t set_copy_as(xo_obj_t self_in, const xo_obj_type_t *type) {
    xo_obj_set_t *self = as_set(self_in);
    // The copy asks for as many slots as the original has, which lets the elements keep their
    // slots. No element is hashed or compared again, so copying runs no element code.
    xo_obj_t copy = new_set_of_type(type, self->set.alloc);
    as_set(copy)->set.used = self->set.used;
    // A set that has no table yet has nothing to copy, and this avoids handing memcpy a null
    // pointer.
    if (self->set.alloc != 0) {
        memcpy(as_set(copy)->set.table, self->set.table, self->set.alloc * sizeof(xo_obj_t));
    }
    return copy;
}

// The copy keeps the exact type of the original, so operators and methods built on it return a
// frozenset for a frozenset.
static xo_obj_t set_copy(xo_obj_t self_in) {
    return set_copy_as(self_in, as_set(self_in)->base.type);
}

// Applies [kind] to [set] for every element that iterating [other] gives.
static void lookup_each(xo_set_t *set, xo_obj_t other, xo_map_lookup_kind_t kind) {
    xo_obj_iter_buf_t iter_buf;
    xo_obj_t iter = xo_getiter(other, &iter_buf);
    xo_obj_t item;
    while ((item = xo_iternext(iter)) != XO_OBJ_STOP_ITERATION) {
        xo_set_lookup(set, item, kind);
    }
}

// A new set of the elements of [iterable], for operations that need membership tests or
// each element once.
static xo_obj_t temp_set_of(xo_obj_t iterable) {
    xo_obj_t s = new_set_of_type(&xo_type_set, 0);
    lookup_each(&as_set(s)->set, iterable, XO_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    return s;
}

// Makes room in [self] for every element of [other] when it is a set (see xo_set_reserve).
static void reserve_for(xo_obj_t self_in, xo_obj_t other) {
    // The sum is an upper bound, since common elements are counted twice: 3 elements joined with 5
    // reserve room for 8 even if the result holds only 6. Other iterables have no count to use
    // here, and a set joined with itself needs no room.
    if (xo_obj_is_set_or_frozenset(other) && other != self_in) {
        xo_set_t *self = &as_set(self_in)->set;
        xo_set_reserve(self, self->used + as_set(other)->set.used);
    }
}

static void set_update_from(xo_obj_t self_in, xo_obj_t other) {
    reserve_for(self_in, other);
    lookup_each(&as_set(self_in)->set, other, XO_MAP_LOOKUP_ADD_IF_NOT_FOUND);
}

static void set_difference_update_from(xo_obj_t self_in, xo_obj_t other) {
    // Removing the elements one by one would change the table under its own iterator, so a set
    // minus itself is emptied directly.
    if (other == self_in) {
        xo_set_clear(&as_set(self_in)->set);
        return;
    }
    lookup_each(&as_set(self_in)->set, other, XO_MAP_LOOKUP_REMOVE_IF_FOUND);
}

// A new set (of the type of [self]) of the elements of [other] that are in [self].
static xo_obj_t set_intersect(xo_obj_t self_in, xo_obj_t other) {
    // Every element is common, so a copy will do. It is still a new object, which the caller may
    // change without touching the original.
    if (other == self_in) {
        return set_copy(self_in);
    }
    xo_obj_t result = new_set_of_type(as_set(self_in)->base.type, 0);
    xo_obj_iter_buf_t iter_buf;
    xo_obj_t iter = xo_getiter(other, &iter_buf);
    xo_obj_t item;
    while ((item = xo_iternext(iter)) != XO_OBJ_STOP_ITERATION) {
        // Repeated elements need no special care, because the add ignores one already in the
        // result: {1, 2, 3} with [3, 3, 4] gives {3}.
        if (xo_set_lookup(&as_set(self_in)->set, item, XO_MAP_LOOKUP) != XO_OBJ_NULL) {
            xo_set_lookup(&as_set(result)->set, item, XO_MAP_LOOKUP_ADD_IF_NOT_FOUND);
        }
    }
    return result;
}

static void set_intersection_update_from(xo_obj_t self_in, xo_obj_t other) {
    // A set intersected with itself stays as it is, so the table need not be rebuilt.
    if (other == self_in) {
        return;
    }
    // The result is completed before the set is touched, so an error raised while iterating other
    // leaves the set as it was.
    xo_obj_t result = set_intersect(self_in, other);
    xo_set_t *self = &as_set(self_in)->set;
    m_free(self->table);
    *self = as_set(result)->set;
    // The table has moved into the set. Emptying the temporary object keeps two objects from
    // owning one table, which would otherwise be freed or changed through either of them.
    as_set(result)->set = xo_set_t{0, 0, nullptr};
}

// Toggles each distinct element of [other] in [self]. A plain iterable is made into a set
// first, so that an element repeated in it toggles once, not twice.
static void set_symmetric_difference_update_from(xo_obj_t self_in, xo_obj_t other) {
    // A set given as its own argument is also copied first, because toggling removes elements from
    // the table that would be iterated. For {1, 2} with [2, 2, 3], the distinct elements are {2,
    // 3} and the result is {1, 3}; without this step the second 2 would put back what the first
    // took out.
    xo_obj_t distinct = xo_obj_is_set_or_frozenset(other) && other != self_in ? other : temp_set_of(other);
    reserve_for(self_in, distinct);
    lookup_each(&as_set(self_in)->set, distinct, XO_MAP_LOOKUP_ADD_IF_NOT_FOUND_OR_REMOVE_IF_FOUND);
}

// Whether every element of [a] is in [b] (both sets); the table of [a] is re-read at each
// step, since element comparisons may run program code.
static bool is_subset(xo_obj_t a, xo_obj_t b) {
    size_t cur = 0;
    xo_obj_t item;
    while ((item = set_iter_next(&as_set(a)->set, &cur)) != XO_OBJ_STOP_ITERATION) {
        if (xo_set_lookup(&as_set(b)->set, item, XO_MAP_LOOKUP) == XO_OBJ_NULL) {
            return false;
        }
    }
    return true;
}

// issubset / issuperset against any iterable: a non-set is converted to a temporary set,
// whose table is freed afterwards.
static bool subset_of_iterable(xo_obj_t a, xo_obj_t b, bool proper_superset_test) {
    // The flag picks the direction only: true asks whether a contains all of b, false whether b
    // contains all of a. Equal sets pass both ways, so neither test is strict. Only a set made
    // here is cleared afterwards, never one that the caller passed in.
    bool temp = !xo_obj_is_set_or_frozenset(b);
    if (temp) {
        b = temp_set_of(b);
    }
    bool result = proper_superset_test ? is_subset(b, a) : is_subset(a, b);
    if (temp) {
        xo_set_clear(&as_set(b)->set);
    }
    return result;
}

// ---------------------------------------------------------------------------------------
// Slots

static void set_print(const xo_print_t *print, xo_obj_t o, xo_print_kind_t kind) {
    (void)kind;
    xo_obj_set_t *self = as_set(o);
    bool frozen = self->base.type == &xo_type_frozenset;
    // The empty set needs its own form, because {} is an empty dict in Python.
    if (self->set.used == 0) {
        xo_print_str(print, frozen ? "frozenset()" : "set()");
        return;
    }
    if (frozen) {
        xo_print_str(print, "frozenset(");
    }
    xo_print_str(print, "{");
    size_t cur = 0;
    bool first = true;
    xo_obj_t item;
    // Elements appear in slot order, which need not be the order in which they were added.
    while ((item = set_iter_next(&self->set, &cur)) != XO_OBJ_STOP_ITERATION) {
        if (!first) {
            xo_print_str(print, ", ");
        }
        first = false;
        xo_obj_print_helper(print, item, PRINT_REPR);
    }
    xo_print_str(print, "}");
    if (frozen) {
        xo_print_str(print, ")");
    }
}

static xo_obj_t set_make_new(const xo_obj_type_t *type, size_t n_args, size_t n_kw,
                             const xo_obj_t *args) {
    xo_arg_check_num_sig(n_args, n_kw, XO_OBJ_FUN_MAKE_SIG(0, 1, false));
    xo_obj_t s = new_set_of_type(type, 0);
    if (n_args == 1) {
        // Filling goes through the same path as update(), for a frozenset too; this is allowed
        // because no program code holds the new object yet.
        set_update_from(s, args[0]);
    }
    return s;
}

static xo_obj_t set_unary_op(xo_unary_op_t op, xo_obj_t self_in) {
    xo_obj_set_t *self = as_set(self_in);
    switch (op) {
        case XO_UNARY_OP_BOOL:
            return xo_obj_new_bool(self->set.used != 0);
        case XO_UNARY_OP_LEN:
            return xo_obj_new_small_int(self->set.used);
        case XO_UNARY_OP_HASH: {
            if (self->base.type != &xo_type_frozenset) {
                return XO_OBJ_NULL;  // sets are unhashable
            }
            // The frozenset type's address is the starting constant shared by all.
            xo_uint_t hash = (xo_uint_t)&xo_type_frozenset;
            size_t cur = 0;
            xo_obj_t item;
            while ((item = set_iter_next(&self->set, &cur)) != XO_OBJ_STOP_ITERATION) {
                // Addition gives the same sum in any order. This matters because equal frozensets
                // may keep their elements in different slots yet must hash alike. Unsigned
                // arithmetic lets the sum wrap harmlessly.
                hash += (xo_uint_t)xo_obj_small_int_value(xo_unary_op(XO_UNARY_OP_HASH, item));
            }
            // Shifting left and then right as a signed value drops the top bit and copies the next
            // one into its place, so the result fits a small integer. With 32-bit words,
            // 0x40000000 becomes 0x80000000 and then 0xC0000000, a negative number.
            return xo_obj_new_small_int((xo_int_t)(hash << 1) >> 1);
        }
        default:
            return XO_OBJ_NULL;
    }
}

static xo_obj_t set_binary_op(xo_binary_op_t op, xo_obj_t lhs, xo_obj_t rhs) {
    xo_obj_set_t *self = as_set(lhs);
    // Membership comes before the type check below because here rhs is the element sought, which
    // can be of any type.
    if (op == XO_BINARY_OP_CONTAINS) {
        return xo_obj_new_bool(xo_set_lookup(&self->set, rhs, XO_MAP_LOOKUP) != XO_OBJ_NULL);
    }
    // Operators accept only sets and frozensets and report anything else as unsupported, whereas
    // methods such as union() take any iterable. A set and a frozenset may be mixed; a new result
    // takes the type of the left operand.
    if (!xo_obj_is_set_or_frozenset(rhs)) {
        return XO_OBJ_NULL;
    }
    size_t n1 = self->set.used;
    size_t n2 = as_set(rhs)->set.used;
    // In-place forms change a set but give a new object for a frozenset.
    bool in_place = self->base.type == &xo_type_set;
    xo_obj_t target;
    switch (op) {
        // Comparing the counts first is cheap and also makes the test strict: a subset with fewer
        // elements must be a proper one. Sets are only partly ordered, so for {1} and {2} all four
        // order comparisons are false.
        case XO_BINARY_OP_LESS:
            return xo_obj_new_bool(n1 < n2 && is_subset(lhs, rhs));
        case XO_BINARY_OP_MORE:
            return xo_obj_new_bool(n1 > n2 && is_subset(rhs, lhs));
        case XO_BINARY_OP_LESS_EQUAL:
            return xo_obj_new_bool(n1 <= n2 && is_subset(lhs, rhs));
        case XO_BINARY_OP_MORE_EQUAL:
            return xo_obj_new_bool(n1 >= n2 && is_subset(rhs, lhs));
        case XO_BINARY_OP_EQUAL:
            // Elements are distinct, so equal counts and one subset test prove equality. {1, 2}
            // and {1, 3} have the same count, but 2 is missing from the second.
            return xo_obj_new_bool(n1 == n2 && is_subset(lhs, rhs));
        case XO_BINARY_OP_OR:
        case XO_BINARY_OP_INPLACE_OR:
            target = (op == XO_BINARY_OP_INPLACE_OR && in_place) ? lhs : set_copy(lhs);
            set_update_from(target, rhs);
            return target;
        case XO_BINARY_OP_XOR:
        case XO_BINARY_OP_INPLACE_XOR:
            target = (op == XO_BINARY_OP_INPLACE_XOR && in_place) ? lhs : set_copy(lhs);
            // When both operands are the same object, target is passed in place of rhs, so the
            // helper sees a set combined with itself and takes a snapshot first. The result is
            // empty.
            set_symmetric_difference_update_from(target, rhs == lhs ? target : rhs);
            return target;
        case XO_BINARY_OP_AND:
            return set_intersect(lhs, rhs);
        case XO_BINARY_OP_INPLACE_AND:
            if (!in_place) {
                return set_intersect(lhs, rhs);
            }
            set_intersection_update_from(lhs, rhs);
            return lhs;
        case XO_BINARY_OP_SUBTRACT:
        case XO_BINARY_OP_INPLACE_SUBTRACT:
            target = (op == XO_BINARY_OP_INPLACE_SUBTRACT && in_place) ? lhs : set_copy(lhs);
            // The same substitution lets x - x reach the helper's shortcut, which clears the copy
            // and leaves x alone.
            set_difference_update_from(target, rhs == lhs ? target : rhs);
            return target;
        default:
            return XO_OBJ_NULL;
    }
}

// The iterator keeps the set object and a slot cursor rather than a pointer into the table, so it
// stays usable when the table is reallocated.
static xo_obj_t set_it_iternext(xo_obj_t self_in) {
    xo_obj_seq_iter_t *it = (xo_obj_seq_iter_t *)self_in;
    return set_iter_next(&as_set(it->obj)->set, &it->cur);
}

static xo_obj_t set_getiter(xo_obj_t o, xo_obj_iter_buf_t *iter_buf) {
    return xo_seq_iter_new(iter_buf, set_it_iternext, o);
}

// ---------------------------------------------------------------------------------------
// Methods

static xo_obj_t set_add_m(xo_obj_t self, xo_obj_t item) {
    xo_obj_set_store(self, item);
    return xo_const_none;
}
static XO_DEFINE_CONST_FUN_OBJ_2(set_add_obj, set_add_m);

static xo_obj_t set_clear_m(xo_obj_t self) {
    xo_set_clear(&as_set(self)->set);
    return xo_const_none;
}
static XO_DEFINE_CONST_FUN_OBJ_1(set_clear_obj, set_clear_m);

static XO_DEFINE_CONST_FUN_OBJ_1(set_copy_obj, set_copy);

static xo_obj_t set_discard_m(xo_obj_t self, xo_obj_t item) {
    xo_set_lookup(&as_set(self)->set, item, XO_MAP_LOOKUP_REMOVE_IF_FOUND);
    return xo_const_none;
}
static XO_DEFINE_CONST_FUN_OBJ_2(set_discard_obj, set_discard_m);

static xo_obj_t set_remove_m(xo_obj_t self, xo_obj_t item) {
    // A null result means that nothing was removed. That is the only difference from discard(),
    // which ignores it.
    if (xo_set_lookup(&as_set(self)->set, item, XO_MAP_LOOKUP_REMOVE_IF_FOUND) == XO_OBJ_NULL) {
        xo_raise_type_arg(&xo_type_KeyError, item);
    }
    return xo_const_none;
}
static XO_DEFINE_CONST_FUN_OBJ_2(set_remove_obj, set_remove_m);

static xo_obj_t set_pop_m(xo_obj_t self) {
    xo_obj_t item = xo_set_remove_first(&as_set(self)->set);
    if (item == XO_OBJ_NULL) {
        xo_raise_msg_varg(&xo_type_KeyError, XO_ERROR_TEXT("pop from empty %q"), XO_QSTR_set);
    }
    return item;
}
static XO_DEFINE_CONST_FUN_OBJ_1(set_pop_obj, set_pop_m);

static xo_obj_t set_update_m(size_t n_args, const xo_obj_t *args) {
    // args[0] is the set itself, so a call without further arguments changes nothing. Each
    // argument is applied in turn, and if a later one raises, the elements already added stay.
    for (size_t i = 1; i < n_args; i++) {
        set_update_from(args[0], args[i]);
    }
    return xo_const_none;
}
static XO_DEFINE_CONST_FUN_OBJ_VAR(set_update_obj, 1, set_update_m);

static xo_obj_t set_union_m(xo_obj_t self, xo_obj_t other) {
    xo_obj_t result = set_copy(self);
    set_update_from(result, other);
    return result;
}
static XO_DEFINE_CONST_FUN_OBJ_2(set_union_obj, set_union_m);

static xo_obj_t set_difference_update_m(size_t n_args, const xo_obj_t *args) {
    for (size_t i = 1; i < n_args; i++) {
        set_difference_update_from(args[0], args[i]);
    }
    return xo_const_none;
}
static XO_DEFINE_CONST_FUN_OBJ_VAR(set_difference_update_obj, 1, set_difference_update_m);

static xo_obj_t set_difference_m(size_t n_args, const xo_obj_t *args) {
    xo_obj_t result = set_copy(args[0]);
    // Only the copy is changed, so this also serves frozensets. Without arguments the result is a
    // plain copy.
    for (size_t i = 1; i < n_args; i++) {
        // The set itself as an argument empties the result.
        set_difference_update_from(result, args[i] == args[0] ? result : args[i]);
    }
    return result;
}
static XO_DEFINE_CONST_FUN_OBJ_VAR(set_difference_obj, 1, set_difference_m);

// The intersection helper already returns a new object and leaves both operands alone, so it
// serves directly as the method.
static XO_DEFINE_CONST_FUN_OBJ_2(set_intersection_obj, set_intersect);

static xo_obj_t set_intersection_update_m(xo_obj_t self, xo_obj_t other) {
    set_intersection_update_from(self, other);
    return xo_const_none;
}
static XO_DEFINE_CONST_FUN_OBJ_2(set_intersection_update_obj, set_intersection_update_m);

static xo_obj_t set_symmetric_difference_update_m(xo_obj_t self, xo_obj_t other) {
    set_symmetric_difference_update_from(self, other);
    return xo_const_none;
}
static XO_DEFINE_CONST_FUN_OBJ_2(set_symmetric_difference_update_obj, set_symmetric_difference_update_m);

static xo_obj_t set_symmetric_difference_m(xo_obj_t self, xo_obj_t other) {
    xo_obj_t result = set_copy(self);
    set_symmetric_difference_update_from(result, other == self ? result : other);
    return result;
}
static XO_DEFINE_CONST_FUN_OBJ_2(set_symmetric_difference_obj, set_symmetric_difference_m);

static xo_obj_t set_isdisjoint_m(xo_obj_t self, xo_obj_t other) {
    xo_obj_iter_buf_t iter_buf;
    xo_obj_t iter = xo_getiter(other, &iter_buf);
    xo_obj_t item;
    while ((item = xo_iternext(iter)) != XO_OBJ_STOP_ITERATION) {
        // The first common element settles the answer, and the rest of other is not iterated. If
        // either side is empty the result is true, even for an empty set tested against itself.
        if (xo_set_lookup(&as_set(self)->set, item, XO_MAP_LOOKUP) != XO_OBJ_NULL) {
            return xo_const_false;
        }
    }
    return xo_const_true;
}
static XO_DEFINE_CONST_FUN_OBJ_2(set_isdisjoint_obj, set_isdisjoint_m);

static xo_obj_t set_issubset_m(xo_obj_t self, xo_obj_t other) {
    return xo_obj_new_bool(subset_of_iterable(self, other, false));
}
static XO_DEFINE_CONST_FUN_OBJ_2(set_issubset_obj, set_issubset_m);

static xo_obj_t set_issuperset_m(xo_obj_t self, xo_obj_t other) {
    return xo_obj_new_bool(subset_of_iterable(self, other, true));
}
static XO_DEFINE_CONST_FUN_OBJ_2(set_issuperset_obj, set_issuperset_m);

static const xo_rom_map_elem_t set_locals_dict_table[] = {
    {XO_ROM_QSTR(XO_QSTR_add), XO_ROM_PTR(&set_add_obj)},
    {XO_ROM_QSTR(XO_QSTR_clear), XO_ROM_PTR(&set_clear_obj)},
    {XO_ROM_QSTR(XO_QSTR_copy), XO_ROM_PTR(&set_copy_obj)},
    {XO_ROM_QSTR(XO_QSTR_discard), XO_ROM_PTR(&set_discard_obj)},
    {XO_ROM_QSTR(XO_QSTR_difference), XO_ROM_PTR(&set_difference_obj)},
    {XO_ROM_QSTR(XO_QSTR_difference_update), XO_ROM_PTR(&set_difference_update_obj)},
    {XO_ROM_QSTR(XO_QSTR_intersection), XO_ROM_PTR(&set_intersection_obj)},
    {XO_ROM_QSTR(XO_QSTR_intersection_update), XO_ROM_PTR(&set_intersection_update_obj)},
    {XO_ROM_QSTR(XO_QSTR_isdisjoint), XO_ROM_PTR(&set_isdisjoint_obj)},
    {XO_ROM_QSTR(XO_QSTR_issubset), XO_ROM_PTR(&set_issubset_obj)},
    {XO_ROM_QSTR(XO_QSTR_issuperset), XO_ROM_PTR(&set_issuperset_obj)},
    {XO_ROM_QSTR(XO_QSTR_pop), XO_ROM_PTR(&set_pop_obj)},
    {XO_ROM_QSTR(XO_QSTR_remove), XO_ROM_PTR(&set_remove_obj)},
    {XO_ROM_QSTR(XO_QSTR_symmetric_difference), XO_ROM_PTR(&set_symmetric_difference_obj)},
    {XO_ROM_QSTR(XO_QSTR_symmetric_difference_update), XO_ROM_PTR(&set_symmetric_difference_update_obj)},
    {XO_ROM_QSTR(XO_QSTR_union), XO_ROM_PTR(&set_union_obj)},
    {XO_ROM_QSTR(XO_QSTR_update), XO_ROM_PTR(&set_update_obj)},
    {XO_ROM_QSTR(XO_QSTR___contains__), XO_ROM_PTR(&xo_op_contains_obj)},
};
static XO_DEFINE_CONST_DICT(set_locals_dict, set_locals_dict_table);

// Only methods that leave the object unchanged are listed here; adding a mutating one would break
// the hash of a frozenset already used as a key.
static const xo_rom_map_elem_t frozenset_locals_dict_table[] = {
    {XO_ROM_QSTR(XO_QSTR_copy), XO_ROM_PTR(&set_copy_obj)},
    {XO_ROM_QSTR(XO_QSTR_difference), XO_ROM_PTR(&set_difference_obj)},
    {XO_ROM_QSTR(XO_QSTR_intersection), XO_ROM_PTR(&set_intersection_obj)},
    {XO_ROM_QSTR(XO_QSTR_isdisjoint), XO_ROM_PTR(&set_isdisjoint_obj)},
    {XO_ROM_QSTR(XO_QSTR_issubset), XO_ROM_PTR(&set_issubset_obj)},
    {XO_ROM_QSTR(XO_QSTR_issuperset), XO_ROM_PTR(&set_issuperset_obj)},
    {XO_ROM_QSTR(XO_QSTR_symmetric_difference), XO_ROM_PTR(&set_symmetric_difference_obj)},
    {XO_ROM_QSTR(XO_QSTR_union), XO_ROM_PTR(&set_union_obj)},
    {XO_ROM_QSTR(XO_QSTR___contains__), XO_ROM_PTR(&xo_op_contains_obj)},
};
static XO_DEFINE_CONST_DICT(frozenset_locals_dict, frozenset_locals_dict_table);

XO_DEFINE_CONST_OBJ_TYPE(
    xo_type_set, XO_QSTR_set, 0,
    make_new, set_make_new,
    print, set_print,
    unary_op, set_unary_op,
    binary_op, set_binary_op,
    getiter, set_getiter,
    locals_dict, &set_locals_dict);

XO_DEFINE_CONST_OBJ_TYPE(
    xo_type_frozenset, XO_QSTR_frozenset, XO_TYPE_FLAG_EQ_ANY_TYPE,
    make_new, set_make_new,
    print, set_print,
    unary_op, set_unary_op,
    binary_op, set_binary_op,
    getiter, set_getiter,
    locals_dict, &frozenset_locals_dict);
