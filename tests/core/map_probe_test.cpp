// Hash-table probing against a plain model of the probe rules: after every addition, removal
// or toggle the live keys sit in exactly the model's slots (so iteration order and growth
// are unchanged by the quick paths that skip comparisons), for small ints, strings with
// colliding 8-bit hashes, interned strings and keys of other types that equal them; and the
// lookup cache of interned names, which must never answer with a slot that moved or went.
#include "container_support.h"

#include <random>

#include "py/objstr.h"

using namespace ctest;

namespace {

class MapProbe : public Interp {};

size_t hash_of(xo_obj_t key) {
    if (xo_obj_is_qstr(key)) {
        return qstr_hash(xo_obj_qstr_value(key));
    }
    return (size_t)xo_obj_small_int_value(xo_unary_op(XO_UNARY_OP_HASH, key));
}

// The probe start: hash % n, and over 256 slots that slot times 2^k mod n, 2^k the least
// power of two with 256 * 2^k >= n.
size_t model_start(size_t hash, size_t n) {
    uint64_t pos = hash % n;
    if (n > 256) {
        uint64_t factor = 1;
        while (256 * factor < n) {
            factor *= 2;
        }
        pos = pos * factor % n;
    }
    return (size_t)pos;
}

// The probe rules written out slot by slot, every comparison a full equality test. The
// handles it holds are also held by the pool list of the test, which the collector sees.
// A set (is_set) also empties the deleted marks just before a slot that a removal emptied.
struct model_t {
    bool is_set = false;
    std::vector<xo_obj_t> slots;
    size_t used = 0;

    // Whether one more live slot would fill more than three quarters of [n].
    bool too_full(size_t n) const { return (used + 1) * 4 > n * 3; }

    void grow() {
        std::vector<xo_obj_t> old = slots;
        size_t n = xo_map_hash_alloc_at_least(old.size() + 1);
        while (too_full(n)) {
            n = xo_map_hash_alloc_at_least(n + 1);
        }
        slots.assign(n, XO_OBJ_NULL);
        used = 0;
        for (xo_obj_t k : old) {
            if (k != XO_OBJ_NULL && k != XO_OBJ_SENTINEL) {
                lookup(k, XO_MAP_LOOKUP_ADD_IF_NOT_FOUND);
            }
        }
    }

    void claim(size_t pos, xo_obj_t key) {
        slots[pos] = key;
        used++;
    }

    // Empties slot [pos] after a removal: deleted unless the next slot is empty; a set
    // also empties the deleted marks just before a slot that became empty.
    void vacate(size_t pos) {
        size_t n = slots.size();
        if (slots[(pos + 1) % n] != XO_OBJ_NULL) {
            slots[pos] = XO_OBJ_SENTINEL;
            return;
        }
        slots[pos] = XO_OBJ_NULL;
        for (size_t p = (pos + n - 1) % n; is_set && slots[p] == XO_OBJ_SENTINEL; p = (p + n - 1) % n) {
            slots[p] = XO_OBJ_NULL;
        }
    }

