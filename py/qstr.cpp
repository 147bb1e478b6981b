// Interned strings at run time: lookup through the pool chain, and interning new names
// into heap pools whose texts are packed into unscanned chunks.
#include "py/qstr.h"

#include <cstring>

#include "py/objexcept.h"
#include "py/runtime.h"
#include "supervisor/shared/translate/translate.h"
#include "py/state.h"

// Smallest text chunk; a longer name gets a chunk of its own size.
#define QSTR_CHUNK_MIN (128)

// The newest pool; the read-only pools before the first qstr_init.
static const qstr_pool_t *newest_pool() {
    const qstr_pool_t *pool = XO_STATE_VM(last_pool);
    return pool != nullptr ? pool : &xo_qstr_const_pool;
}

void qstr_init() {
    XO_STATE_VM(last_pool) = &xo_qstr_const_pool;
    XO_STATE_VM(qstr_index) = nullptr;
    XO_STATE_VM(qstr_index_bits) = 0;
    XO_STATE_VM(qstr_last_chunk) = nullptr;
    XO_STATE_VM(qstr_last_alloc) = 0;
    XO_STATE_VM(qstr_last_used) = 0;
}

void qstr_reset() {
    qstr_init();
}

qstr_hash_t qstr_compute_hash(const byte *data, size_t len) {
    return qstr_compute_hash_more(5381 & 0xFF, data, len);
}

qstr_hash_t qstr_compute_hash_more(qstr_hash_t prefix, const byte *data, size_t len) {
    // Each step's low 8 bits depend only on the low 8 bits before it, so an 8-bit prefix
    // hash is the whole running state.
    size_t hash = prefix;
    for (size_t i = 0; i < len; i++) {
        hash = (hash * 33) ^ data[i];
    }
    hash &= 0xFF;
    // 0 means "not computed yet" in string objects.
    return hash == 0 ? 1 : (qstr_hash_t)hash;
}

uint32_t qstr_compute_hash32(const byte *data, size_t len) {
    uint32_t hash = 5381;
    for (size_t i = 0; i < len; i++) {
        hash = (hash * 33) ^ data[i];
    }
    return hash;
}

// Whether entry [i] of [pool] is [str] ([len] bytes, hash [hash]).
static bool entry_is(const qstr_pool_t *pool, size_t i, const char *str, size_t len, qstr_hash_t hash) {
    return pool->hashes[i] == hash && pool->lengths[i] == len
           && std::memcmp(pool->qstrs[i], str, len) == 0;
}

// The number of [str] ([len] bytes, hashes [hash] and [h32]) among the read-only names,
// found through their index, or XO_QSTRnull.
static qstr const_index_find(const char *str, size_t len, qstr_hash_t hash, uint32_t h32) {
    size_t mask = ((size_t)1 << xo_qstr_const_index_bits) - 1;
    for (size_t pos = qstr_const_index_slot(h32);; pos = (pos + 1) & mask) {
        qstr q = xo_qstr_const_index[pos];
        if (q == XO_QSTRnull) {
            return XO_QSTRnull;
        }
        bool found = q < XO_QSTRstatic_number_of
                         ? entry_is(&xo_qstr_const_pool_static, q, str, len, hash)
                         : entry_is(&xo_qstr_const_pool, q - XO_QSTRstatic_number_of, str, len, hash);
        if (found) {
            return q;
        }
    }
}

// ---- The index of heap pools
// Names interned at run time are found through one open-addressing table of their numbers
// (0: empty slot), probed linearly from the slot of their 32-bit hash and kept at most half
// full. It lives in an unscanned heap block (numbers only) held by the interpreter state.
// Without it (before there are a few heap names, or when the heap could not hold a larger
// one) the heap pools are scanned instead; with it, it holds every heap name.

static const qstr_pool_t *find_entry(qstr q, size_t *index);

// The slot of a name of 32-bit hash [h32] in an index of 2^[bits] slots.
static inline size_t index_slot(uint32_t h32, size_t bits) {
    return (uint32_t)(h32 * 0x9E3779B1u) >> (32 - bits);
}

// Puts number [q] (32-bit hash [h32]) into [slots], 2^[bits] of them.
static void index_put(uint32_t *slots, size_t bits, qstr q, uint32_t h32) {
    size_t mask = ((size_t)1 << bits) - 1;
    size_t pos = index_slot(h32, bits);
    while (slots[pos] != 0) {
        pos = (pos + 1) & mask;
    }
    slots[pos] = (uint32_t)q;
}

// The number of heap names: those past the read-only pools.
static size_t heap_name_count() {
    const qstr_pool_t *pool = XO_STATE_VM(last_pool);
    return pool == nullptr ? 0 : pool->total_prev_len + pool->len - XO_QSTRnumber_of;
}

