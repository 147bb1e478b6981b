// Hash tables and ordered arrays behind dicts, globals, attribute tables and sets.
#include "py/map.h"

#include <cstring>

#include "py/gc.h"
#include "py/qstr.h"
#include "py/runtime.h"
#include "py/objfun_native.h"
#include "py/runtime.h"
#include "supervisor/shared/translate/translate.h"
#include "py/objdict.h"
#include "py/objstr.h"
#include "py/state.h"

// Hash-table sizes, mostly primes; an empty map grows to 2, then 4, 6, 8 ...
static const uint16_t hash_allocation_sizes[] = {
    0, 2, 4, 6, 8, 10, 12, 17, 23, 29, 37, 47, 59, 73, 97, 127, 167, 223, 293, 389,
    521, 691, 919, 1223, 1627, 2161, 3229, 4831, 7243, 10861, 16273, 24407, 36607, 54907,
};

size_t xo_map_hash_alloc_at_least(size_t x) {
    for (uint16_t size : hash_allocation_sizes) {
        if (size >= x) {
            return size;
        }
    }
    return (x + x / 2) | 1;
}

// A zeroed table of [n] elements of [elem_size] bytes, or null for n = 0. The byte count
// is checked, so a huge [n] raises MemoryError instead of wrapping.
static void *new_table(size_t n, size_t elem_size) {
    if (n == 0) {
        return nullptr;
    }
    if (n > SIZE_MAX / elem_size) {
        m_malloc_fail(SIZE_MAX);
    }
    return m_malloc0(n * elem_size);
}

void xo_map_init(xo_map_t *map, size_t n) {
    map->table = (xo_map_elem_t *)new_table(n, sizeof(xo_map_elem_t));
    map->alloc = n;
    map->used = 0;
    map->all_keys_are_qstrs = 1;
    map->is_fixed = 0;
    map->is_ordered = 0;
}

void xo_map_init_fixed_table(xo_map_t *map, size_t n, const void *table) {
    map->alloc = n;
    map->used = n;
    map->all_keys_are_qstrs = 1;
    map->is_fixed = 1;
    map->is_ordered = 1;
    map->table = (xo_map_elem_t *)table;
}

void xo_map_deinit(xo_map_t *map) {
    if (!map->is_fixed) {
        m_free(map->table);
    }
    map->used = 0;
    map->alloc = 0;
}

void xo_map_clear(xo_map_t *map) {
    if (!map->is_fixed) {
        m_free(map->table);
    }
    map->alloc = 0;
    map->used = 0;
    map->all_keys_are_qstrs = 1;
    map->is_fixed = 0;
    map->table = nullptr;
}

// The hash that places [key]: an interned string's stored hash, otherwise the hash
// operation (which may run a __hash__ method of the program).
static size_t key_hash(xo_obj_t key) {
    if (xo_obj_is_qstr(key)) {
        return qstr_hash(xo_obj_qstr_value(key));
    }
    return (size_t)xo_obj_small_int_value(xo_unary_op(XO_UNARY_OP_HASH, key));
}

// Whether adding one more entry to a hash table of [alloc] slots holding [used] entries
// would fill more than three quarters of it. Past that, linear probing runs into long
// chains of occupied slots (every miss walks to the next empty one; in a full table that
// is the whole table), so the table grows first.
static inline bool too_full_for_one_more(size_t used, size_t alloc) {
    return (used + 1) * 4 > alloc * 3;
}

// The size a hash table of [alloc] slots holding [used] entries grows to: the next size
// that leaves room for one more under the load limit.
static size_t grown_alloc(size_t alloc, size_t used) {
    size_t n = xo_map_hash_alloc_at_least(alloc + 1);
    while (too_full_for_one_more(used, n)) {
        n = xo_map_hash_alloc_at_least(n + 1);
    }
    return n;
}

// Fills the free slot [slot] with [index] for an ADD.
static xo_map_elem_t *claim_slot(xo_map_t *map, xo_map_elem_t *slot, xo_obj_t index) {
    map->used++;
    slot->key = index;
    slot->value = XO_OBJ_NULL;
    if (!xo_obj_is_qstr(index)) {
        map->all_keys_are_qstrs = 0;
    }
    return slot;
}