    // As xo_set_lookup: the stored key, the key when just added, or null.
    xo_obj_t lookup(xo_obj_t key, xo_map_lookup_kind_t kind) {
        bool add = kind & XO_MAP_LOOKUP_ADD_IF_NOT_FOUND, remove = kind & XO_MAP_LOOKUP_REMOVE_IF_FOUND;
        for (;;) {
            if (slots.empty()) {
                if (!add) {
                    return XO_OBJ_NULL;
                }
                grow();
            }
            size_t n = slots.size(), start = model_start(hash_of(key), n), avail = SIZE_MAX;
            for (size_t i = 0; i < n; i++) {
                size_t pos = (start + i) % n;
                xo_obj_t k = slots[pos];
                if (k == XO_OBJ_NULL) {
                    if (!add) {
                        return XO_OBJ_NULL;
                    }
                    if (avail == SIZE_MAX && too_full(n)) {
                        break;  // taking an empty slot: grow first
                    }
                    claim(avail != SIZE_MAX ? avail : pos, key);
                    return key;
                }
                if (k == XO_OBJ_SENTINEL) {
                    avail = avail == SIZE_MAX ? pos : avail;
                } else if (k == key || xo_obj_equal(k, key)) {
                    if (remove) {
                        used--;
                        vacate(pos);
                    }
                    return k;
                }
            }
            if (!add) {
                return XO_OBJ_NULL;
            }
            if (avail != SIZE_MAX) {
                claim(avail, key);
                return key;
            }
            grow();
        }
    }
};

// A pool of keys that probe into each other: small ints spaced by the table sizes, fresh
// strings (8-bit hashes collide often, and equal texts are different objects), interned
// strings with the same texts, and floats and booleans equal to some of the ints.
// [n_ints] ints: 120 keep tables under 256 slots, 700 take them past it.
xo_obj_t key_pool(int n_ints) {
    xo_obj_t pool = xo_obj_new_list(0, nullptr);
    for (int i = 0; i < n_ints; i++) {
        xo_obj_list_append(pool, I((i % 7) * 17 + (i / 7) * 23 - 40));
    }
    const char *texts[] = {"ka", "lo", "mi", "nu", "pe", "ra", "si", "to", "vu", "xe"};
    for (const char *a : texts) {
        for (const char *b : texts) {
            std::string t = std::string(a) + b;
            xo_obj_list_append(pool, xo_obj_new_str(t.data(), t.size()));
            if (t[0] == 'k') {
                xo_obj_list_append(pool, Q(qstr_from_strn(t.data(), t.size())));
            }
        }
    }
    for (float f : {1.0f, 6.0f, 17.0f, 0.5f}) {
        xo_obj_list_append(pool, xo_obj_new_float(f));
    }
    xo_obj_list_append(pool, xo_const_true);
    xo_obj_list_append(pool, xo_const_false);
    return pool;
}

xo_obj_t pool_item(xo_obj_t pool, size_t i) {
    size_t len;
    xo_obj_t *items;
    xo_obj_list_get(pool, &len, &items);
    return items[i % len];
}

const xo_map_lookup_kind_t kKinds[] = {
    XO_MAP_LOOKUP_ADD_IF_NOT_FOUND, XO_MAP_LOOKUP_ADD_IF_NOT_FOUND, XO_MAP_LOOKUP,
    XO_MAP_LOOKUP_REMOVE_IF_FOUND, XO_MAP_LOOKUP_ADD_IF_NOT_FOUND_OR_REMOVE_IF_FOUND,
};

// Seeds and pool sizes: small tables, and tables past 256 slots (permuted starts).
const std::pair<unsigned, int> kRuns[] = {{1, 120}, {2, 120}, {3, 120}, {4, 700}, {5, 700}};

TEST_F(MapProbe, SetSlotsMatchTheModelThroughAddsRemovesAndToggles) {
    for (auto [seed, n_ints] : kRuns) {
        SCOPED_TRACE(seed);
        xo_obj_t pool = key_pool(n_ints);
        std::mt19937 rng(seed);
        xo_set_t set;
        xo_set_init(&set, 0);
        model_t model;
        model.is_set = true;
        size_t max_alloc = 0;
        for (int step = 0; step < 8 * n_ints; step++) {
            xo_obj_t key = pool_item(pool, rng());
            xo_map_lookup_kind_t kind = kKinds[rng() % 5];
            xo_obj_t got = xo_set_lookup(&set, key, kind);
            xo_obj_t want = model.lookup(key, kind);
            ASSERT_EQ(got, want) << "step " << step << " key " << text_of(key);
            ASSERT_EQ(set.alloc, model.slots.size()) << "step " << step;
            ASSERT_EQ(set.used, model.used);
            for (size_t i = 0; i < set.alloc; i++) {
                ASSERT_EQ(set.table[i], model.slots[i]) << "step " << step << " slot " << i;
            }
            max_alloc = std::max(max_alloc, set.alloc);
        }
        EXPECT_EQ(max_alloc > 256, n_ints > 256);
        xo_set_clear(&set);
    }
}

TEST_F(MapProbe, MapSlotsMatchTheModelAndKeepTheirValues) {
    for (auto [seed, n_ints] : kRuns) {
        SCOPED_TRACE(seed);
        xo_obj_t pool = key_pool(n_ints);
        std::mt19937 rng(seed + 10);
        xo_map_t map;
        xo_map_init(&map, 0);
        model_t model;
        size_t max_alloc = 0;
        for (int step = 0; step < 8 * n_ints; step++) {
            xo_obj_t key = pool_item(pool, rng());
            xo_map_lookup_kind_t kind = kKinds[rng() % 4];
            xo_map_elem_t *elem = xo_map_lookup(&map, key, kind);
            xo_obj_t want = model.lookup(key, kind);
            ASSERT_EQ(elem != nullptr, want != XO_OBJ_NULL) << "step " << step << " key " << text_of(key);
            if (elem != nullptr && kind == XO_MAP_LOOKUP_ADD_IF_NOT_FOUND) {
                elem->value = I(step);
            }
            ASSERT_EQ(map.alloc, model.slots.size()) << "step " << step;
            ASSERT_EQ(map.used, model.used);
            for (size_t i = 0; i < map.alloc; i++) {
                ASSERT_EQ(map.table[i].key, model.slots[i]) << "step " << step << " slot " << i;
            }
            max_alloc = std::max(max_alloc, map.alloc);
        }
        EXPECT_EQ(max_alloc > 256, n_ints > 256);
        xo_map_deinit(&map);
    }
}

TEST_F(MapProbe, EqualKeysOfOtherTypesAreFoundPastRunsOfInts) {
    // A full table of ints whose probe for 17 has to pass many other ints, then meet 17.0.
    xo_set_t set;
    xo_set_init(&set, 0);
    for (int i = 0; i < 200; i++) {
        xo_set_lookup(&set, I(i), XO_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    }
    xo_set_lookup(&set, I(17), XO_MAP_LOOKUP_REMOVE_IF_FOUND);
    xo_obj_t f = xo_obj_new_float(17.0f);
    ASSERT_EQ(xo_set_lookup(&set, f, XO_MAP_LOOKUP_ADD_IF_NOT_FOUND), f);
    EXPECT_EQ(xo_set_lookup(&set, I(17), XO_MAP_LOOKUP), f) << "17 equals the stored 17.0";
    EXPECT_EQ(xo_set_lookup(&set, xo_const_true, XO_MAP_LOOKUP), I(1));
    EXPECT_EQ(xo_set_lookup(&set, I(1000), XO_MAP_LOOKUP), XO_OBJ_NULL);
    xo_set_clear(&set);
}

// The element of [map] whose key is the handle [key], found by looking at every slot.
xo_map_elem_t *scan_for(xo_map_t *map, xo_obj_t key) {
    size_t n = map->is_ordered ? map->used : map->alloc;
    for (size_t i = 0; i < n; i++) {
        if (map->table[i].key == key) {
            return &map->table[i];
        }
    }
    return nullptr;
}

TEST_F(MapProbe, CachedLookupsFollowKeysThatMoveOrGo) {
    // Interned names in three maps that share a cache: hash tables that grow, lose keys and
    // are cleared and refilled in the same record, and an ordered map whose removals move
    // later entries down. Every lookup must agree with a scan of the slots.
    const char *names[] = {"alpha", "beta", "gamma", "delta", "eps", "zeta", "eta", "theta",
                           "iota", "kappa", "lam", "mu", "nu", "xi", "omi", "pi", "rho", "tau"};
    xo_obj_t keys[18];
    for (int i = 0; i < 18; i++) {
        keys[i] = Q(qstr_from_str(names[i]));
    }
    xo_map_t maps[3];
    xo_map_init(&maps[0], 0);
    xo_map_init(&maps[1], 5);
    xo_map_init(&maps[2], 0);
    maps[2].is_ordered = 1;
    std::mt19937 rng(11);
    for (int step = 0; step < 6000; step++) {
        xo_map_t *map = &maps[rng() % 3];
        xo_obj_t key = keys[rng() % 18];
        unsigned what = rng() % 16;
        if (what < 7) {
            xo_map_lookup(map, key, XO_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = I(step);
        } else if (what < 13) {
            xo_map_elem_t *gone = xo_map_lookup(map, key, XO_MAP_LOOKUP_REMOVE_IF_FOUND);
            if (gone != nullptr) {
                gone->value = XO_OBJ_NULL;
            }
        } else if (what == 13) {
            bool ordered = map->is_ordered;
            xo_map_clear(map);
            map->is_ordered = ordered;
        } else {
            for (xo_obj_t k : keys) {
                ASSERT_EQ(xo_map_lookup(map, k, XO_MAP_LOOKUP), scan_for(map, k)) << "step " << step;
            }
        }
        ASSERT_EQ(xo_map_lookup(map, key, XO_MAP_LOOKUP), scan_for(map, key)) << "step " << step;
    }
    for (xo_map_t &m : maps) {
        xo_map_deinit(&m);
    }
}

TEST_F(MapProbe, ACachedSlotOfAnotherMapAtTheSameAddressIsNotTrusted) {
    xo_obj_t a = Q(qstr_from_str("first")), b = Q(qstr_from_str("second"));
    xo_map_t map;
    xo_map_init(&map, 7);
    xo_map_lookup(&map, a, XO_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = I(1);
    ASSERT_NE(xo_map_lookup(&map, a, XO_MAP_LOOKUP), nullptr);  // remembered
    xo_map_deinit(&map);
    // A new map in the same record, whose table has another key where [a] was.
    xo_map_init(&map, 7);
    size_t pos = qstr_hash(xo_obj_qstr_value(a)) % 7;
    map.table[pos].key = b;
    map.table[pos].value = I(2);
    map.used = 1;
    EXPECT_EQ(xo_map_lookup(&map, a, XO_MAP_LOOKUP), nullptr);
    xo_map_deinit(&map);
}

}  // namespace

namespace {

// Reserving room re-makes the table at the first size that holds the count within the
// load limit, keeps every element findable, and lets that many in without growing again.
TEST_F(MapProbe, ReservedRoomHoldsTheCountWithoutGrowing) {
    xo_set_t set;
    xo_set_init(&set, 0);
    for (int i = 0; i < 50; i++) {
        xo_set_lookup(&set, I(i * 7), XO_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    }
    size_t before = set.alloc;
    xo_set_reserve(&set, 40);
    EXPECT_EQ(set.alloc, before) << "room enough already";
    xo_set_reserve(&set, 500);
    EXPECT_EQ(set.alloc, 691u) << "500 need 667 slots at three quarters";
    EXPECT_EQ(set.used, 50u);
    for (int i = 0; i < 500; i++) {
        ASSERT_EQ(xo_set_lookup(&set, I(i * 7), XO_MAP_LOOKUP) != XO_OBJ_NULL, i < 50) << i;
    }
    for (int i = 50; i < 500; i++) {
        xo_set_lookup(&set, I(i * 7), XO_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    }
    EXPECT_EQ(set.alloc, 691u);
    EXPECT_EQ(set.used, 500u);
    xo_set_clear(&set);
}

}  // namespace
