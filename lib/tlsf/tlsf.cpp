// TLSF: size classes, free lists, block split and merge, pools, checks.
#include "lib/tlsf/tlsf.h"

#include <cstdint>
#include <cstring>

// ---- Size classes ----------------------------------------------------------------------
//
// Sizes below SMALL_SIZE fall in class (0, size / ALIGN). Larger sizes are in class
// (fls(size) - FL_SHIFT + 1, the next SL_LOG2 bits below the top bit). Every size a block can
// have maps to a class with fl < FL_COUNT because sizes stay below 1 << FL_MAX_LOG2.

constexpr unsigned ALIGN_LOG2 = 3;
constexpr size_t ALIGN = (size_t)1 << ALIGN_LOG2;
constexpr unsigned SL_LOG2 = 5;
constexpr unsigned SL_COUNT = 1u << SL_LOG2;
constexpr unsigned FL_SHIFT = SL_LOG2 + ALIGN_LOG2;
constexpr unsigned FL_MAX_LOG2 = 30;
constexpr unsigned FL_COUNT = FL_MAX_LOG2 - FL_SHIFT + 1;
constexpr size_t SMALL_SIZE = (size_t)1 << FL_SHIFT;
static_assert(SL_COUNT <= 32 && FL_COUNT <= 32, "each bitmap is one 32-bit word");

// ---- Blocks ------------------------------------------------------------------------------
//
// A block is a header (prev_phys, size_flags) followed by its payload; the next block's
// header follows the payload directly. The low bits of size_flags hold FREE (this block is
// free) and PREV_FREE (the block before it is free); the size is a multiple of ALIGN.
// prev_phys is the physical predecessor, null for the first block of a pool. A free block
// keeps its free-list links in its payload. Each pool ends with a size-0 used marker.
// Invariants: no two neighbours are both free; every free block is in the list of its
// class; a class's bit is set exactly when its list is non-empty.

struct block_t {
    block_t *prev_phys;
    size_t size_flags;
    block_t *next_free;  // free blocks only
    block_t *prev_free;  // free blocks only
};

constexpr size_t FLAG_FREE = 1;
constexpr size_t FLAG_PREV_FREE = 2;
constexpr size_t FLAG_MASK = FLAG_FREE | FLAG_PREV_FREE;
constexpr size_t HEADER = offsetof(block_t, next_free);
constexpr size_t BLOCK_MIN = (sizeof(block_t) - HEADER + ALIGN - 1) & ~(ALIGN - 1);
constexpr size_t BLOCK_MAX = ((size_t)1 << FL_MAX_LOG2) - ALIGN;
static_assert(HEADER % ALIGN == 0, "payloads stay aligned");

struct control_t {
    uint32_t fl_bitmap;
    uint32_t sl_bitmap[FL_COUNT];
    block_t *heads[FL_COUNT][SL_COUNT];
};

static size_t size_of(const block_t *b) { return b->size_flags & ~FLAG_MASK; }
static bool is_free(const block_t *b) { return (b->size_flags & FLAG_FREE) != 0; }
static bool prev_is_free(const block_t *b) { return (b->size_flags & FLAG_PREV_FREE) != 0; }
static void set_size(block_t *b, size_t size) { b->size_flags = size | (b->size_flags & FLAG_MASK); }
static void set_flag(block_t *b, size_t flag, bool on) {
    b->size_flags = on ? (b->size_flags | flag) : (b->size_flags & ~flag);
}
static void *payload_of(block_t *b) { return (char *)b + HEADER; }
static block_t *block_of(void *ptr) { return (block_t *)((char *)ptr - HEADER); }
static block_t *next_phys(block_t *b) { return (block_t *)((char *)payload_of(b) + size_of(b)); }

// Sets the free state of [b] and the matching PREV_FREE flag of its successor.
static void mark(block_t *b, bool free) {
    set_flag(b, FLAG_FREE, free);
    set_flag(next_phys(b), FLAG_PREV_FREE, free);
}