// The hash of [key] when computing it runs no program code (small ints and exact strings),
// so that growing can place the key without a lookup; false for other keys.
static bool plain_hash(xo_obj_t key, size_t *hash);

// Moves [key] of a table being regrown into the first empty slot of its probe in the table
// of [alloc] slots at [keys] (stepping [stride] words); returns that slot's index. Keys of
// one table are distinct and the new table has no deleted slots, so a lookup would choose
// the same slot, after comparisons this skips.
template <size_t stride>
static size_t place_distinct(xo_obj_t *keys, size_t alloc, size_t hash) {
    size_t pos = xo_map_probe_start(hash, alloc);
    while (keys[pos * stride] != XO_OBJ_NULL) {
        if (++pos == alloc) {
            pos = 0;
        }
    }
    return pos;
}

void xo_map_rehash(xo_map_t *map) {
    size_t old_alloc = map->alloc;
    size_t new_alloc = grown_alloc(old_alloc, map->used);
    xo_map_elem_t *old_table = map->table;
    // Allocate before touching the map, so that a MemoryError leaves it as it was.
    xo_map_elem_t *new_table_ptr =
        (xo_map_elem_t *)new_table(new_alloc, sizeof(xo_map_elem_t));
    map->alloc = new_alloc;
    map->used = 0;
    map->all_keys_are_qstrs = 1;
    map->table = new_table_ptr;
    for (size_t i = 0; i < old_alloc; i++) {
        xo_obj_t key = old_table[i].key;
        if (key == XO_OBJ_NULL || key == XO_OBJ_SENTINEL) {
            continue;
        }
        size_t hash;
        xo_map_elem_t *elem;
        if (plain_hash(key, &hash)) {
            // Read the table afresh: a lookup of an earlier key may have run program code.
            size_t pos = place_distinct<2>(&map->table[0].key, map->alloc, hash);
            elem = claim_slot(map, &map->table[pos], key);
        } else {
            elem = xo_map_lookup(map, key, XO_MAP_LOOKUP_ADD_IF_NOT_FOUND);
        }
        elem->value = old_table[i].value;
    }
    m_free(old_table);
}

static bool plain_hash(xo_obj_t key, size_t *hash) {
    if (xo_obj_is_small_int(key)) {
        *hash = (size_t)xo_obj_small_int_value(key);
        return true;
    }
    if (xo_obj_is_qstr(key) || (xo_obj_is_obj(key) && key != XO_OBJ_NULL
                                && ((const xo_obj_base_t *)key)->type == &xo_type_str)) {
        *hash = xo_obj_str_get_hash(key);
        return true;
    }
    return false;
}

// Classes of keys whose equality is known without running a comparison: small ints and
// exact strings (interned or not). Other keys (floats, big ints, user objects) may equal a
// key of another class and always go through the full comparison.
enum cheap_kind { KIND_OTHER, KIND_SMALL_INT, KIND_STR };

static inline cheap_kind kind_of(xo_obj_t o) {
    if (xo_obj_is_small_int(o)) {
        return KIND_SMALL_INT;
    }
    if (xo_obj_is_qstr(o) || (xo_obj_is_obj(o) && o != XO_OBJ_NULL
                              && ((const xo_obj_base_t *)o)->type == &xo_type_str)) {
        return KIND_STR;
    }
    return KIND_OTHER;
}

// The stored hash of the str key [o], 0 when not known (a constant object).
static inline size_t str_stored_hash(xo_obj_t o) {
    if (xo_obj_is_qstr(o)) {
        return qstr_hash(xo_obj_qstr_value(o));
    }
    return xo_obj_str_stored_hash((const xo_obj_str_t *)o);
}