// Makes an index of 2^[bits] slots holding every heap name; on allocation failure, goes on
// without one.
static void index_rebuild(size_t bits) {
    uint32_t *old = XO_STATE_VM(qstr_index);
    XO_STATE_VM(qstr_index) = nullptr;
    XO_STATE_VM(qstr_index_bits) = 0;
    m_free(old);
    size_t bytes = ((size_t)1 << bits) * sizeof(uint32_t);
    uint32_t *slots = (uint32_t *)m_malloc_maybe_without_collect(bytes);
    if (slots == nullptr) {
        return;
    }
    std::memset(slots, 0, bytes);
    for (const qstr_pool_t *pool = XO_STATE_VM(last_pool); pool != &xo_qstr_const_pool; pool = pool->prev) {
        for (size_t i = 0; i < pool->len; i++) {
            uint32_t h32 = qstr_compute_hash32((const byte *)pool->qstrs[i], pool->lengths[i]);
            index_put(slots, bits, pool->total_prev_len + i, h32);
        }
    }
    XO_STATE_VM(qstr_index) = slots;
    XO_STATE_VM(qstr_index_bits) = bits;
}

// Records the new heap name [q] of 32-bit hash [h32] (already in its pool) in the index,
// growing the index when it would be more than half full, or making the first one.
static void index_add(qstr q, uint32_t h32) {
    size_t count = heap_name_count();
    size_t bits = XO_STATE_VM(qstr_index_bits);
    if (XO_STATE_VM(qstr_index) == nullptr) {
        // A few names are scanned as quickly; past that, try at every doubling.
        if (count >= 16 && (count & (count - 1)) == 0) {
            index_rebuild(32 - __builtin_clz((uint32_t)count) + 1);
        }
        return;
    }
    if (count * 2 > ((size_t)1 << bits)) {
        index_rebuild(bits + 1);
        return;  // the rebuild took in every name, [q] too
    }
    index_put(XO_STATE_VM(qstr_index), bits, q, h32);
}

// The number of [str] ([len] bytes, hashes [hash] and [h32]) among the heap names, found
// through the index, or XO_QSTRnull.
static qstr index_find(const char *str, size_t len, qstr_hash_t hash, uint32_t h32) {
    const uint32_t *slots = XO_STATE_VM(qstr_index);
    size_t bits = XO_STATE_VM(qstr_index_bits);
    size_t mask = ((size_t)1 << bits) - 1;
    for (size_t pos = index_slot(h32, bits);; pos = (pos + 1) & mask) {
        qstr q = slots[pos];
        if (q == XO_QSTRnull) {
            return XO_QSTRnull;
        }
        size_t i;
        const qstr_pool_t *pool = find_entry(q, &i);
        if (entry_is(pool, i, str, len, hash)) {
            return q;
        }
    }
}

// The entry index of [str] ([len] bytes, hash [hash]) in [pool], or -1.
static ptrdiff_t pool_find(const qstr_pool_t *pool, const char *str, size_t len, qstr_hash_t hash) {
    if (pool->len == 0) {
        return -1;
    }
    size_t lo = 0, hi = pool->len - 1;
    if (pool->is_sorted) {
        while (hi - lo > 1) {
            size_t mid = (lo + hi) / 2;
            if (std::strncmp(str, pool->qstrs[mid], len) > 0) {
                lo = mid;
            } else {
                hi = mid;
            }
        }
    }
    for (size_t i = lo; i <= hi; i++) {
        // Hashes are one byte each, so memchr skips to the next candidate: an unsorted pool
        // is searched whole for every string made, and most entries differ in the hash.
        const void *next = std::memchr(pool->hashes + i, hash, hi - i + 1);
        if (next == nullptr) {
            return -1;
        }
        i = (size_t)((const qstr_hash_t *)next - pool->hashes);
        if (pool->lengths[i] == len && std::memcmp(pool->qstrs[i], str, len) == 0) {
            return (ptrdiff_t)i;
        }
    }
    return -1;
}

qstr qstr_find_strn(const char *str, size_t len) {
    if (len == 0) {
        return XO_QSTR_;
    }
    if (len > XO_MAX_QSTR_LEN) {
        return XO_QSTRnull;
    }
    uint32_t h32 = qstr_compute_hash32((const byte *)str, len);
    qstr_hash_t hash = (qstr_hash_t)h32 != 0 ? (qstr_hash_t)h32 : 1;
    // Every text is interned once, in one pool, so the pools may be asked in any order.
    qstr q = const_index_find(str, len, hash, h32);
    if (q != XO_QSTRnull) {
        return q;
    }
    if (XO_STATE_VM(qstr_index) != nullptr) {
        return index_find(str, len, hash, h32);
    }
    for (const qstr_pool_t *pool = newest_pool(); pool != &xo_qstr_const_pool; pool = pool->prev) {
        ptrdiff_t i = pool_find(pool, str, len, hash);
        if (i >= 0) {
            return pool->total_prev_len + (size_t)i;
        }
    }
    return XO_QSTRnull;
}

