// The allocation front-ends over the heap: raising and non-raising forms, object records.
#include "py/gc.h"
#include "py/misc.h"
#include "py/obj.h"

// A request of 0 bytes still gets a block of its own: a null result means failure only,
// so a caller that checks for null (or stores through the result) never mistakes an empty
// buffer for exhaustion.
static size_t at_least_one(size_t num_bytes) {
    return num_bytes == 0 ? 1 : num_bytes;
}

void *m_malloc_helper(size_t num_bytes, uint8_t flags) {
    unsigned gc_flags = 0;
    if (flags & M_MALLOC_FLAG_FINALISER) {
        gc_flags |= GC_ALLOC_FLAG_HAS_FINALISER;
    }
    if (!(flags & M_MALLOC_FLAG_SCAN)) {
        gc_flags |= GC_ALLOC_FLAG_DO_NOT_COLLECT;
    }
    void *ptr = gc_alloc(at_least_one(num_bytes), gc_flags);
    if (ptr == nullptr && (flags & M_MALLOC_FLAG_RAISE)) {
        m_malloc_fail(num_bytes);
    }
    return ptr;
}

void *m_malloc(size_t num_bytes) {
    return m_malloc_helper(num_bytes, M_MALLOC_FLAG_RAISE | M_MALLOC_FLAG_SCAN);
}

void *m_malloc0(size_t num_bytes) {
    return m_malloc_helper(num_bytes, M_MALLOC_FLAG_RAISE | M_MALLOC_FLAG_SCAN);
}

void *m_malloc_maybe(size_t num_bytes) {
    return m_malloc_helper(num_bytes, M_MALLOC_FLAG_SCAN);
}

void *m_malloc_without_collect(size_t num_bytes) {
    return m_malloc_helper(num_bytes, M_MALLOC_FLAG_RAISE);
}

void *m_malloc_maybe_without_collect(size_t num_bytes) {
    return m_malloc_helper(num_bytes, 0);
}

void *m_realloc(void *ptr, size_t new_num_bytes) {
    void *moved = gc_realloc(ptr, at_least_one(new_num_bytes), true);
    if (moved == nullptr) {
        m_malloc_fail(new_num_bytes);
    }
    return moved;
}

void *m_realloc_maybe(void *ptr, size_t new_num_bytes, bool allow_move) {
    return gc_realloc(ptr, at_least_one(new_num_bytes), allow_move);
}

void m_free(void *ptr) {
    gc_free(ptr);
}

void *xo_obj_malloc_helper(size_t num_bytes, const xo_obj_type_t *type) {
    xo_obj_base_t *base =
        (xo_obj_base_t *)m_malloc_helper(num_bytes, M_MALLOC_FLAG_RAISE | M_MALLOC_FLAG_SCAN);
    base->type = type;
    return base;
}

void *xo_obj_malloc_with_finaliser_helper(size_t num_bytes, const xo_obj_type_t *type) {
    xo_obj_base_t *base = (xo_obj_base_t *)m_malloc_helper(
        num_bytes, M_MALLOC_FLAG_RAISE | M_MALLOC_FLAG_SCAN | M_MALLOC_FLAG_FINALISER);
    base->type = type;
    return base;
}