// True when the stored key [slot_key] cannot equal the sought key (another handle, of
// class [key_kind], hashing to [hash]): two small ints, a small int and a string, or two
// strings with different hashes. The answer is the one the full comparison would give,
// reached without a call, so that long probe chains cost little per slot.
static inline bool surely_unequal(xo_obj_t slot_key, cheap_kind key_kind, size_t hash) {
    if (key_kind == KIND_OTHER) {
        return false;
    }
    cheap_kind slot_kind = kind_of(slot_key);
    if (slot_kind == KIND_OTHER) {
        return false;
    }
    if (slot_kind != key_kind || slot_kind == KIND_SMALL_INT) {
        return true;
    }
    size_t slot_hash = str_stored_hash(slot_key);
    return slot_hash != 0 && slot_hash != hash;
}

// The first position from [pos] before [limit] (stepping [stride] words through [keys])
// whose key is not a small int other than [item], or [limit]. Small ints are equal only as
// the same handle, so a run of them costs one test per slot; it is most of the probe in a
// nearly full table of ints.
template <size_t stride>
static inline size_t skip_other_small_ints(const xo_obj_t *keys, size_t pos, size_t limit,
                                           xo_obj_t item) {
    if (stride == 1) {
        // Four slots per step: every word odd (a small int) and none the sought one.
        typedef uint32_t words4 __attribute__((vector_size(16)));
        static_assert(sizeof(xo_obj_t) == 4);
        words4 sought = {(uint32_t)(uintptr_t)item, (uint32_t)(uintptr_t)item,
                         (uint32_t)(uintptr_t)item, (uint32_t)(uintptr_t)item};
        while (pos + 8 <= limit) {
            words4 w[2];
            memcpy(w, &keys[pos], sizeof w);
            words4 stop = ((w[0] & w[1] & 1) == 0) | (w[0] == sought) | (w[1] == sought);
            uint64_t halves[2];
            memcpy(halves, &stop, sizeof halves);
            if ((halves[0] | halves[1]) != 0) {
                break;
            }
            pos += 8;
        }
        while (pos + 4 <= limit) {
            words4 w;
            memcpy(&w, &keys[pos], sizeof w);
            words4 stop = ((w & 1) == 0) | (w == sought);
            uint64_t halves[2];
            memcpy(halves, &stop, sizeof halves);
            if ((halves[0] | halves[1]) != 0) {
                break;
            }
            pos += 4;
        }
    }
    while (pos < limit) {
        uintptr_t k = (uintptr_t)keys[pos * stride];
        if ((k & 1) == 0 || k == (uintptr_t)item) {
            break;
        }
        pos++;
    }
    return pos;
}

// The first position from [pos] before [limit] (stepping [stride] words through [keys])
// whose key is not a string object with a stored hash other than [hash], or [limit]. Such
// keys differ from the sought string, whose hash is [hash]: with 8-bit string hashes,
// string-keyed tables have long runs of them.
template <size_t stride>
static inline size_t skip_other_strs(const xo_obj_t *keys, size_t pos, size_t limit, size_t hash) {
    while (pos < limit) {
        xo_obj_t k = keys[pos * stride];
        if (!xo_obj_is_obj(k) || k == XO_OBJ_NULL || k == XO_OBJ_SENTINEL
            || ((const xo_obj_base_t *)k)->type != &xo_type_str) {
            break;
        }
        size_t h = xo_obj_str_stored_hash((const xo_obj_str_t *)k);
        if (h == 0 || h == hash) {
            break;
        }
        pos++;
    }
    return pos;
}

// Sentinel result of the probe helpers: the table changed under a comparison, start over.
static xo_map_elem_t restart_marker;

// Key equality inside a probe. [slot] is re-read afterwards: when the comparison (program
// code) replaced the table, resized it or changed this slot, the probe must start over
// rather than go on with stale pointers.
static bool probe_equal(const xo_map_t *map, const xo_map_elem_t *table, size_t alloc,
                        const xo_map_elem_t *slot, xo_obj_t key, bool *restart) {
    xo_obj_t slot_key = slot->key;
    bool eq = xo_obj_equal(slot_key, key);
    if (map->table != table || map->alloc != alloc || slot->key != slot_key) {
        *restart = true;
        return false;
    }
    return eq;
}