// Makes room for [n] bytes in the current chunk, taking a new chunk when needed; returns
// where they go. Raises MemoryError when no chunk can be had.
static char *chunk_room(size_t n) {
    char *chunk = XO_STATE_VM(qstr_last_chunk);
    if (chunk != nullptr && XO_STATE_VM(qstr_last_alloc) - XO_STATE_VM(qstr_last_used) < n) {
        size_t alloc = XO_STATE_VM(qstr_last_alloc);
        if (m_realloc_maybe(chunk, alloc + n, false) != nullptr) {
            XO_STATE_VM(qstr_last_alloc) = alloc + n;
        } else {
            // Give back the unused tail and start a new chunk; the old one stays alive
            // through the pool entry of its first text.
            (void)m_realloc_maybe(chunk, XO_STATE_VM(qstr_last_used), false);
            chunk = nullptr;
        }
    }
    if (chunk == nullptr) {
        size_t alloc = n > QSTR_CHUNK_MIN ? n : QSTR_CHUNK_MIN;
        chunk = (char *)m_malloc_maybe_without_collect(alloc);
        if (chunk == nullptr) {
            alloc = n;
            chunk = (char *)m_malloc_maybe_without_collect(alloc);
            if (chunk == nullptr) {
                XO_STATE_VM(qstr_last_chunk) = nullptr;
                m_malloc_fail(n);
            }
        }
        XO_STATE_VM(qstr_last_chunk) = chunk;
        XO_STATE_VM(qstr_last_alloc) = alloc;
        XO_STATE_VM(qstr_last_used) = 0;
    }
    char *dest = chunk + XO_STATE_VM(qstr_last_used);
    XO_STATE_VM(qstr_last_used) += n;
    return dest;
}

// A new, empty heap pool after the newest one, with twice its capacity; it becomes the
// newest. Raises MemoryError (forgetting the current chunk) when it cannot be allocated.
static qstr_pool_t *new_pool() {
    const qstr_pool_t *prev = newest_pool();
    size_t alloc = prev->alloc * 2;
    size_t bytes = sizeof(qstr_pool_t) + alloc * (sizeof(const char *) + sizeof(qstr_hash_t) + sizeof(qstr_len_t));
    qstr_pool_t *pool = (qstr_pool_t *)m_malloc_maybe(bytes);
    if (pool == nullptr) {
        XO_STATE_VM(qstr_last_chunk) = nullptr;
        m_malloc_fail(bytes);
    }
    pool->prev = prev;
    pool->total_prev_len = prev->total_prev_len + prev->len;
    pool->is_sorted = 0;
    pool->alloc = alloc;
    pool->len = 0;
    pool->hashes = (const qstr_hash_t *)(pool->qstrs + alloc);
    pool->lengths = (const qstr_len_t *)(pool->hashes + alloc);
    XO_STATE_VM(last_pool) = pool;
    return pool;
}

qstr qstr_from_strn(const char *str, size_t len) {
    qstr q = qstr_find_strn(str, len);
    if (q != XO_QSTRnull) {
        return q;
    }
    if (len > XO_MAX_QSTR_LEN) {
        xo_raise_msg(&xo_type_RuntimeError, XO_ERROR_TEXT("name too long"));
    }
    char *text = chunk_room(len + 1);
    std::memcpy(text, str, len);
    text[len] = '\0';
    uint32_t h32 = qstr_compute_hash32((const byte *)text, len);
    qstr_hash_t hash = (qstr_hash_t)h32 != 0 ? (qstr_hash_t)h32 : 1;
    // Only heap pools are ever written, and only the newest one.
    qstr_pool_t *pool = const_cast<qstr_pool_t *>(newest_pool());
    if (pool->len >= pool->alloc) {
        pool = new_pool();
    }
    size_t i = pool->len;
    const_cast<qstr_hash_t *>(pool->hashes)[i] = hash;
    const_cast<qstr_len_t *>(pool->lengths)[i] = (qstr_len_t)len;
    pool->qstrs[i] = text;
    pool->len = i + 1;
    q = pool->total_prev_len + i;
    index_add(q, h32);
    return q;
}

qstr qstr_from_str(const char *str) {
    return qstr_from_strn(str, std::strlen(str));
}

// The pool holding [q] and the entry's index in it.
static const qstr_pool_t *find_entry(qstr q, size_t *index) {
    const qstr_pool_t *pool = newest_pool();
    while (q < pool->total_prev_len) {
        pool = pool->prev;
    }
    *index = q - pool->total_prev_len;
    return pool;
}

qstr_hash_t qstr_hash(qstr q) {
    size_t i;
    const qstr_pool_t *pool = find_entry(q, &i);
    return pool->hashes[i];
}

size_t qstr_len(qstr q) {
    size_t i;
    const qstr_pool_t *pool = find_entry(q, &i);
    return pool->lengths[i];
}

const char *qstr_str(qstr q) {
    size_t i;
    const qstr_pool_t *pool = find_entry(q, &i);
    return pool->qstrs[i];
}

const byte *qstr_data(qstr q, size_t *len) {
    size_t i;
    const qstr_pool_t *pool = find_entry(q, &i);
    *len = pool->lengths[i];
    return (const byte *)pool->qstrs[i];
}