static unsigned fls_word(size_t x) { return (unsigned)(sizeof(size_t) * 8 - 1) - (unsigned)__builtin_clzl(x); }
static unsigned ffs_word(uint32_t x) { return (unsigned)__builtin_ctz(x); }

static void class_of(size_t size, unsigned *fl, unsigned *sl) {
    if (size < SMALL_SIZE) {
        *fl = 0;
        *sl = (unsigned)(size / (SMALL_SIZE / SL_COUNT));
        return;
    }
    unsigned top = fls_word(size);
    *sl = (unsigned)(size >> (top - SL_LOG2)) ^ SL_COUNT;
    *fl = top - (FL_SHIFT - 1);
}

static size_t class_floor(unsigned fl, unsigned sl) {
    if (fl == 0) {
        return sl * (SMALL_SIZE / SL_COUNT);
    }
    unsigned top = fl + FL_SHIFT - 1;
    return ((size_t)1 << top) + ((size_t)sl << (top - SL_LOG2));
}

// Rounds an aligned request up to the next class boundary so that every block of the
// class searched first is large enough. Returns 0 when the rounded size is out of range.
static size_t round_for_search(size_t size) {
    if (size < SMALL_SIZE) {
        return size;
    }
    size_t step = (size_t)1 << (fls_word(size) - SL_LOG2);
    size_t rounded = (size + step - 1) & ~(step - 1);
    return rounded <= BLOCK_MAX ? rounded : 0;
}

// Returns the payload size for a request: aligned, at least BLOCK_MIN; 0 when too large.
static size_t adjust_request(size_t size) {
    if (size == 0 || size > BLOCK_MAX) {
        return 0;
    }
    size_t aligned = (size + ALIGN - 1) & ~(ALIGN - 1);
    return aligned < BLOCK_MIN ? BLOCK_MIN : aligned;
}

// ---- Free lists --------------------------------------------------------------------------

static void list_insert(control_t *c, block_t *b) {
    unsigned fl, sl;
    class_of(size_of(b), &fl, &sl);
    block_t *head = c->heads[fl][sl];
    b->next_free = head;
    b->prev_free = nullptr;
    if (head != nullptr) {
        head->prev_free = b;
    }
    c->heads[fl][sl] = b;
    c->fl_bitmap |= 1u << fl;
    c->sl_bitmap[fl] |= 1u << sl;
}

static void list_remove(control_t *c, block_t *b) {
    unsigned fl, sl;
    class_of(size_of(b), &fl, &sl);
    if (b->prev_free != nullptr) {
        b->prev_free->next_free = b->next_free;
    } else {
        c->heads[fl][sl] = b->next_free;
    }
    if (b->next_free != nullptr) {
        b->next_free->prev_free = b->prev_free;
    }
    if (c->heads[fl][sl] == nullptr) {
        c->sl_bitmap[fl] &= ~(1u << sl);
        if (c->sl_bitmap[fl] == 0) {
            c->fl_bitmap &= ~(1u << fl);
        }
    }
}

// Returns the head of the first non-empty list at class (fl, sl) or above, or null.
static block_t *find_fit(control_t *c, unsigned fl, unsigned sl) {
    uint32_t sl_map = c->sl_bitmap[fl] & (~0u << sl);
    if (sl_map == 0) {
        uint32_t fl_map = fl + 1 < FL_COUNT ? c->fl_bitmap & (~0u << (fl + 1)) : 0;
        if (fl_map == 0) {
            return nullptr;
        }
        fl = ffs_word(fl_map);
        sl_map = c->sl_bitmap[fl];
    }
    return c->heads[fl][ffs_word(sl_map)];
}

// ---- Split and merge ---------------------------------------------------------------------