// Equality of the sought key [key] (of class [key_kind]) with [slot_key], the key of a
// slot whose hash did not rule it out. Two exact strings are equal by their bytes, which
// runs no program code, so the comparison needs neither the general dispatch nor the
// restart check; [general] is the full comparison for every other pair.
template <typename general_t>
static inline bool probe_keys_equal(xo_obj_t slot_key, xo_obj_t key, cheap_kind key_kind,
                                    general_t general) {
    if (key_kind == KIND_STR && kind_of(slot_key) == KIND_STR) {
        return xo_obj_str_equal(slot_key, key);
    }
    return general();
}

static xo_map_elem_t *ordered_lookup(xo_map_t *map, xo_obj_t index, xo_map_lookup_kind_t kind,
                                     bool compare_only_handles) {
    xo_map_elem_t *table = map->table;
    size_t used = map->used;
    for (size_t i = 0; i < used; i++) {
        xo_map_elem_t *elem = &table[i];
        bool match = elem->key == index;
        if (!match && !compare_only_handles) {
            bool restart = false;
            match = probe_equal(map, table, map->alloc, elem, index, &restart);
            if (restart || map->used != used) {
                return &restart_marker;
            }
        }
        if (!match) {
            continue;
        }
        if (kind == XO_MAP_LOOKUP_REMOVE_IF_FOUND) {
            xo_obj_t value = elem->value;
            map->used = --used;
            memmove(elem, elem + 1, (used - i) * sizeof(xo_map_elem_t));
            table[used].key = XO_OBJ_NULL;
            table[used].value = value;
            return &table[used];
        }
        return elem;
    }
    if (kind != XO_MAP_LOOKUP_ADD_IF_NOT_FOUND) {
        return nullptr;
    }
    if (map->used == map->alloc) {
        size_t old_alloc = map->alloc;
        xo_map_elem_t *grown =
            (xo_map_elem_t *)m_realloc(map->table, (old_alloc + 4) * sizeof(xo_map_elem_t));
        memset(grown + old_alloc, 0, 4 * sizeof(xo_map_elem_t));
        map->table = grown;
        map->alloc = old_alloc + 4;
    }
    xo_map_elem_t *elem = &map->table[map->used++];
    elem->key = index;
    elem->value = XO_OBJ_NULL;
    if (!xo_obj_is_qstr(index)) {
        map->all_keys_are_qstrs = 0;
    }
    return elem;
}

// A plain lookup of an interned string in a hash table of interned strings: handles alone
// decide, and a deleted slot only continues the probe.
static xo_map_elem_t *qstr_probe(xo_map_t *map, xo_obj_t index, size_t hash) {
    xo_map_elem_t *table = map->table;
    size_t alloc = map->alloc;
    size_t pos = xo_map_probe_start(hash, alloc);
    for (size_t n = 0; n < alloc; n++) {
        xo_obj_t key = table[pos].key;
        if (key == index) {
            return &table[pos];
        }
        if (key == XO_OBJ_NULL) {
            return nullptr;
        }
        if (++pos == alloc) {
            pos = 0;
        }
    }
    return nullptr;
}

