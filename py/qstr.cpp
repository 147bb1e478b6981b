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
    qstr_hash_t hash = qstr_compute_hash((const byte *)str, len);
    for (const qstr_pool_t *pool = newest_pool(); pool != nullptr; pool = pool->prev) {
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
    qstr_hash_t hash = qstr_compute_hash((const byte *)text, len);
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
    return pool->total_prev_len + i;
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