// Frees [b] (a used block outside any list): merges it with free neighbours and lists it.
static void release(control_t *c, block_t *b) {
    if (prev_is_free(b)) {
        block_t *prev = b->prev_phys;
        list_remove(c, prev);
        set_size(prev, size_of(prev) + HEADER + size_of(b));
        b = prev;
        next_phys(b)->prev_phys = b;
    }
    block_t *next = next_phys(b);
    if (is_free(next)) {
        list_remove(c, next);
        set_size(b, size_of(b) + HEADER + size_of(next));
        next_phys(b)->prev_phys = b;
    }
    mark(b, true);
    list_insert(c, b);
}

// Cuts the used block [b] down to [size] when the rest can form a block, and frees the rest.
static void trim(control_t *c, block_t *b, size_t size) {
    if (size_of(b) < size + HEADER + BLOCK_MIN) {
        return;
    }
    block_t *rest = (block_t *)((char *)payload_of(b) + size);
    rest->prev_phys = b;
    rest->size_flags = size_of(b) - size - HEADER;  // used, with a used predecessor
    set_size(b, size);
    next_phys(rest)->prev_phys = rest;
    release(c, rest);
}

// ---- Allocator ---------------------------------------------------------------------------

size_t tlsf_size(void) { return (sizeof(control_t) + ALIGN - 1) & ~(ALIGN - 1); }
size_t tlsf_align_size(void) { return ALIGN; }
size_t tlsf_block_size_min(void) { return BLOCK_MIN; }
size_t tlsf_block_size_max(void) { return BLOCK_MAX; }
size_t tlsf_pool_overhead(void) { return 2 * HEADER; }
size_t tlsf_alloc_overhead(void) { return HEADER; }

tlsf_t tlsf_create(void *mem) {
    if (((uintptr_t)mem & (alignof(control_t) - 1)) != 0) {
        return nullptr;
    }
    std::memset(mem, 0, sizeof(control_t));
    return mem;
}

tlsf_t tlsf_create_with_pool(void *mem, size_t bytes) {
    if (bytes < tlsf_size()) {
        return nullptr;
    }
    tlsf_t tlsf = tlsf_create(mem);
    if (tlsf == nullptr || tlsf_add_pool(tlsf, (char *)mem + tlsf_size(), bytes - tlsf_size()) == nullptr) {
        return nullptr;
    }
    return tlsf;
}

tlsf_pool_t tlsf_get_pool(tlsf_t tlsf) {
    uintptr_t start = (uintptr_t)tlsf + tlsf_size();
    return (tlsf_pool_t)((start + ALIGN - 1) & ~(uintptr_t)(ALIGN - 1));
}

tlsf_pool_t tlsf_add_pool(tlsf_t tlsf, void *mem, size_t bytes) {
    uintptr_t start = ((uintptr_t)mem + ALIGN - 1) & ~(uintptr_t)(ALIGN - 1);
    uintptr_t end = ((uintptr_t)mem + bytes) & ~(uintptr_t)(ALIGN - 1);
    if (end <= start || end - start < 2 * HEADER + BLOCK_MIN) {
        return nullptr;
    }
    size_t size = end - start - 2 * HEADER;
    if (size > BLOCK_MAX) {
        size = BLOCK_MAX;
    }
    block_t *first = (block_t *)start;
    first->prev_phys = nullptr;
    first->size_flags = size;
    block_t *marker = next_phys(first);
    marker->prev_phys = first;
    marker->size_flags = 0;
    release((control_t *)tlsf, first);
    return (tlsf_pool_t)start;
}

void *tlsf_malloc(tlsf_t tlsf, size_t size) {
    control_t *c = (control_t *)tlsf;
    size_t want = adjust_request(size);
    size_t search = want != 0 ? round_for_search(want) : 0;
    if (search == 0) {
        return nullptr;
    }
    unsigned fl, sl;
    class_of(search, &fl, &sl);
    block_t *b = find_fit(c, fl, sl);
    if (b == nullptr) {
        return nullptr;
    }
    list_remove(c, b);
    mark(b, false);
    trim(c, b, want);
    return payload_of(b);
}

void tlsf_free(tlsf_t tlsf, void *ptr) {
    if (ptr != nullptr) {
        release((control_t *)tlsf, block_of(ptr));
    }
}