static xo_map_elem_t *hash_probe(xo_map_t *map, xo_obj_t index, size_t hash,
                                 xo_map_lookup_kind_t kind, bool compare_only_handles) {
    if (kind == XO_MAP_LOOKUP && compare_only_handles && map->alloc != 0) {
        return qstr_probe(map, index, hash);
    }
    for (;;) {
        if (map->alloc == 0) {
            if (kind != XO_MAP_LOOKUP_ADD_IF_NOT_FOUND) {
                return nullptr;
            }
            xo_map_rehash(map);
        }
        xo_map_elem_t *table = map->table;
        size_t alloc = map->alloc;
        size_t start = xo_map_probe_start(hash, alloc);
        size_t pos = start;
        xo_map_elem_t *avail = nullptr;
        bool restart = false, grow = false;
        cheap_kind index_kind = compare_only_handles ? KIND_OTHER : kind_of(index);
        do {
            if (index_kind != KIND_OTHER) {
                size_t limit = pos < start ? start : alloc;
                pos = index_kind == KIND_SMALL_INT ? skip_other_small_ints<2>(&table[0].key, pos, limit, index)
                                                   : skip_other_strs<2>(&table[0].key, pos, limit, hash);
                if (pos == limit) {
                    pos = limit == alloc ? 0 : limit;
                    continue;
                }
            }
            xo_map_elem_t *slot = &table[pos];
            if (slot->key == XO_OBJ_NULL) {
                if (kind != XO_MAP_LOOKUP_ADD_IF_NOT_FOUND) {
                    return nullptr;
                }
                if (avail == nullptr && too_full_for_one_more(map->used, alloc)) {
                    grow = true;
                    break;
                }
                return claim_slot(map, avail != nullptr ? avail : slot, index);
            }
            if (slot->key == XO_OBJ_SENTINEL) {
                if (avail == nullptr) {
                    avail = slot;
                }
            } else if (slot->key == index
                       || (!compare_only_handles
                           && !surely_unequal(slot->key, index_kind, hash)
                           && probe_keys_equal(slot->key, index, index_kind, [&] {
                                  return probe_equal(map, table, alloc, slot, index, &restart);
                              }))) {
                if (kind == XO_MAP_LOOKUP_REMOVE_IF_FOUND) {
                    map->used--;
                    slot->key = table[(pos + 1) % alloc].key == XO_OBJ_NULL ? XO_OBJ_NULL
                                                                           : XO_OBJ_SENTINEL;
                }
                return slot;
            }
            if (restart) {
                break;
            }
            if (++pos == alloc) {
                pos = 0;
            }
        } while (pos != start);
        if (restart) {
            continue;
        }
        if (grow) {
            xo_map_rehash(map);
            continue;
        }
        if (kind != XO_MAP_LOOKUP_ADD_IF_NOT_FOUND) {
                        return nullptr;
        }
        if (avail != nullptr) {
                        return claim_slot(map, avail, index);
        }
        xo_map_rehash(map);
    }
}

// ---- The lookup cache of interned-string keys
// Globals, attributes and methods are found by interned name again and again in the same
// maps; the cache remembers the slot, so that a repeated lookup costs one comparison
// instead of a hash and a probe (or a linear scan of a read-only table).

static inline xo_map_cache_entry_t *cache_entry(const xo_map_t *map, qstr q) {
    uint32_t h = ((uint32_t)q + (uint32_t)((uintptr_t)map >> 3)) * 2654435761u;
    return &XO_STATE_VM(map_cache)[h >> (32 - XO_MAP_CACHE_BITS)];
}

// The element of [map] that holds the interned [index], when the cache knows it.
static inline xo_map_elem_t *cached_elem(const xo_map_t *map, xo_obj_t index) {
    qstr q = xo_obj_qstr_value(index);
    const xo_map_cache_entry_t *e = cache_entry(map, q);
    if (e->map_tag == (uintptr_t)map && e->q == q && e->pos < map->alloc
        && map->table[e->pos].key == index) {
        return &map->table[e->pos];
    }
    return nullptr;
}

static inline void cache_store(const xo_map_t *map, xo_obj_t index, const xo_map_elem_t *elem) {
    qstr q = xo_obj_qstr_value(index);
    size_t pos = (size_t)(elem - map->table);
    if (q <= UINT16_MAX && pos <= UINT16_MAX) {
        xo_map_cache_entry_t *e = cache_entry(map, q);
        e->map_tag = (uintptr_t)map;
        e->q = (uint16_t)q;
        e->pos = (uint16_t)pos;
    }
}

static xo_map_elem_t *uncached_lookup(xo_map_t *map, xo_obj_t index, xo_map_lookup_kind_t kind);

