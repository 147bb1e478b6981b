// Maps, dicts and sets: growth and deletion against a shadow model, probing rules, fixed and
// ordered maps, dict methods and views and set algebra against CPython, printing, hashing,
// and the guards against maps that change under program code.
#include "container_support.h"

#include <map>
#include <random>

#include "py/objstr.h"

// Checks the runtime's hash maps, dicts and sets from the outside: raw tables through
// xo_map_lookup, objects through their methods and operators. The map tests drive one table by
// hand and compare it with a std::map or with slot positions worked out from the key modulo the
// table size. The dict and set algebra tests walk case tables from the .inc file, build operands
// from flat int arrays, run one operation and compare sorted contents. A last group plants keys
// whose equality changes the container being probed; it passes its state through three globals
// that a test must set before the lookup. NONE exists just while the case tables are read, and
// marks an expected result of None.
#define NONE INT_MIN
#include "container_cases.inc"
#undef NONE

using namespace ctest;

namespace {

class Maps : public Interp {};

// Calls the type's constructor slot directly. args holds the positional arguments first and then a
// key and a value for each keyword, so it needs n_args + 2 * n_kw entries: two keywords and no
// positionals take an array of 4.
xo_obj_t make(const xo_obj_type_t *type, size_t n_args, size_t n_kw, const xo_obj_t *args) {
    return xo_type_get_slot(type, make_new)(type, n_args, n_kw, args);
}

// Counts by looking at every slot up to alloc rather than trusting map->used, so that the two can
// be checked against each other.
size_t live_slots(const xo_map_t *map) {
    size_t n = 0;
    for (size_t i = 0; i < map->alloc; i++) {
        n += xo_map_slot_is_filled(map, i);
    }
    return n;
}

// ---- Map growth and deletion ---------------------------------------------------------------

TEST_F(Maps, RandomInsertsAndDeletesAgreeWithAShadowModel) {
    // Fixed seeds make a failure repeatable, since the standard fixes the output of mt19937 for a
    // given seed.
    for (unsigned seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(seed);
        std::mt19937 rng(seed);
        xo_map_t map;
        xo_map_init(&map, 0);
        std::map<int, int> shadow;
        for (int step = 0; step < 3000; step++) {
            // Keys run from -100 to 299. The cast comes before the subtraction because rng() is
            // unsigned: a remainder of 30 has to become -70 and not wrap round. The sweep below
            // covers the same range and must change with it.
            int key = (int)(rng() % 400) - 100;
            size_t alloc_before = map.alloc;
            size_t used_before = map.used;
            if (rng() % 10 < 6) {
                // The same mode serves new and present keys: either way the slot comes back and
                // the caller writes the value, so a repeated key overwrites and leaves used as it
                // was.
                xo_map_elem_t *elem = xo_map_lookup(&map, I(key), XO_MAP_LOOKUP_ADD_IF_NOT_FOUND);
                elem->value = I(step);
                shadow[key] = step;
                // For example, with alloc 4 and 3 entries a fourth gives 4 * 4 = 16 > 4 * 3 = 12,
                // so the table must grow to 6. With 2 entries a third gives 12, which is not above
                // 12, and the size must stay.
                if (map.alloc != alloc_before) {
                    // The table grows only when a new entry would fill more than three
                    // quarters of it, to the next size.
                    EXPECT_GT((used_before + 1) * 4, alloc_before * 3);
                    EXPECT_EQ(map.alloc, xo_map_hash_alloc_at_least(alloc_before + 1));
                }
            } else {
                xo_map_elem_t *elem = xo_map_lookup(&map, I(key), XO_MAP_LOOKUP_REMOVE_IF_FOUND);
                // erase returns how many entries it took out, so this is true exactly when the map
                // should have found the key too.
                bool present = shadow.erase(key) == 1;
                ASSERT_EQ(elem != nullptr, present) << "step " << step;
                if (elem != nullptr) {
                    EXPECT_NE(elem->key, I(key)) << "the slot no longer holds the key";
                    // Removal hands back the slot with its old value still in it, so the caller
                    // clears it once done with it.
                    elem->value = XO_OBJ_NULL;
                }
                // Deleting never shrinks the table; only an insert may change alloc.
                EXPECT_EQ(map.alloc, alloc_before);
            }
            ASSERT_EQ(map.used, shadow.size()) << "step " << step;
            // The full sweep costs 400 lookups, so it runs on every fiftieth step, 60 times per
            // seed. The cheap check of used above runs on every step.
            if (step % 50 == 0) {
                EXPECT_EQ(live_slots(&map), map.used);
                // Absent keys are looked up as well, which shows that a probe passing deleted
                // slots still ends and reports nothing.
                for (int k = -100; k < 300; k++) {
                    xo_map_elem_t *elem = xo_map_lookup(&map, I(k), XO_MAP_LOOKUP);
                    auto it = shadow.find(k);
                    // This has to be an ASSERT: past it, a found element guarantees that the
                    // iterator is not end(), which the read of it->second relies on.
                    ASSERT_EQ(elem != nullptr, it != shadow.end()) << "key " << k << " step " << step;
                    if (elem != nullptr) {
                        EXPECT_EQ(elem->value, I(it->second));
                    }
                }
            }
        }
        xo_map_deinit(&map);
    }
}

TEST_F(Maps, HashTablesGrowThroughTheSizeTableAtThreeQuartersFull) {
    xo_map_t map;
    xo_map_init(&map, 0);
    std::vector<size_t> sizes;
    for (int k = 0; k < 40; k++) {
        size_t before = map.alloc;
        // Each key is new, so k is the number of entries before the insert and k + 1 the number
        // after it.
        xo_map_lookup(&map, I(k), XO_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = I(k);
        if (map.alloc != before) {
            sizes.push_back(map.alloc);
            EXPECT_GT((size_t)(k + 1) * 4, before * 3) << "grew before three quarters";
        } else {
            EXPECT_LE((size_t)(k + 1) * 4, before * 3) << "filled past three quarters";
        }
    }
    // The first insert finds alloc 0 and takes 2, the second would fill 2 of 2 and takes 4, the
    // fourth takes 6, the fifth 8. The last step comes at the 36th key: 36 * 4 = 144 > 47 * 3 =
    // 141, giving 59, which holds 40 keys since 160 is below 177.
    EXPECT_EQ(sizes, std::vector<size_t>({2, 4, 6, 8, 10, 12, 17, 23, 29, 37, 47, 59}));
    // Every growth moves the entries to new slots, so each key is looked up again in the final
    // table.
    for (int k = 0; k < 40; k++) {
        ASSERT_NE(xo_map_lookup(&map, I(k), XO_MAP_LOOKUP), nullptr);
    }
    // For a request this large the size is worked out instead: half as much again, made odd. Here
    // 54908 + 27454 = 82362, and setting the low bit gives 82363.
    EXPECT_EQ(xo_map_hash_alloc_at_least(54908), (54908u + 54908u / 2) | 1);
    xo_map_deinit(&map);
}

TEST_F(Maps, DeletedSlotsKeepProbeChainsAndAreReused) {
    xo_map_t map;
    xo_map_init(&map, 17);
    // 1, 18 and 35 all leave 1 when divided by 17, so each later key steps one slot past the ones
    // before it. The initial size must stay 17 for these slot numbers to hold.
    for (int k : {1, 18, 35}) {  // one chain: slots 1, 2, 3
        xo_map_lookup(&map, I(k), XO_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = I(k);
    }
    ASSERT_EQ(map.table[2].key, I(18));
    xo_map_elem_t *gone = xo_map_lookup(&map, I(18), XO_MAP_LOOKUP_REMOVE_IF_FOUND);
    EXPECT_EQ(gone->value, I(18)) << "the removed value is left for the caller";
    EXPECT_EQ(map.table[2].key, XO_OBJ_SENTINEL) << "a successor exists, so the slot is marked deleted";
    // 35 sits beyond the deleted slot. Had slot 2 been made empty, the probe from slot 1 would
    // have stopped there and missed it.
    EXPECT_NE(xo_map_lookup(&map, I(35), XO_MAP_LOOKUP), nullptr);
    // 52 = 3 * 17 + 1 joins the same chain. The probe passes 1, the deleted slot and 35, reaches
    // the empty slot 4 and so knows the key is absent; only then may it go back and take slot 2.
    xo_map_lookup(&map, I(52), XO_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = I(52);
    EXPECT_EQ(map.table[2].key, I(52)) << "re-adding reuses the deleted slot";
    // The order matters: 52 goes while 35 still follows it, then 35 goes with slot 4 empty behind
    // it, which is the case where no deleted mark is needed.
    xo_map_lookup(&map, I(52), XO_MAP_LOOKUP_REMOVE_IF_FOUND);
    xo_map_lookup(&map, I(35), XO_MAP_LOOKUP_REMOVE_IF_FOUND);
    EXPECT_EQ(map.table[3].key, XO_OBJ_NULL) << "no successor: the slot becomes empty";
    // Four inserts less three removals leave key 1; slots marked deleted are not counted in used.
    EXPECT_EQ(map.used, 1u);
    xo_map_deinit(&map);
}

TEST_F(Maps, EqualKeysOfDifferentObjectsKeepTheFirstKey) {
    xo_obj_t d = xo_obj_new_dict(0);
    // True and 1 are equal and hash alike, as in Python, so the later store under 1 must find this
    // entry, replace its value and leave the key object True in place.
    xo_obj_dict_store(d, xo_const_true, I(1));
    EXPECT_EQ(xo_obj_dict_get(d, I(1)), I(1));
    xo_obj_dict_store(d, I(1), I(2));
    xo_map_t *map = xo_obj_dict_get_map(d);
    EXPECT_EQ(map->used, 1u);
    size_t cur = 0;
    // The slot depends on hash and table size, so it is searched for. The loop has no bound of its
    // own and relies on the map holding an entry.
    while (!xo_map_slot_is_filled(map, cur)) {
        cur++;
    }
    EXPECT_EQ(map->table[cur].key, xo_const_true);
    EXPECT_EQ(map->table[cur].value, I(2));
}

// A key whose hash raises: a lookup that hashes it fails.
xo_obj_t unhashable_unary_op(xo_unary_op_t op, xo_obj_t o) {
    (void)o;
    // Only the hash request raises. A lookup that raises nothing for such a key has therefore not
    // asked for its hash.
    if (op == XO_UNARY_OP_HASH) {
        xo_raise_RuntimeError(XO_ERROR_TEXT("maximum recursion depth exceeded"));
    }
    return XO_OBJ_NULL;
}
XO_DEFINE_CONST_OBJ_TYPE(unhashable_type, XO_QSTR_object, 0, unary_op, unhashable_unary_op);

TEST_F(Maps, AllQstrMapsAnswerOtherKeysWithoutHashing) {
    xo_map_t map;
    xo_map_init(&map, 0);
    xo_map_lookup(&map, Q(XO_QSTR_append), XO_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = I(1);
    xo_map_lookup(&map, Q(XO_QSTR_clear), XO_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = I(2);
    EXPECT_TRUE(map.all_keys_are_qstrs);
    xo_obj_t odd = (xo_obj_t)xo_obj_malloc(xo_obj_base_t, &unhashable_type);
    // Starts as true so that the check below can pass only if the lookup really returned and found
    // nothing.
    volatile bool found = true;
    EXPECT_EQ(raised_by([&] { found = xo_map_lookup(&map, odd, XO_MAP_LOOKUP) != nullptr; }), XO_OBJ_NULL);
    EXPECT_FALSE(found);
    // An int cannot equal a qstr, so it too is answered as absent while the flag is set.
    EXPECT_EQ(xo_map_lookup(&map, I(3), XO_MAP_LOOKUP), nullptr);
    // The first key that is not a qstr clears the flag, and from here lookups go by hash. The qstr
    // keys stored earlier must still be found that way.
    xo_map_lookup(&map, I(3), XO_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = I(3);
    EXPECT_FALSE(map.all_keys_are_qstrs);
    EXPECT_EQ(xo_map_lookup(&map, Q(XO_QSTR_clear), XO_MAP_LOOKUP)->value, I(2));
    // Clearing drops the table and sets the flag again, so the map is back in the state of a new,
    // empty one.
    xo_map_clear(&map);
    EXPECT_TRUE(map.all_keys_are_qstrs);
    EXPECT_EQ(map.alloc, 0u);
}

// A str object (not interned) with the text [text], which must outlive it.
xo_obj_t str_object(const char *text) {
    xo_obj_str_t *s = xo_obj_malloc(xo_obj_str_t, &xo_type_str);
    // The hash is left at 0 and not worked out from the text, yet the lookups that use this object
    // must still match it to a qstr by its text.
    s->hash = 0;
    s->len = strlen(text);
    s->data = (const byte *)text;
    return (xo_obj_t)s;
}

TEST_F(Maps, QstrKeysAreFoundByStrObjectsOfTheSameText) {
    xo_map_t map;
    xo_map_init(&map, 0);
    xo_map_lookup(&map, Q(XO_QSTR_append), XO_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = I(1);
    xo_map_lookup(&map, Q(XO_QSTR_clear), XO_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = I(2);
    // A str object and a qstr with the same text are different object values, so comparing the
    // values alone would miss this. "clean" below has the same length and differs just in its last
    // letter, so matching on length or on a prefix would also fail.
    xo_map_elem_t *elem = xo_map_lookup(&map, str_object("clear"), XO_MAP_LOOKUP);
    ASSERT_NE(elem, nullptr);
    EXPECT_EQ(elem->value, I(2));
    EXPECT_EQ(xo_map_lookup(&map, str_object("clean"), XO_MAP_LOOKUP), nullptr);
    EXPECT_TRUE(map.all_keys_are_qstrs) << "a lookup does not change the flag";
    xo_map_deinit(&map);
    // The same through a read-only table, searched linearly.
    const xo_map_t *list_methods = &xo_type_get_slot(&xo_type_list, locals_dict)->map;
    // The cast drops const because xo_map_lookup takes a writable map; the plain lookup mode is
    // the one to use here, as the table is read-only.
    EXPECT_NE(xo_map_lookup((xo_map_t *)list_methods, str_object("sort"), XO_MAP_LOOKUP), nullptr);
    EXPECT_EQ(xo_map_lookup((xo_map_t *)list_methods, I(1), XO_MAP_LOOKUP), nullptr);
}

TEST_F(Maps, OrderedMapsKeepInsertionOrderAndGrowByFour) {
    xo_map_t map;
    xo_map_init(&map, 0);
    // Must be set while the map is still empty: an ordered map keeps its entries packed in the
    // order they came, not in slots chosen by hash.
    map.is_ordered = 1;
    for (int k : {5, 3, 9, 1, 7}) {
        xo_map_lookup(&map, I(k), XO_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = I(k * 10);
    }
    // Room grows 0, 4, 8: the fifth key is the one that needs the second step.
    EXPECT_EQ(map.alloc, 8u);
    xo_map_elem_t *gone = xo_map_lookup(&map, I(3), XO_MAP_LOOKUP_REMOVE_IF_FOUND);
    // Removing 3 from 5, 3, 9, 1, 7 moves 9, 1 and 7 down one place. The freed slot is therefore
    // the last one, index 4, and not index 1 where 3 stood; the removed value 30 is handed back
    // there.
    EXPECT_EQ(gone, &map.table[4]);
    EXPECT_EQ(gone->key, XO_OBJ_NULL);
    EXPECT_EQ(gone->value, I(30));
    gone->value = XO_OBJ_NULL;
    std::vector<int> order;
    for (size_t i = 0; i < map.used; i++) {
        order.push_back(xo_obj_small_int_value(map.table[i].key));
    }
    EXPECT_EQ(order, std::vector<int>({5, 9, 1, 7}));
    xo_map_deinit(&map);
}

// ---- Dicts ------------------------------------------------------------------------------

xo_obj_t dict_of(const int *pairs, int n) {
    // pairs is flat, with key i at 2 * i and its value right after it, and n counts pairs, not
    // ints: {5, 6} with n = 1 gives {5: 6}. A repeated key keeps its last value.
    xo_obj_t d = xo_obj_new_dict(0);
    for (int i = 0; i < n; i++) {
        xo_obj_dict_store(d, I(pairs[2 * i]), I(pairs[2 * i + 1]));
    }
    return d;
}

xo_obj_t list_of_pairs(const int *flat, int n_pairs) {
    xo_obj_t list = xo_obj_new_list(0, nullptr);
    for (int i = 0; i < n_pairs; i++) {
        xo_obj_t pair[2] = {I(flat[2 * i]), I(flat[2 * i + 1])};
        xo_obj_list_append(list, xo_obj_new_tuple(2, pair));
    }
    return list;
}

TEST_F(Maps, DictOperationsAndSortedViewsMatchCPython) {
    for (const dict_case_t &c : dict_cases) {
        xo_obj_t d = dict_of(c.pairs, c.n);
        SCOPED_TRACE(testing::Message() << "case op " << c.op << " on " << text_of(d));
        // Stays None for operations that change the dict without giving a value, whose cases
        // expect NONE.
        xo_obj_t result = xo_const_none;
        switch (c.op) {
            case DICT_UPDATE_PAIRS:
                // arg_n counts ints, so two of them make one pair.
                call_method(d, XO_QSTR_update, list_of_pairs(c.arg, c.arg_n / 2));
                break;
            case DICT_OR:
                // The plain operator gives a new dict, so d is pointed at the result for the
                // checks below; the in-place form must return d itself.
                d = xo_binary_op(XO_BINARY_OP_OR, d, dict_of(c.arg, c.arg_n / 2));
                break;
            case DICT_IOR:
                EXPECT_EQ(xo_binary_op(XO_BINARY_OP_INPLACE_OR, d, dict_of(c.arg, c.arg_n / 2)), d);
                break;
            case DICT_POP:
                result = call_method(d, XO_QSTR_pop, I(c.arg[0]));
                break;
            case DICT_POP_DEFAULT:
                result = call_method(d, XO_QSTR_pop, I(c.arg[0]), I(c.arg[1]));
                break;
            case DICT_SETDEFAULT:
                result = call_method(d, XO_QSTR_setdefault, I(c.arg[0]), I(c.arg[1]));
                break;
            case DICT_GET:
                result = call_method(d, XO_QSTR_get, I(c.arg[0]));
                break;
            case DICT_POPITEM_LEN:
                // popitem raises on an empty dict, so for that case the length alone is compared.
                if (c.n > 0) {
                    // The entry taken is one of the dict's and is gone afterwards; it is put
                    // back so the views can be compared with the original's.
                    xo_obj_t *kv;
                    xo_obj_get_array_fixed_n(call_method(d, XO_QSTR_popitem), 2, &kv);
                    // Taken before the entry is put back: a dict of three keys has to give 2 here.
                    result = xo_obj_len(d);
                    EXPECT_EQ(xo_binary_op(XO_BINARY_OP_IN, kv[0], d), xo_const_false);
                    xo_obj_dict_store(d, kv[0], kv[1]);
                } else {
                    result = xo_obj_len(d);
                }
                break;
            case DICT_DEL:
                // A null value asks xo_obj_subscr to delete the key.
                xo_obj_subscr(d, I(c.arg[0]), XO_OBJ_NULL);
                break;
            case DICT_FROMKEYS:
                // The last int is the shared value and those before it are the keys: {1, 2, 9}
                // would give {1: 9, 2: 9}. The new dict replaces d for the checks below.
                d = call_method(d, XO_QSTR_fromkeys, list_of(vec(c.arg, c.arg_n - 1)), I(c.arg[c.arg_n - 1]));
                break;
            case DICT_NONE:
                break;
        }
        // INT_MIN stands for None in the tables, which leaves 0 and ordinary negative numbers free
        // as real results.
        EXPECT_EQ(result, c.result == INT_MIN ? xo_const_none : I(c.result));
        // Sorted because a plain dict iterates in slot order, which depends on the hash and the
        // table size.
        EXPECT_EQ(sorted_ints_of(call_method(d, XO_QSTR_keys)), vec(c.keys, c.nk));
        // Keys and values are each sorted on their own, so these checks would not notice values
        // swapped between keys. The items check does: {1: 9, 2: 5} has sorted values 5, 9 but item
        // values 9, 5.
        EXPECT_EQ(sorted_ints_of(call_method(d, XO_QSTR_values)), vec(c.values, c.nk));
        EXPECT_EQ(sorted_ints_of(d), vec(c.keys, c.nk)) << "a dict iterates its keys";
        // Items, ordered by key, give the values in key order.
        std::vector<std::pair<int, int>> items;
        xo_obj_iter_buf_t buf;
        xo_obj_t it = xo_getiter(call_method(d, XO_QSTR_items), &buf);
        xo_obj_t item;
        // The end is signalled by a special return value, not by an exception.
        while ((item = xo_iternext(it)) != XO_OBJ_STOP_ITERATION) {
            xo_obj_t *kv;
            xo_obj_get_array_fixed_n(item, 2, &kv);
            items.push_back({xo_obj_small_int_value(kv[0]), xo_obj_small_int_value(kv[1])});
        }
        // Pairs sort by key first, and as keys are unique the value never decides the order.
        std::sort(items.begin(), items.end());
        std::vector<int> item_values;
        for (auto &kv : items) {
            item_values.push_back(kv.second);
        }
        EXPECT_EQ(item_values, vec(c.item_values, c.nk));
        EXPECT_EQ(xo_obj_len(d), I(c.nk));
    }
}

TEST_F(Maps, DictErrorsEqualityPrintingAndViews) {
    // One entry keeps the printed text independent of slot order.
    int p[] = {5, 6};
    xo_obj_t d = dict_of(p, 1);
    EXPECT_EQ(text_of(d), "{5: 6}");
    EXPECT_EQ(text_of(call_method(d, XO_QSTR_keys)), "dict_keys([5])");
    EXPECT_EQ(text_of(call_method(d, XO_QSTR_values)), "dict_values([6])");
    EXPECT_EQ(text_of(call_method(d, XO_QSTR_items)), "dict_items([(5, 6)])");
    EXPECT_EQ(exc_text(raised_by([&] { xo_obj_dict_get(d, I(7)); })), "KeyError: 7");
    EXPECT_EQ(exc_text(raised_by([&] { call_method(d, XO_QSTR_pop, I(7)); })), "KeyError: 7");
    EXPECT_EQ(exc_text(raised_by([&] { xo_obj_subscr(d, I(7), XO_OBJ_NULL); })), "KeyError: 7");
    xo_obj_t empty = xo_obj_new_dict(0);
    EXPECT_EQ(exc_text(raised_by([&] { call_method(empty, XO_QSTR_popitem); })), "KeyError: pop from empty dict");
    // The good first pair repeats what d already holds. Whether or not it is stored before the
    // three-item tuple is refused, d stays {5: 6} for the equality checks that follow.
    xo_obj_t bad = list_of_pairs(p, 1);
    xo_obj_list_append(bad, tuple_of({1, 2, 3}));
    EXPECT_EQ(exc_text(raised_by([&] { call_method(d, XO_QSTR_update, bad); })),
              "ValueError: dict update sequence has wrong length");
    EXPECT_TRUE(xo_obj_equal(d, dict_of(p, 1)));
    EXPECT_FALSE(xo_obj_equal(d, empty));
    // Comparing with another type gives false and does not raise.
    EXPECT_FALSE(xo_obj_equal(d, list_of({5})));
    EXPECT_EQ(xo_binary_op(XO_BINARY_OP_IN, I(5), d), xo_const_true);
    EXPECT_EQ(xo_binary_op(XO_BINARY_OP_IN, I(5), call_method(d, XO_QSTR_keys)), xo_const_true);
    EXPECT_EQ(xo_binary_op(XO_BINARY_OP_IN, I(6), call_method(d, XO_QSTR_values)), xo_const_true);
    EXPECT_TRUE(raised_type(raised_by([&] { xo_unary_op(XO_UNARY_OP_HASH, d); }), &xo_type_TypeError));
    xo_obj_t keys = call_method(d, XO_QSTR_keys);
    // A keys view is refused like the dict itself, while a values view has a hash, as in CPython;
    // all that is asked of that hash is that it stays the same for one object.
    EXPECT_TRUE(raised_type(raised_by([&] { xo_unary_op(XO_UNARY_OP_HASH, keys); }), &xo_type_TypeError));
    xo_obj_t values = call_method(d, XO_QSTR_values);
    EXPECT_EQ(xo_unary_op(XO_UNARY_OP_HASH, values), xo_unary_op(XO_UNARY_OP_HASH, values));
    xo_obj_t copy = call_method(d, XO_QSTR_copy);
    xo_obj_dict_store(copy, I(1), I(1));
    // The store into the copy must not show here, so the copy needs a table of its own.
    EXPECT_EQ(xo_obj_dict_len(d), 1u);
    EXPECT_FALSE(xo_obj_is_true(empty));
    EXPECT_TRUE(xo_obj_is_dict_or_ordereddict(d));
    EXPECT_FALSE(xo_obj_is_dict_or_ordereddict(list_of({})));
}

TEST_F(Maps, DictPrintsAsJsonWithQuotedNonStringKeys) {
    int p[] = {1, 2};
    xo_obj_t d = dict_of(p, 1);
    static ctest::capture_t cap;
    // The buffer is static and keeps its text between runs of the test, so it is emptied by hand.
    cap.len = 0;
    cap.text[0] = '\0';
    // The two separators travel in the struct around base. JSON allows only strings as keys, so
    // the int key 1 is printed in quotes and the value 2 is not.
    xo_print_ext_t ext = {{&cap, capture_strn}, ", ", ": "};
    xo_obj_print_helper(&ext.base, d, PRINT_JSON);
    EXPECT_STREQ(cap.text, "{\"1\": 2}");
}

TEST_F(Maps, OrderedDictPopsLastMovesEntriesAndComparesInOrder) {
    qstr a = qstr_from_str("a");
    qstr b = qstr_from_str("b");
    // Two keywords laid out as key, value, key, value; popitem must then take b, the one added
    // last.
    xo_obj_t kw[4] = {Q(a), I(1), Q(b), I(2)};
    xo_obj_t od = make(&xo_type_ordereddict, 0, 2, kw);
    xo_obj_t item = call_method(od, XO_QSTR_popitem);
    xo_obj_t *kv;
    xo_obj_get_array_fixed_n(item, 2, &kv);
    EXPECT_EQ(kv[0], Q(b));
    EXPECT_EQ(kv[1], I(2));
    xo_obj_dict_store(od, Q(b), I(3));  // keys: a, b
    // The argument that follows the key says whether to move to the end; false moves the entry to
    // the front, and leaving it out means the end.
    xo_obj_t last = xo_const_false;
    call_method(od, XO_QSTR_move_to_end, Q(b), last);  // b, a
    // An ordered dict's table is packed, so the index in the table is the position in the order.
    EXPECT_EQ(xo_obj_dict_get_map(od)->table[0].key, Q(b));
    call_method(od, XO_QSTR_move_to_end, Q(a), last);  // a, b
    EXPECT_EQ(xo_obj_dict_get_map(od)->table[0].key, Q(a));
    call_method(od, XO_QSTR_move_to_end, Q(a));  // b, a
    EXPECT_EQ(xo_obj_dict_get_map(od)->table[1].key, Q(a));
    EXPECT_EQ(exc_text(raised_by([&] { call_method(od, XO_QSTR_move_to_end, I(9)); })), "KeyError: 9");
    xo_obj_t kw2[4] = {Q(a), I(1), Q(b), I(3)};
    xo_obj_t same_items_other_order = make(&xo_type_ordereddict, 0, 2, kw2);
    // od now runs b: 3, a: 1 and the other a: 1, b: 3. The items are the same but two ordered
    // dicts also compare their order, so they match only once a has been moved behind b.
    EXPECT_FALSE(xo_obj_equal(od, same_items_other_order));
    call_method(same_items_other_order, XO_QSTR_move_to_end, Q(a));
    EXPECT_TRUE(xo_obj_equal(od, same_items_other_order));
    int p[] = {1, 2};
    xo_obj_t from[1] = {dict_of(p, 1)};
    EXPECT_EQ(text_of(make(&xo_type_ordereddict, 1, 0, from)), "OrderedDict({1: 2})");
}

// A read-only dict, as the attribute table of a built-in type is.
const xo_rom_map_elem_t rom_table[] = {
    {XO_ROM_QSTR(XO_QSTR_append), XO_ROM_INT(1)},
    {XO_ROM_QSTR(XO_QSTR_clear), XO_ROM_INT(2)},
};
XO_DEFINE_CONST_DICT(rom_dict, rom_table);

TEST_F(Maps, FixedDictsRefuseEveryChangeIncludingClear) {
    xo_obj_t d = (xo_obj_t)&rom_dict;
    EXPECT_EQ(xo_obj_dict_get(d, Q(XO_QSTR_clear)), I(2));
    EXPECT_EQ(exc_text(raised_by([&] { xo_obj_dict_store(d, Q(XO_QSTR_copy), I(3)); })), "TypeError: ");
    EXPECT_EQ(exc_text(raised_by([&] { xo_obj_subscr(d, Q(XO_QSTR_append), XO_OBJ_NULL); })), "TypeError: ");
    // The key must be one that is missing, as setdefault would otherwise have nothing to add.
    EXPECT_EQ(exc_text(raised_by([&] { call_method(d, XO_QSTR_setdefault, Q(XO_QSTR_copy)); })), "TypeError: ");
    EXPECT_EQ(exc_text(raised_by([&] { call_method(d, XO_QSTR_popitem); })), "TypeError: ");
    // int.__dict__.clear() must not write into read-only memory.
    EXPECT_EQ(exc_text(raised_by([&] { call_method(d, XO_QSTR_clear); })), "TypeError: ");
    // An empty source would change nothing and is still refused, so the check cannot wait until
    // there is an entry to store.
    EXPECT_EQ(exc_text(raised_by([&] { call_method(d, XO_QSTR_update, xo_obj_new_dict(0)); })), "TypeError: ");
    EXPECT_EQ(xo_obj_dict_len(d), 2u);
    EXPECT_TRUE(xo_obj_dict_get_map(d)->is_fixed);
    EXPECT_EQ(call_method(d, XO_QSTR_get, Q(XO_QSTR_append)), I(1));
    // The copy holds the same entries but is not fixed, so it accepts the third one.
    xo_obj_t copy = call_method(d, XO_QSTR_copy);
    EXPECT_FALSE(xo_obj_dict_get_map(copy)->is_fixed);
    xo_obj_dict_store(copy, Q(XO_QSTR_copy), I(3));
    EXPECT_EQ(xo_obj_dict_len(copy), 3u);
    // The shared empty dict is fixed as well; a store into it would show up everywhere it is used.
    EXPECT_EQ(xo_obj_dict_len(xo_const_empty_dict), 0u);
    EXPECT_EQ(exc_text(raised_by([&] { xo_obj_dict_store(xo_const_empty_dict, I(1), I(1)); })), "TypeError: ");
}

TEST_F(Maps, UpdatingADictWithItselfChangesNothing) {
    int p[] = {1, 2, 3, 4};
    xo_obj_t d = dict_of(p, 2);
    // The source is the table being written to. raised_by gives null when nothing was raised, and
    // the text after << is worked out only if the check fails, so exc_text is not run on that
    // null.
    xo_obj_t exc = raised_by([&] { call_method(d, XO_QSTR_update, d); });
    EXPECT_EQ(exc, XO_OBJ_NULL) << exc_text(exc);
    EXPECT_EQ(xo_obj_dict_len(d), 2u);
    EXPECT_EQ(xo_obj_dict_get(d, I(3)), I(4));
    exc = raised_by([&] { xo_binary_op(XO_BINARY_OP_INPLACE_OR, d, d); });
    EXPECT_EQ(exc, XO_OBJ_NULL) << exc_text(exc);
    EXPECT_TRUE(xo_obj_equal(d, dict_of(p, 2)));
}

// Keys that all collide and whose equality runs "program code" that adds many entries to
// the dict being probed (which regrows and frees its table) the first time it is asked.
xo_obj_t g_probed;
xo_obj_t g_sought;  // the key being looked up while the dict is regrown
// Set by a test just before the lookup it wants disturbed, and cleared by the first equality;
// finding it false afterwards proves that the equality ran.
bool g_mutate_once;

// Regrows the probed dict or set; then, if its old table went back to the heap and is still
// free, fills it with the key being sought, as a later allocation reusing that memory could:
// a probe still walking the old table would then "find" the key there.
void grow_probed() {
    if (xo_obj_is_dict_or_ordereddict(g_probed)) {
        xo_map_t *map = xo_obj_dict_get_map(g_probed);
        xo_map_elem_t *old = map->table;
        size_t old_alloc = map->alloc;
        // Sixty new keys are far more than a table of one or two entries can hold, so it must be
        // replaced. 1000 also starts at the colliding keys' slot and is compared with them, which
        // runs the equality again from inside this loop.
        for (int i = 0; i < 60; i++) {
            xo_obj_dict_store(g_probed, I(1000 + i), I(i));
        }
        // Both tests are needed: the table may have grown in place, or its old memory may already
        // belong to something else, and then it must not be written to.
        if (map->table != old && gc_nbytes(old) == 0) {
            for (size_t i = 0; i < old_alloc; i++) {
                old[i].key = g_sought;
                // 777 is stored nowhere else, so a lookup that returns it has read the old table.
                old[i].value = I(777);
            }
        }
    } else {
        // The same for a set, whose table holds bare keys with no values.
        xo_set_t *set = &((xo_obj_set_t *)g_probed)->set;
        xo_obj_t *old = set->table;
        size_t old_alloc = set->alloc;
        for (int i = 0; i < 60; i++) {
            xo_obj_set_store(g_probed, I(1000 + i));
        }
        if (set->table != old && gc_nbytes(old) == 0) {
            for (size_t i = 0; i < old_alloc; i++) {
                old[i] = g_sought;
            }
        }
    }
}

xo_obj_t colliding_unary_op(xo_unary_op_t op, xo_obj_t o) {
    (void)o;
    return op == XO_UNARY_OP_HASH ? I(1000) : XO_OBJ_NULL;  // the same slot as the int 1000
}

xo_obj_t colliding_binary_op(xo_binary_op_t op, xo_obj_t lhs, xo_obj_t rhs) {
    if (op != XO_BINARY_OP_EQUAL) {
        return XO_OBJ_NULL;
    }
    if (g_mutate_once) {
        // Cleared before growing, because storing the int 1000 leads back here; with the flag
        // still set, that would grow again without end.
        g_mutate_once = false;
        grow_probed();
    }
    // Equal only to itself, so colliding keys stay separate entries and none of them matches the
    // int 1000.
    return xo_obj_new_bool(lhs == rhs);
}

XO_DEFINE_CONST_OBJ_TYPE(colliding_type, XO_QSTR_object, XO_TYPE_FLAG_EQ_ANY_TYPE,
                         unary_op, colliding_unary_op, binary_op, colliding_binary_op);

xo_obj_t new_colliding() {
    return (xo_obj_t)xo_obj_malloc(xo_obj_base_t, &colliding_type);
}

TEST_F(Maps, EqualityThatRegrowsTheDictDuringAProbeRestartsTheLookup) {
    // Both table layouts are tried, the hashed one and the packed, ordered one, as each is
    // searched in its own way.
    for (const xo_obj_type_t *type : {&xo_type_dict, &xo_type_ordereddict}) {
        SCOPED_TRACE(qstr_str(type->name));
        xo_obj_t d = make(type, 0, 0, nullptr);
        xo_obj_t k1 = new_colliding();
        xo_obj_t k2 = new_colliding();
        // k1 has to be in the dict first: looking up k2 then meets it in the shared slot and asks
        // the equality, which regrows the table in the middle of the probe.
        xo_obj_dict_store(d, k1, I(1));
        g_probed = d;
        g_sought = k2;
        g_mutate_once = true;
        xo_obj_t exc = raised_by([&] { xo_obj_dict_get(d, k2); });
        // k2 was never stored, so KeyError is right. A probe that carried on in the old table
        // could find the planted k2 and return 777.
        EXPECT_TRUE(raised_type(exc, &xo_type_KeyError)) << exc_text(exc);
        EXPECT_FALSE(g_mutate_once) << "the equality ran";
        // k1 and the 60 ints. The second round stores the same 60 keys again, so just the new
        // colliding key is added and the count becomes 62.
        EXPECT_EQ(xo_obj_dict_len(d), 61u);
        g_mutate_once = true;
        xo_obj_dict_store(d, new_colliding(), I(7));
        EXPECT_EQ(xo_obj_dict_len(d), 62u);
        EXPECT_EQ(xo_obj_dict_get(d, k1), I(1));
        for (int i = 0; i < 60; i++) {
            ASSERT_EQ(xo_obj_dict_get(d, I(1000 + i)), I(i));
        }
    }
    xo_obj_t s = xo_obj_new_set(0, nullptr);
    xo_obj_t k1 = new_colliding();
    xo_obj_set_store(s, k1);
    g_probed = s;
    xo_obj_t k2 = new_colliding();
    g_sought = k2;
    g_mutate_once = true;
    // Here the store itself is disturbed. k1, the 60 ints and k2 make 62, and k2 must be found
    // afterwards, which fails if it was written to the old table.
    xo_obj_set_store(s, k2);
    EXPECT_FALSE(g_mutate_once);
    EXPECT_EQ(xo_obj_len(s), I(62));
    EXPECT_EQ(xo_binary_op(XO_BINARY_OP_IN, k2, s), xo_const_true);
}

// ---- Sets ---------------------------------------------------------------------------------

TEST_F(Maps, SetAlgebraMatchesCPython) {
    for (const set_case_t &c : set_cases) {
        xo_obj_t a = set_of(vec(c.a, c.na));
        // b is built twice: the operators are given a set, the methods a plain list.
        xo_obj_t b_list = list_of(vec(c.b, c.nb));
        xo_obj_t b = set_of(vec(c.b, c.nb));
        SCOPED_TRACE(testing::Message() << text_of(a) << " op " << c.op << " " << text_of(b_list));
        xo_obj_t r = XO_OBJ_NULL;
        switch (c.op) {
            case SET_OR: r = xo_binary_op(XO_BINARY_OP_OR, a, b); break;
            case SET_AND: r = xo_binary_op(XO_BINARY_OP_AND, a, b); break;
            case SET_SUB: r = xo_binary_op(XO_BINARY_OP_SUBTRACT, a, b); break;
            case SET_XOR: r = xo_binary_op(XO_BINARY_OP_XOR, a, b); break;
            case SET_LT: r = xo_binary_op(XO_BINARY_OP_LESS, a, b); break;
            case SET_LE: r = xo_binary_op(XO_BINARY_OP_LESS_EQUAL, a, b); break;
            case SET_GT: r = xo_binary_op(XO_BINARY_OP_MORE, a, b); break;
            case SET_GE: r = xo_binary_op(XO_BINARY_OP_MORE_EQUAL, a, b); break;
            case SET_EQ: r = xo_binary_op(XO_BINARY_OP_EQUAL, a, b); break;
            case SET_ISSUBSET_LIST: r = call_method(a, XO_QSTR_issubset, b_list); break;
            case SET_ISSUPERSET_LIST: r = call_method(a, XO_QSTR_issuperset, b_list); break;
            case SET_ISDISJOINT_LIST: r = call_method(a, XO_QSTR_isdisjoint, b_list); break;
            case SET_SYMDIFF_LIST: r = call_method(a, XO_QSTR_symmetric_difference, b_list); break;
            case SET_UNION_LIST: r = call_method(a, XO_QSTR_union, b_list); break;
            case SET_INTERSECTION_LIST: r = call_method(a, XO_QSTR_intersection, b_list); break;
            case SET_DIFFERENCE_LIST: r = call_method(a, XO_QSTR_difference, b_list); break;
        }
        // A truth of 0 or more marks a case that yields a bool; a negative one means the result is
        // a set, listed in c.result.
        if (c.truth >= 0) {
            EXPECT_EQ(r, xo_obj_new_bool(c.truth));
        } else {
            EXPECT_TRUE(xo_obj_type_is(r, &xo_type_set));
            EXPECT_EQ(sorted_ints_of(r), vec(c.result, c.n));
        }
        // The case tables must list a in ascending order without repeats for this to hold. It has
        // to come before the in-place call below, which does change a.
        EXPECT_EQ(sorted_ints_of(a), vec(c.a, c.na)) << "the operand is unchanged";
        // The in-place forms agree with the plain ones.
        if (c.op == SET_SYMDIFF_LIST || c.op == SET_DIFFERENCE_LIST || c.op == SET_INTERSECTION_LIST ||
            c.op == SET_UNION_LIST) {
            qstr method = c.op == SET_SYMDIFF_LIST       ? XO_QSTR_symmetric_difference_update
                          : c.op == SET_DIFFERENCE_LIST  ? XO_QSTR_difference_update
                          : c.op == SET_INTERSECTION_LIST ? XO_QSTR_intersection_update
                                                          : XO_QSTR_update;
            call_method(a, method, b_list);
            EXPECT_EQ(sorted_ints_of(a), vec(c.result, c.n)) << qstr_str(method);
        }
    }
}

TEST_F(Maps, SymmetricDifferenceWithRepeatedItemsTogglesOnce) {
    // {1}.symmetric_difference([2, 2]) is {1, 2}.
    xo_obj_t s = set_of({1});
    EXPECT_EQ(sorted_ints_of(call_method(s, XO_QSTR_symmetric_difference, list_of({2, 2}))),
              std::vector<int>({1, 2}));
    // The list counts as the set {1, 2}, so 1 goes and 2 comes in. Toggling once per item would
    // flip 2 three times and 1 twice, and leave {1, 2}.
    call_method(s, XO_QSTR_symmetric_difference_update, list_of({2, 2, 2, 1, 1}));
    EXPECT_EQ(sorted_ints_of(s), std::vector<int>({2}));
    // The set is its own operand, so it must not be walked while its items are being removed.
    xo_binary_op(XO_BINARY_OP_INPLACE_XOR, s, s);
    EXPECT_EQ(xo_obj_len(s), I(0));
}

TEST_F(Maps, SetMethodsPrintingHashingAndInPlaceOperators) {
    xo_obj_t s = set_of({3});
    EXPECT_EQ(text_of(s), "{3}");
    EXPECT_EQ(text_of(set_of({})), "set()");
    xo_obj_t frozen = make(&xo_type_frozenset, 0, 0, nullptr);
    EXPECT_EQ(text_of(frozen), "frozenset()");
    xo_obj_t one[1] = {list_of({1, 2})};
    // f12 and f21 get the same items in opposite order, and equal frozensets must have equal
    // hashes whatever the order.
    xo_obj_t f12 = make(&xo_type_frozenset, 1, 0, one);
    xo_obj_t two[1] = {list_of({2, 1})};
    xo_obj_t f21 = make(&xo_type_frozenset, 1, 0, two);
    EXPECT_EQ(xo_unary_op(XO_UNARY_OP_HASH, f12), xo_unary_op(XO_UNARY_OP_HASH, f21));
    EXPECT_TRUE(xo_obj_equal(f12, f21));
    // A set and a frozenset with the same items are equal although their types differ.
    EXPECT_TRUE(xo_obj_equal(set_of({1, 2}), f12));
    EXPECT_TRUE(raised_type(raised_by([&] { xo_unary_op(XO_UNARY_OP_HASH, s); }), &xo_type_TypeError));
    xo_obj_t three[1] = {list_of({3})};
    EXPECT_EQ(text_of(make(&xo_type_frozenset, 1, 0, three)), "frozenset({3})");
    xo_obj_t empty = set_of({});
    EXPECT_EQ(exc_text(raised_by([&] { call_method(empty, XO_QSTR_pop); })), "KeyError: pop from empty set");
    EXPECT_EQ(exc_text(raised_by([&] { call_method(s, XO_QSTR_remove, I(4)); })), "KeyError: 4");
    // discard ignores a missing item, where remove above raises KeyError.
    call_method(s, XO_QSTR_discard, I(4));
    call_method(s, XO_QSTR_add, I(4));
    EXPECT_EQ(call_method(s, XO_QSTR___contains__, I(4)), xo_const_true);
    EXPECT_EQ(sorted_ints_of(s), std::vector<int>({3, 4}));
    // {3, 4} in a table of 2: 4 % 2 is slot 0, 3 % 2 slot 1; the lowest slot goes first.
    EXPECT_EQ(call_method(s, XO_QSTR_pop), I(4));
    // s -= s empties s; a frozenset's in-place operator gives a new object.
    xo_obj_t t = set_of({1, 2, 3});
    EXPECT_EQ(xo_binary_op(XO_BINARY_OP_INPLACE_SUBTRACT, t, t), t);
    EXPECT_EQ(xo_obj_len(t), I(0));
    // f12 is the left operand and has to keep its two items, since other holders may rely on it
    // and on its hash.
    xo_obj_t g = xo_binary_op(XO_BINARY_OP_INPLACE_OR, f12, set_of({9}));
    EXPECT_NE(g, f12);
    EXPECT_TRUE(xo_obj_type_is(g, &xo_type_frozenset));
    EXPECT_EQ(xo_obj_len(f12), I(2));
    xo_obj_t u = set_of({1});
    // A mutable set keeps its identity through the in-place operator, even when, as here, nothing
    // is taken out.
    EXPECT_EQ(xo_binary_op(XO_BINARY_OP_INPLACE_AND, u, set_of({1, 2})), u);
    EXPECT_EQ(sorted_ints_of(u), std::vector<int>({1}));
    // Again the argument is the set being changed; it must end up empty and not half cleared.
    call_method(u, XO_QSTR_difference_update, u);
    EXPECT_EQ(xo_obj_len(u), I(0));
    xo_obj_t d = set_of({1, 2});
    EXPECT_EQ(xo_obj_len(call_method(d, XO_QSTR_difference, d)), I(0));
    EXPECT_EQ(sorted_ints_of(call_method(d, XO_QSTR_intersection, d)), std::vector<int>({1, 2}));
    call_method(d, XO_QSTR_intersection_update, d);
    EXPECT_EQ(sorted_ints_of(d), std::vector<int>({1, 2}));
    EXPECT_EQ(xo_binary_op(XO_BINARY_OP_IN, I(2), f12), xo_const_true);
    xo_obj_t not_a_set = list_of({1});
    // The operator refuses a list, while the methods above accept one.
    EXPECT_TRUE(raised_type(raised_by([&] { xo_binary_op(XO_BINARY_OP_OR, d, not_a_set); }),
                            &xo_type_TypeError));
    // One positional list, then one keyword with its value, which the set constructor must refuse.
    xo_obj_t many[3] = {list_of({1}), Q(XO_QSTR_key), I(1)};
    EXPECT_TRUE(raised_type(raised_by([&] { make(&xo_type_set, 1, 1, many); }), &xo_type_TypeError));
}

}  // namespace