// Grows used block [b] over its free successor when the two hold [want]; returns whether it did.
static bool grow_in_place(control_t *c, block_t *b, size_t want) {
    block_t *next = next_phys(b);
    if (!is_free(next) || size_of(b) + HEADER + size_of(next) < want) {
        return false;
    }
    list_remove(c, next);
    set_size(b, size_of(b) + HEADER + size_of(next));
    next_phys(b)->prev_phys = b;
    mark(b, false);
    trim(c, b, want);
    return true;
}

void *tlsf_realloc(tlsf_t tlsf, void *ptr, size_t size) {
    control_t *c = (control_t *)tlsf;
    if (ptr == nullptr) {
        return tlsf_malloc(tlsf, size);
    }
    if (size == 0) {
        tlsf_free(tlsf, ptr);
        return nullptr;
    }
    size_t want = adjust_request(size);
    if (want == 0) {
        return nullptr;
    }
    block_t *b = block_of(ptr);
    if (want <= size_of(b)) {
        trim(c, b, want);
        return ptr;
    }
    if (grow_in_place(c, b, want)) {
        return ptr;
    }
    void *moved = tlsf_malloc(tlsf, size);
    if (moved != nullptr) {
        std::memcpy(moved, ptr, size_of(b));
        tlsf_free(tlsf, ptr);
    }
    return moved;
}

size_t tlsf_block_size(void *ptr) { return ptr != nullptr ? size_of(block_of(ptr)) : 0; }

size_t tlsf_largest_free_size(tlsf_t tlsf) {
    control_t *c = (control_t *)tlsf;
    if (c->fl_bitmap == 0) {
        return 0;
    }
    unsigned fl = 31 - (unsigned)__builtin_clz(c->fl_bitmap);
    unsigned sl = 31 - (unsigned)__builtin_clz(c->sl_bitmap[fl]);
    return class_floor(fl, sl);
}

// ---- Walking and checking ----------------------------------------------------------------

void tlsf_walk_pool(tlsf_pool_t pool, tlsf_walker walker, void *user) {
    for (block_t *b = (block_t *)pool; size_of(b) != 0; b = next_phys(b)) {
        walker(payload_of(b), size_of(b), !is_free(b), user);
    }
}

int tlsf_check_pool(tlsf_pool_t pool) {
    int faults = 0;
    block_t *prev = nullptr;
    for (block_t *b = (block_t *)pool;; b = next_phys(b)) {
        faults += b->prev_phys != prev;
        faults += prev_is_free(b) != (prev != nullptr && is_free(prev));
        faults += prev != nullptr && is_free(prev) && is_free(b);
        faults += (size_of(b) % ALIGN) != 0;
        if (size_of(b) == 0) {
            faults += is_free(b);
            return faults;
        }
        faults += size_of(b) < BLOCK_MIN || size_of(b) > BLOCK_MAX;
        prev = b;
    }
}

int tlsf_check(tlsf_t tlsf) {
    control_t *c = (control_t *)tlsf;
    int faults = 0;
    for (unsigned fl = 0; fl < FL_COUNT; fl++) {
        faults += ((c->fl_bitmap >> fl) & 1) != (c->sl_bitmap[fl] != 0);
        for (unsigned sl = 0; sl < SL_COUNT; sl++) {
            block_t *head = c->heads[fl][sl];
            faults += ((c->sl_bitmap[fl] >> sl) & 1) != (head != nullptr);
            block_t *before = nullptr;
            for (block_t *b = head; b != nullptr; before = b, b = b->next_free) {
                unsigned bfl, bsl;
                class_of(size_of(b), &bfl, &bsl);
                faults += bfl != fl || bsl != sl;
                faults += !is_free(b) || b->prev_free != before;
                faults += prev_is_free(b) || is_free(next_phys(b)) || !prev_is_free(next_phys(b));
            }
        }
    }
    return faults;
}