xo_map_elem_t *xo_map_lookup(xo_map_t *map, xo_obj_t index, xo_map_lookup_kind_t kind) {
    if (XO_MAP_CACHE_BITS == 0 || !xo_obj_is_qstr(index) || kind == XO_MAP_LOOKUP_REMOVE_IF_FOUND) {
        return uncached_lookup(map, index, kind);
    }
    // A slot holding this very handle is its entry: a map holds no two equal keys.
    xo_map_elem_t *elem = cached_elem(map, index);
    if (elem == nullptr) {
        elem = uncached_lookup(map, index, kind);
        if (elem != nullptr) {
            cache_store(map, index, elem);
        }
    }
    return elem;
}

static xo_map_elem_t *uncached_lookup(xo_map_t *map, xo_obj_t index, xo_map_lookup_kind_t kind) {
    for (;;) {
        bool compare_only_handles = map->all_keys_are_qstrs;
        if (compare_only_handles && !xo_obj_is_qstr(index)) {
            if (xo_obj_type_is(index, &xo_type_str)) {
                // Not interned for the lookup: compare by text from here on.
                compare_only_handles = false;
            } else if (kind != XO_MAP_LOOKUP_ADD_IF_NOT_FOUND) {
                return nullptr;
            }
        }
        xo_map_elem_t *elem;
        if (map->is_ordered) {
            elem = ordered_lookup(map, index, kind, compare_only_handles);
        } else {
            size_t hash = key_hash(index);
            elem = hash_probe(map, index, hash, kind, compare_only_handles);
        }
        if (elem != &restart_marker) {
            return elem;
        }
    }
}

// ---------------------------------------------------------------------------------------
// Sets

void xo_set_init(xo_set_t *set, size_t n) {
    set->alloc = n;
    set->used = 0;
    set->table = (xo_obj_t *)new_table(n, sizeof(xo_obj_t));
}

// Re-makes the table of [set] with [new_alloc] slots, re-inserting in slot order.
static void set_rehash_to(xo_set_t *set, size_t new_alloc);

void xo_set_rehash(xo_set_t *set) {
    set_rehash_to(set, grown_alloc(set->alloc, set->used));
}

void xo_set_reserve(xo_set_t *set, size_t n) {
    if (n * 4 <= set->alloc * 3) {
        return;
    }
    size_t new_alloc = set->alloc;
    while (n * 4 > new_alloc * 3) {
        new_alloc = xo_map_hash_alloc_at_least(new_alloc + 1);
    }
    set_rehash_to(set, new_alloc);
}

static void set_rehash_to(xo_set_t *set, size_t new_alloc) {
    size_t old_alloc = set->alloc;
    xo_obj_t *old_table = set->table;
    xo_obj_t *grown = (xo_obj_t *)new_table(new_alloc, sizeof(xo_obj_t));
    set->alloc = new_alloc;
    set->used = 0;
    set->table = grown;
    for (size_t i = 0; i < old_alloc; i++) {
        xo_obj_t item = old_table[i];
        if (item == XO_OBJ_NULL || item == XO_OBJ_SENTINEL) {
            continue;
        }
        size_t hash;
        if (plain_hash(item, &hash)) {
            set->table[place_distinct<1>(set->table, set->alloc, hash)] = item;
            set->used++;
        } else {
            xo_set_lookup(set, item, XO_MAP_LOOKUP_ADD_IF_NOT_FOUND);
        }
    }
    m_free(old_table);
}

// Equality of [item] with the element in [slot], starting over (as probe_equal) when the
// comparison changed the table.
static bool set_probe_equal(const xo_set_t *set, const xo_obj_t *table, size_t alloc,
                            const xo_obj_t *slot, xo_obj_t item, bool *restart) {
    xo_obj_t elem = *slot;
    bool eq = xo_obj_equal(elem, item);
    if (set->table != table || set->alloc != alloc || *slot != elem) {
        *restart = true;
        return false;
    }
    return eq;
}

// Stores [item] in the free slot [slot] of [set] and returns it.
static xo_obj_t set_claim(xo_set_t *set, xo_obj_t *slot, xo_obj_t item) {
    set->used++;
    *slot = item;
    return item;
}

// Frees slot [pos] of [set], whose element has just been taken out. A deleted mark is
// needed only where a probe may pass on to a live element further on: before an empty
// slot, this slot and the deleted marks just before it become empty instead.
static void set_vacate(xo_set_t *set, size_t pos) {
    xo_obj_t *table = set->table;
    size_t alloc = set->alloc;
    if (table[(pos + 1) % alloc] != XO_OBJ_NULL) {
        table[pos] = XO_OBJ_SENTINEL;
        return;
    }
    table[pos] = XO_OBJ_NULL;
    for (;;) {
        pos = pos == 0 ? alloc - 1 : pos - 1;
        if (table[pos] != XO_OBJ_SENTINEL) {
            return;
        }
        table[pos] = XO_OBJ_NULL;
    }
}

xo_obj_t xo_set_lookup(xo_set_t *set, xo_obj_t item, xo_map_lookup_kind_t kind) {
    bool add = (kind & XO_MAP_LOOKUP_ADD_IF_NOT_FOUND) != 0;
    bool remove = (kind & XO_MAP_LOOKUP_REMOVE_IF_FOUND) != 0;
    size_t hash = (size_t)xo_obj_small_int_value(xo_unary_op(XO_UNARY_OP_HASH, item));
    cheap_kind item_kind = kind_of(item);
    for (;;) {
        if (set->alloc == 0) {
            if (!add) {
                return XO_OBJ_NULL;
            }
            xo_set_rehash(set);
        }
        xo_obj_t *table = set->table;
        size_t alloc = set->alloc;
        size_t start = xo_map_probe_start(hash, alloc);
        size_t pos = start;
        xo_obj_t *avail = nullptr;
        bool restart = false, grow = false;
        do {
            if (item_kind != KIND_OTHER) {
                size_t limit = pos < start ? start : alloc;
                pos = item_kind == KIND_SMALL_INT ? skip_other_small_ints<1>(table, pos, limit, item)
                                                  : skip_other_strs<1>(table, pos, limit, hash);
                if (pos == limit) {
                    pos = limit == alloc ? 0 : limit;
                    continue;
                }
            }
            xo_obj_t *slot = &table[pos];
            if (*slot == XO_OBJ_NULL) {
                if (!add) {
                    return XO_OBJ_NULL;
                }
                if (avail == nullptr && too_full_for_one_more(set->used, alloc)) {
                    grow = true;
                    break;
                }
                return set_claim(set, avail != nullptr ? avail : slot, item);
            }
            if (*slot == XO_OBJ_SENTINEL) {
                if (avail == nullptr) {
                    avail = slot;
                }
            } else if (*slot == item
                       || (!surely_unequal(*slot, item_kind, hash)
                           && probe_keys_equal(*slot, item, item_kind, [&] {
                                  return set_probe_equal(set, table, alloc, slot, item, &restart);
                              }))) {
                xo_obj_t found = *slot;
                if (remove) {
                    set->used--;
                    set_vacate(set, pos);
                }
                return found;
            }
            if (restart) {
                break;
            }
            if (++pos == alloc) {
                pos = 0;
            }
        } while (pos != start);
        if (restart) {
            continue;
        }
        if (grow) {
            xo_set_rehash(set);
            continue;
        }
        if (!add) {
                        return XO_OBJ_NULL;
        }
        if (avail != nullptr) {
                        return set_claim(set, avail, item);
        }
        xo_set_rehash(set);
    }
}

xo_obj_t xo_set_remove_first(xo_set_t *set) {
    for (size_t pos = 0; pos < set->alloc; pos++) {
        if (xo_set_slot_is_filled(set, pos)) {
            xo_obj_t item = set->table[pos];
            set->used--;
            if (set->used == 0) {
                // Empty now: clear the deleted marks so that probes stay short.
                memset(set->table, 0, set->alloc * sizeof(xo_obj_t));
            } else {
                set_vacate(set, pos);
            }
            return item;
        }
    }
    return XO_OBJ_NULL;
}

void xo_set_clear(xo_set_t *set) {
    m_free(set->table);
    set->alloc = 0;
    set->used = 0;
    set->table = nullptr;
}
