// The garbage-collected heap: block tables, allocation, collection, finalisers and areas.
#include "py/gc.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>

#include "py/state.h"
#include "py/xoconfig.h"

// The supervisor heap, which hands out further areas when the heap must grow.
void *port_malloc(size_t size, bool dma_capable);
void port_free(void *ptr);
size_t port_heap_get_largest_free_size(void);

// Collect hooks of the layers that hold heap objects outside the heap. Each is optional:
// a program that does not contain the layer has nothing to mark for it.
__attribute__((weak)) void port_gc_collect(void);
__attribute__((weak)) void background_callback_gc_collect(void);

#define STATE (xo_state_ctx.thread)
#define MEM (xo_state_ctx.mem)

// Bit 0 of the lock depth is the collection bit; each heap lock adds 2.
#define GC_COLLECTING (1u)
#define GC_LOCK_STEP (2u)

#define WORDS_PER_BLOCK (XO_GC_BYTES_PER_BLOCK / sizeof(void *))

// ---- Block tables ----------------------------------------------------------------------

static inline size_t area_blocks(const xo_state_mem_area_t *area) {
    return area->gc_alloc_table_byte_len * 4;
}

static inline unsigned atb_get(const xo_state_mem_area_t *area, size_t block) {
    return (area->gc_alloc_table_start[block / 4] >> (2 * (block % 4))) & 3u;
}

static inline void atb_set(xo_state_mem_area_t *area, size_t block, unsigned kind) {
    uint8_t *byte = &area->gc_alloc_table_start[block / 4];
    unsigned shift = 2 * (block % 4);
    *byte = (uint8_t)((*byte & ~(3u << shift)) | (kind << shift));
}

// Sets the [n] entries from [first] on to [kind]: the entries of whole table bytes a byte
// at a time.
static void atb_set_run(xo_state_mem_area_t *area, size_t first, size_t n, unsigned kind) {
    size_t b = first, end = first + n;
    for (; b < end && b % 4 != 0; b++) {
        atb_set(area, b, kind);
    }
    if (end - b >= 4) {
        std::memset(&area->gc_alloc_table_start[b / 4], (int)(kind * 0x55u), (end - b) / 4);
        b += (end - b) & ~(size_t)3;
    }
    for (; b < end; b++) {
        atb_set(area, b, kind);
    }
}

static inline bool bit_get(const uint8_t *table, size_t block) {
    return (table[block / 8] >> (block % 8)) & 1u;
}

static inline void bit_set(uint8_t *table, size_t block, bool on) {
    uint8_t mask = (uint8_t)(1u << (block % 8));
    uint8_t *byte = &table[block / 8];
    *byte = on ? (uint8_t)(*byte | mask) : (uint8_t)(*byte & ~mask);
}

static inline void *block_ptr(const xo_state_mem_area_t *area, size_t block) {
    return area->gc_pool_start + block * XO_GC_BYTES_PER_BLOCK;
}

static inline size_t block_of(const xo_state_mem_area_t *area, const void *ptr) {
    return (size_t)((const uint8_t *)ptr - area->gc_pool_start) / XO_GC_BYTES_PER_BLOCK;
}

// The area whose pool holds [ptr], or null.
static xo_state_mem_area_t *area_of(const void *ptr) {
    const uint8_t *p = (const uint8_t *)ptr;
    for (xo_state_mem_area_t *area = &MEM.area; area != nullptr; area = area->next) {
        if (p >= area->gc_pool_start && p < area->gc_pool_end) {
            return area;
        }
    }
    return nullptr;
}

// The area and block of the allocation that starts at [ptr] in one of [kinds] (a mask of
// 1 << BLOCK_...); false when [ptr] starts no such allocation.
static bool find_head(const void *ptr, unsigned kinds, xo_state_mem_area_t **area_out,
                      size_t *block_out) {
    if (((uintptr_t)ptr & (XO_GC_BYTES_PER_BLOCK - 1)) != 0) {
        return false;
    }
    xo_state_mem_area_t *area = area_of(ptr);
    if (area == nullptr) {
        return false;
    }
    size_t block = block_of(area, ptr);
    if (((1u << atb_get(area, block)) & kinds) == 0) {
        return false;
    }
    *area_out = area;
    *block_out = block;
    return true;
}

// Searches read the allocation table a word (four bytes) at a time: word k holds blocks
// 16k to 16k + 15, block 16k + i at bits 2i and 2i + 1. Its free bits are the even bits
// whose entry is FREE.
static_assert(std::endian::native == std::endian::little, "table words are read little-endian");
#define EVEN_BITS (0x55555555u)

static inline size_t area_words(const xo_state_mem_area_t *area) {
    return (area->gc_alloc_table_byte_len + 3) / 4;
}

// Word [k] of [area]'s table; entries past the area's end read as heads.
static inline uint32_t atb_word(const xo_state_mem_area_t *area, size_t k) {
    const uint8_t *atb = area->gc_alloc_table_start + 4 * k;
    size_t left = area->gc_alloc_table_byte_len - 4 * k;
    uint32_t w;
    if (left >= 4) {
        std::memcpy(&w, atb, sizeof w);
    } else {
        w = EVEN_BITS;
        for (size_t i = 0; i < left; i++) {
            w = (w & ~(0xFFu << (8 * i))) | ((uint32_t)atb[i] << (8 * i));
        }
    }
    return w;
}

// Number of blocks of the allocation whose head is [block]: the head and its tails.
static size_t extent(const xo_state_mem_area_t *area, size_t block) {
    size_t n_total = area_blocks(area);
    size_t end = block + 1;
    while (end < n_total) {
        // The entries of a word from [end] on, moved to its bottom; tails are 10.
        size_t at = end % 16;
        uint32_t w = atb_word(area, end / 16) >> (2 * at);
        uint32_t not_tail = ~((w >> 1) & ~w) & (EVEN_BITS >> (2 * at));
        if (not_tail != 0) {
            end += (size_t)std::countr_zero(not_tail) / 2;
            break;
        }
        end += 16 - at;
    }
    return end - block;
}

// ---- Areas -----------------------------------------------------------------------------

// Bytes of tables and gap in front of the pool for an ATB of [a] bytes.
static size_t tables_len(size_t a) {
    return a + 1 + 2 * ((a + 1) / 2);
}

static void area_setup(xo_state_mem_area_t *area, void *start, void *end) {
    uintptr_t lo = (uintptr_t)start;
    uintptr_t hi = (uintptr_t)end & ~(uintptr_t)(XO_GC_BYTES_PER_BLOCK - 1);
    size_t a = 0;
    if (hi > lo + 1) {
        a = (size_t)(((uint64_t)(hi - lo) - 1) * 8 / 528);
    }
    // With an unaligned start the rounded table lengths can reach one byte into the
    // pool; give up ATB bytes until the tables fit in front of it.
    while (a > 0 && lo + tables_len(a) > hi - 64 * a) {
        a--;
    }
    area->next = nullptr;
    area->gc_alloc_table_start = (uint8_t *)start;
    area->gc_alloc_table_byte_len = a;
    area->gc_finaliser_table_start = area->gc_alloc_table_start + a + 1;
    area->gc_collect_table_start = area->gc_finaliser_table_start + (a + 1) / 2;
    area->gc_pool_start = (uint8_t *)(hi - 64 * a);
    area->gc_pool_end = (uint8_t *)hi;
    area->gc_last_free_atb_index = 0;
    area->gc_last_used_block = 0;
    if (hi > lo) {
        size_t zero = tables_len(a) < hi - lo ? tables_len(a) : hi - lo;
        std::memset(start, 0, zero);
    }
}

static void groups_setup(void);

void gc_init(void *start, void *end) {
    area_setup(&MEM.area, start, end);
    std::memset(MEM.gc_run_hint, 0, sizeof MEM.gc_run_hint);
    groups_setup();
    STATE.gc_lock_depth = 0;
    MEM.gc_stack_overflow = 0;
    MEM.gc_auto_collect_enabled = 1;
    MEM.gc_last_free_area = &MEM.area;
}

void gc_add(void *start, void *end) {
    xo_state_mem_area_t *area = (xo_state_mem_area_t *)start;
    area_setup(area, area + 1, end);
    xo_state_mem_area_t *last = &MEM.area;
    while (last->next != nullptr) {
        last = last->next;
    }
    last->next = area;
}

// Turns every MARK back into HEAD.
static void unmark_all(void) {
    for (xo_state_mem_area_t *area = &MEM.area; area != nullptr; area = area->next) {
        size_t n_total = area_blocks(area);
        for (size_t b = 0; b < n_total && b <= area->gc_last_used_block; b++) {
            if (atb_get(area, b) == BLOCK_MARK) {
                atb_set(area, b, BLOCK_HEAD);
            }
        }
    }
}

void gc_deinit(void) {
    if (!gc_alloc_possible()) {
        return;
    }
    // A collection abandoned by a jump out of it must not stop the final sweep, nor spare
    // what it had marked from finalisation.
    if (STATE.gc_lock_depth & GC_COLLECTING) {
        unmark_all();
        STATE.gc_lock_depth = (uint16_t)(STATE.gc_lock_depth & ~GC_COLLECTING);
    }
    gc_sweep_all();
    // The sweep gave back every emptied area; whatever a stale mark kept goes now too.
    for (xo_state_mem_area_t *area = MEM.area.next; area != nullptr;) {
        xo_state_mem_area_t *next = area->next;
        port_free(area);
        area = next;
    }
    std::memset(&MEM.area, 0, sizeof(MEM.area));
    MEM.gc_last_free_area = nullptr;
}

bool gc_alloc_possible(void) {
    return MEM.gc_last_free_area != nullptr;
}

bool gc_is_locked(void) {
    return STATE.gc_lock_depth != 0;
}

void gc_lock(void) {
    STATE.gc_lock_depth = (uint16_t)(STATE.gc_lock_depth + GC_LOCK_STEP);
}

void gc_unlock(void) {
    if (STATE.gc_lock_depth >= GC_LOCK_STEP) {
        STATE.gc_lock_depth = (uint16_t)(STATE.gc_lock_depth - GC_LOCK_STEP);
    }
}

bool gc_ptr_on_heap(const void *ptr) {
    return area_of(ptr) != nullptr;
}

size_t gc_get_max_new_split(void) {
    return port_heap_get_largest_free_size();
}

// ---- Allocation ------------------------------------------------------------------------

static size_t blocks_for(size_t n_bytes) {
    return n_bytes / XO_GC_BYTES_PER_BLOCK + (n_bytes % XO_GC_BYTES_PER_BLOCK != 0);
}

// Bytes an added area needs to hold [b] blocks: pool, tables, its record and alignment
// slack. Saturates instead of wrapping for absurd requests.
static size_t compute_heap_size(size_t b) {
    if (b > (SIZE_MAX - 128) / 17) {
        return SIZE_MAX;
    }
    size_t n = (b + 3) & ~(size_t)3;
    return (16 * n + n / 4 + 2 * ((n + 7) / 8) + 68) & ~(size_t)15;
}

// ---- Table words and group summaries ----------------------------------------------------

// The free bits of word [k] of [area]'s table; entries past the area's end count as in use.
static inline uint32_t word_free_bits(const xo_state_mem_area_t *area, size_t k) {
    uint32_t w = atb_word(area, k);
    return ~(w | (w >> 1)) & EVEN_BITS;
}

// Free blocks at the start and at the end of a word with free bits [f], not all free.
static inline size_t head_free_of(uint32_t f) {
    return (size_t)std::countr_zero(~f & EVEN_BITS) / 2;
}

static inline size_t tail_free_of(uint32_t f) {
    return ((size_t)std::countl_zero(~f & EVEN_BITS) - 1) / 2;
}

// The free bits of [f] that start a run of [n] (1 to 16) free blocks within the word.
static inline uint32_t run_starts(uint32_t f, size_t n) {
    size_t have = 1;
    while (2 * have <= n) {
        f &= f >> (2 * have);
        have *= 2;
    }
    if (have < n) {
        f &= f >> (2 * (n - have));
    }
    return f;
}

// Longest run of free blocks within a word with free bits [f].
static inline size_t longest_in_word(uint32_t f) {
    size_t n = 0;
    for (; f != 0; f &= f >> 2) {
        n++;
    }
    return n;
}

// Whether [area] keeps group summaries (only the first area does).
static inline bool grouped(const xo_state_mem_area_t *area) {
    return area == &MEM.area && MEM.gc_group_shift != 0;
}

// Sizes the groups of the first area, the smallest size that needs no more than
// XO_GC_GROUPS of them, and makes every summary stale.
static void groups_setup(void) {
    size_t n_blocks = area_blocks(&MEM.area);
    unsigned shift = 6;
    while (shift < 16 && n_blocks > ((size_t)XO_GC_GROUPS << shift)) {
        shift++;
    }
    // Summaries count blocks in 16 bits.
    if (shift == 16 || n_blocks == 0) {
        MEM.gc_group_shift = 0;
        MEM.gc_group_count = 0;
        return;
    }
    MEM.gc_group_shift = shift;
    MEM.gc_group_count = (n_blocks + ((size_t)1 << shift) - 1) >> shift;
    for (size_t g = 0; g < MEM.gc_group_count; g++) {
        MEM.gc_group[g].inner = XO_GC_GROUP_STALE;
    }
    for (size_t i = 0; i < XO_GC_SPANS; i++) {
        MEM.gc_span[i].inner = XO_GC_SPAN_STALE;
    }
}

// Blocks [first, last] of [area] changed between free and in use.
static inline void groups_touch(const xo_state_mem_area_t *area, size_t first, size_t last) {
    if (!grouped(area)) {
        return;
    }
    size_t g = first >> MEM.gc_group_shift;
    size_t g_last = last >> MEM.gc_group_shift;
    MEM.gc_group[g].inner = XO_GC_GROUP_STALE;
    MEM.gc_span[g / XO_GC_GROUPS_PER_SPAN].inner = XO_GC_SPAN_STALE;
    while (g < g_last) {
        g++;
        MEM.gc_group[g].inner = XO_GC_GROUP_STALE;
        MEM.gc_span[g / XO_GC_GROUPS_PER_SPAN].inner = XO_GC_SPAN_STALE;
    }
}

// Blocks [first, last] of a stretch of [len] blocks from [base] on were free and are now
// in use; [sum] summarised the stretch. Taken from an end run, they shorten it and what is
// left of that run lies between used blocks; taken from an inner run, they leave inner
// an upper bound.
template <typename SUMMARY>
static inline void summary_take(SUMMARY *sum, size_t base, size_t len, size_t first, size_t last) {
    typedef decltype(sum->inner) count_t;
    first = std::max(first, base);
    last = std::min(last, base + len - 1);
    size_t head = sum->head_free, tail = sum->tail_free;
    size_t rest;
    if (head == len) {
        sum->head_free = (count_t)(first - base);
        sum->tail_free = (count_t)(base + len - 1 - last);
        sum->inner = 0;
        return;
    }
    if (first < base + head) {
        sum->head_free = (count_t)(first - base);
        rest = base + head - 1 - last;
    } else if (last + tail >= base + len) {
        sum->tail_free = (count_t)(base + len - 1 - last);
        rest = first - (base + len - tail);
    } else {
        return;
    }
    if (rest > sum->inner) {
        sum->inner = (count_t)rest;
    }
}

// Blocks in group [g] of the first area, whose table has [n_blocks] entries in whole words.
static inline size_t group_len(size_t g, size_t n_blocks) {
    size_t base = g << MEM.gc_group_shift;
    return std::min((size_t)1 << MEM.gc_group_shift, n_blocks - base);
}

static inline size_t span_len(size_t i, size_t n_blocks) {
    size_t shift = MEM.gc_group_shift + std::countr_zero((unsigned)XO_GC_GROUPS_PER_SPAN);
    return std::min((size_t)1 << shift, n_blocks - (i << shift));
}

// groups_take for allocations over more than one group.
static __attribute__((noinline)) void groups_take_long(const xo_state_mem_area_t *area, size_t first,
                                                       size_t last) {
    unsigned shift = MEM.gc_group_shift;
    size_t n_blocks = 16 * area_words(area);
    for (size_t g = first >> shift; g <= last >> shift; g++) {
        xo_gc_group_t *sum = &MEM.gc_group[g];
        if (sum->inner != XO_GC_GROUP_STALE) {
            summary_take(sum, g << shift, group_len(g, n_blocks), first, last);
        }
    }
    shift += std::countr_zero((unsigned)XO_GC_GROUPS_PER_SPAN);
    for (size_t i = first >> shift; i <= last >> shift; i++) {
        xo_gc_span_t *span = &MEM.gc_span[i];
        if (span->inner != XO_GC_SPAN_STALE) {
            summary_take(span, i << shift, span_len(i, n_blocks), first, last);
        }
    }
}

// groups_take for an allocation within one group whose group or span summary is known.
static __attribute__((noinline)) void groups_take_short(const xo_state_mem_area_t *area, size_t g,
                                                        size_t first, size_t last) {
    xo_gc_group_t *sum = &MEM.gc_group[g];
    xo_gc_span_t *span = &MEM.gc_span[g / XO_GC_GROUPS_PER_SPAN];
    size_t n_blocks = 16 * area_words(area);
    if (sum->inner != XO_GC_GROUP_STALE) {
        summary_take(sum, g << MEM.gc_group_shift, group_len(g, n_blocks), first, last);
    }
    if (span->inner != XO_GC_SPAN_STALE) {
        size_t i = g / XO_GC_GROUPS_PER_SPAN;
        size_t shift = MEM.gc_group_shift + std::countr_zero((unsigned)XO_GC_GROUPS_PER_SPAN);
        summary_take(span, i << shift, span_len(i, n_blocks), first, last);
    }
}

// The free blocks [first, last] of [area] were allocated: the summaries that knew them as
// free learn otherwise.
__attribute__((always_inline)) static inline void groups_take(const xo_state_mem_area_t *area, size_t first,
                                                              size_t last) {
    if (!grouped(area)) {
        return;
    }
    size_t g = first >> MEM.gc_group_shift;
    if (g != last >> MEM.gc_group_shift) {
        groups_take_long(area, first, last);
    } else if (MEM.gc_group[g].inner != XO_GC_GROUP_STALE ||
               MEM.gc_span[g / XO_GC_GROUPS_PER_SPAN].inner != XO_GC_SPAN_STALE) {
        groups_take_short(area, g, first, last);
    }
}

// ---- Run hints (see xo_state_mem_t) ---------------------------------------------------

static inline size_t run_class_len(unsigned c) {
    return (size_t)2 << (2 * c);
}

// The largest run class not above [n_blocks] (at least 2).
static unsigned run_class(size_t n_blocks) {
    unsigned c = 0;
    while (c + 1 < XO_GC_RUN_CLASSES && run_class_len(c + 1) <= n_blocks) {
        c++;
    }
    return c;
}

// The hints of [area], or null when it keeps none (only the first area does).
static inline size_t *run_hints(xo_state_mem_area_t *area) {
    return area == &MEM.area ? MEM.gc_run_hint : nullptr;
}

// After a search of class [cls] for [n_blocks]: no run of the class starts before [short_run]
// (the first one met that was too short, or [next] when none was), and none of the larger
// classes, whose runs are all longer than the request, before [next], where the search
// ended.
static void raise_hints(size_t *hints, unsigned cls, size_t short_run, size_t next) {
    if (short_run > hints[cls]) {
        hints[cls] = short_run;
    }
    for (unsigned c = cls + 1; c < XO_GC_RUN_CLASSES; c++) {
        if (next > hints[c]) {
            hints[c] = next;
        }
    }
}

// Free blocks just before [block], counted back no further than [limit].
static size_t free_before(const xo_state_mem_area_t *area, size_t block, size_t limit) {
    size_t back = 0;
    while (back < limit && block > 0) {
        size_t top = (block - 1) % 16;
        // Entry [top] of its word moved to the word's last place; the places below the
        // entries that precede it read as in use.
        uint32_t f = word_free_bits(area, (block - 1) / 16) << (2 * (15 - top));
        size_t n = f == EVEN_BITS ? 16 : tail_free_of(f);
        back += n;
        block -= n;
        if (n < top + 1) {
            break;
        }
    }
    return back < limit ? back : limit;
}

// Free blocks from [block] on, counted no further than [limit].
static size_t free_after(const xo_state_mem_area_t *area, size_t block, size_t limit) {
    size_t n = 0;
    size_t n_total = area_blocks(area);
    while (n < limit && block < n_total) {
        size_t at = block % 16;
        // Entries of the word from [block] on, moved to its bottom; past the end, in use.
        uint32_t f = word_free_bits(area, block / 16) >> (2 * at);
        uint32_t used = ~f & (EVEN_BITS >> (2 * at));
        size_t run = used != 0 ? (size_t)std::countr_zero(used) / 2 : 16 - at;
        n += run;
        block += run;
        if (used != 0) {
            break;
        }
    }
    return n < limit ? n : limit;
}

// Free blocks just before [first] that freeing blocks from there on must know of: back
// to the longest run class (see lower_hints) and to the start of the block's group (see
// groups_free). Only the first area keeps hints and groups.
static size_t free_before_freed(const xo_state_mem_area_t *area, size_t first) {
    if (area != &MEM.area) {
        return 0;
    }
    size_t limit = run_class_len(XO_GC_RUN_CLASSES - 1);
    if (grouped(area)) {
        limit = std::max(limit, first & (((size_t)1 << MEM.gc_group_shift) - 1));
    }
    return free_before(area, first, limit);
}

// Blocks from [first] on, [back] free blocks before them (at least as far as counting
// back the longest class's length reaches), are about to be freed: they may join the free
// blocks before them into a run that starts before a hint. A run of at least a class's
// length before them already started after that class's hint, so counting back that far
// is enough.
static void lower_hints(xo_state_mem_area_t *area, size_t first, size_t back) {
    size_t *hints = run_hints(area);
    if (hints == nullptr) {
        return;
    }
    back = std::min(back, run_class_len(XO_GC_RUN_CLASSES - 1));
    for (unsigned c = 0; c < XO_GC_RUN_CLASSES; c++) {
        if (back < run_class_len(c) && first - back < hints[c]) {
            hints[c] = first - back;
        }
    }
}

// Blocks [first, last] of [area], [back] free blocks before them (at least as far back
// as their group starts), were freed. Each of their groups learns the free run they
// joined, as far as it reaches into the group: a run at an end is that end's run, any
// other raises the inner bound. Their spans go stale.
static void groups_free(const xo_state_mem_area_t *area, size_t first, size_t last, size_t back) {
    if (!grouped(area)) {
        return;
    }
    unsigned shift = MEM.gc_group_shift;
    size_t n_blocks = 16 * area_words(area);
    size_t g0 = first >> shift;
    size_t g1 = last >> shift;
    // How far the run reaches into the first and last group; next to the tail run of the
    // summary (which still describes the table before this free), no reading is needed.
    size_t lo = first, hi = last;
    const xo_gc_group_t *sum0 = &MEM.gc_group[g0];
    if (sum0->inner != XO_GC_GROUP_STALE) {
        size_t base = g0 << shift;
        lo = first - std::min(back, first - base);
    }
    const xo_gc_group_t *sum1 = &MEM.gc_group[g1];
    if (sum1->inner != XO_GC_GROUP_STALE) {
        size_t end = (g1 << shift) + group_len(g1, n_blocks) - 1;
        hi = last + sum1->tail_free == end ? end : last + free_after(area, last + 1, end - last);
    }
    for (size_t g = g0; g <= g1; g++) {
        MEM.gc_span[g / XO_GC_GROUPS_PER_SPAN].inner = XO_GC_SPAN_STALE;
        xo_gc_group_t *sum = &MEM.gc_group[g];
        if (sum->inner == XO_GC_GROUP_STALE) {
            continue;
        }
        size_t base = g << shift;
        size_t len = group_len(g, n_blocks);
        size_t a = std::max(lo, base);
        size_t b = std::min(hi, base + len - 1);
        if (a == base && b == base + len - 1) {
            sum->head_free = sum->tail_free = (uint16_t)len;
            sum->inner = 0;
        } else if (a == base) {
            sum->head_free = (uint16_t)(b + 1 - base);
        } else if (b == base + len - 1) {
            sum->tail_free = (uint16_t)(b + 1 - a);
        } else if (b + 1 - a > sum->inner) {
            sum->inner = (uint16_t)(b + 1 - a);
        }
    }
}

// ---- First-fit search ------------------------------------------------------------------

// A first-fit search in progress.
struct search_t {
    size_t n;            // blocks wanted
    size_t min_short;    // length from which a run too short for the request is noted
    size_t first_short;  // start of the first such run met (or earlier), SIZE_MAX for none
    size_t carry;        // free blocks just before the word or group being read
    size_t from;         // where the search starts: no run of n free blocks starts before
};

// Notes a run of at least min_short blocks that starts at or after [start]. Every such
// run starts at or after s->from (see find_run), which the note is therefore kept to.
static inline void note_short(search_t *s, size_t start) {
    if (s->first_short == SIZE_MAX) {
        s->first_short = std::max(start, s->from);
    }
}

// Reads words [k, k_end) of [area]'s table for [s], word k with free bits [f]; returns the
// last block of the first fit, or SIZE_MAX with s->carry the free blocks at the end. With
// SUMMARISE the words are one whole group, whose summary goes to [sum] when no fit ends
// in it.
template <bool SUMMARISE>
static size_t scan_words(const xo_state_mem_area_t *area, search_t *s, size_t k, size_t k_end,
                         uint32_t f, xo_gc_group_t *sum) {
    size_t n = s->n;
    size_t carry = s->carry;
    size_t run = 0, head = SIZE_MAX, inner = 0;  // of the group being summarised
    for (;;) {
        if (f == EVEN_BITS) {
            if (carry + 16 >= n) {
                return 16 * k + (n - carry) - 1;
            }
            carry += 16;
            run += 16;
        } else {
            size_t h = head_free_of(f);
            if (carry + h >= n) {
                return 16 * k + (n - carry) - 1;
            }
            if (carry + h >= s->min_short) {
                note_short(s, 16 * k - carry);
            } else if (s->min_short <= 16 && s->first_short == SIZE_MAX) {
                uint32_t r = run_starts(f, s->min_short);
                if (r != 0) {
                    s->first_short = 16 * k + (size_t)std::countr_zero(r) / 2;
                }
            }
            if (n < 16) {
                uint32_t r = run_starts(f, n);
                if (r != 0) {
                    return 16 * k + (size_t)std::countr_zero(r) / 2 + n - 1;
                }
            }
            carry = tail_free_of(f);
            if (SUMMARISE) {
                run += h;
                if (head == SIZE_MAX) {
                    head = run;
                } else {
                    inner = std::max(inner, run);
                }
                // The runs of the word that touch neither of its ends.
                uint32_t mid = f & (~0u << (2 * h));
                if (carry != 0) {
                    mid &= ~(~0u << (32 - 2 * carry));
                }
                inner = std::max(inner, longest_in_word(mid));
                run = carry;
            }
        }
        if (++k == k_end) {
            break;
        }
        f = word_free_bits(area, k);
    }
    if (SUMMARISE) {
        sum->head_free = (uint16_t)(head == SIZE_MAX ? run : head);
        sum->tail_free = (uint16_t)run;
        sum->inner = (uint16_t)inner;
    }
    s->carry = carry;
    return SIZE_MAX;
}

// What a search does with a stretch of blocks it has a summary of.
enum verdict_t { STRETCH_PASSED, STRETCH_FIT, STRETCH_READ };

// Judges for [s] the [len] blocks from [base] on, summarised by [head], [tail] and
// [inner]: the fit ends in them (at *[end_out]), or none does and they are passed, or
// only reading them can tell.
static inline verdict_t judge(search_t *s, size_t base, size_t len, size_t head, size_t tail,
                              size_t inner, size_t *end_out) {
    if (s->carry + head >= s->n) {
        *end_out = base + (s->n - s->carry) - 1;
        return STRETCH_FIT;
    }
    if (head == len) {
        s->carry += len;
        return STRETCH_PASSED;
    }
    if (s->carry + head >= s->min_short) {
        note_short(s, base - s->carry);
    }
    if (inner >= s->n) {
        return STRETCH_READ;
    }
    if (inner >= s->min_short) {
        note_short(s, base);
    }
    if (tail >= s->n) {
        *end_out = base + len - tail + s->n - 1;
        return STRETCH_FIT;
    }
    s->carry = tail;
    return STRETCH_PASSED;
}

// Reads or passes group [g] of the first area for [s]; returns the last block of the
// first fit, or SIZE_MAX when none ends in the group, whose summary is then known.
static size_t search_group(const xo_state_mem_area_t *area, search_t *s, size_t g) {
    size_t words = (size_t)1 << (MEM.gc_group_shift - 4);
    size_t k0 = g * words;
    size_t k1 = std::min(k0 + words, area_words(area));
    xo_gc_group_t *sum = &MEM.gc_group[g];
    if (sum->inner != XO_GC_GROUP_STALE) {
        size_t end = SIZE_MAX;
        verdict_t v = judge(s, 16 * k0, 16 * (k1 - k0), sum->head_free, sum->tail_free, sum->inner, &end);
        if (v != STRETCH_READ) {
            return end;
        }
    }
    return scan_words<true>(area, s, k0, k1, word_free_bits(area, k0), sum);
}

// Reads or passes the groups of span [i] from group [g] on; a span read from its first
// group to its last without a fit gets its summary afresh.
static size_t search_span(const xo_state_mem_area_t *area, search_t *s, size_t i, size_t g) {
    size_t g0 = i * XO_GC_GROUPS_PER_SPAN;
    size_t g1 = std::min(g0 + XO_GC_GROUPS_PER_SPAN, MEM.gc_group_count);
    size_t n_blocks = 16 * area_words(area);
    size_t first = g0 << MEM.gc_group_shift;
    xo_gc_span_t *span = &MEM.gc_span[i];
    bool whole = g == g0;
    if (whole && span->inner != XO_GC_SPAN_STALE) {
        size_t end = SIZE_MAX;
        verdict_t v = judge(s, first, span_len(i, n_blocks), span->head_free, span->tail_free,
                            span->inner, &end);
        if (v != STRETCH_READ) {
            return end;
        }
    }
    size_t run = 0, head = SIZE_MAX, inner = 0;  // of the span, as its groups are passed
    for (; g < g1; g++) {
        size_t end = search_group(area, s, g);
        if (end != SIZE_MAX) {
            return end;
        }
        const xo_gc_group_t *sum = &MEM.gc_group[g];
        size_t g_len = group_len(g, n_blocks);
        if (sum->head_free == g_len) {
            run += g_len;
            continue;
        }
        run += sum->head_free;
        if (head == SIZE_MAX) {
            head = run;
        } else {
            inner = std::max(inner, run);
        }
        inner = std::max(inner, (size_t)sum->inner);
        run = sum->tail_free;
    }
    if (whole) {
        span->head_free = (uint32_t)(head == SIZE_MAX ? run : head);
        span->tail_free = (uint32_t)run;
        span->inner = (uint32_t)inner;
    }
    return SIZE_MAX;
}

// Reads or passes the groups of the first area from group [g] on for [s]; returns the
// last block of the first fit, or SIZE_MAX.
static size_t search_groups(const xo_state_mem_area_t *area, search_t *s, size_t g) {
    size_t n_spans = (MEM.gc_group_count + XO_GC_GROUPS_PER_SPAN - 1) / XO_GC_GROUPS_PER_SPAN;
    for (size_t i = g / XO_GC_GROUPS_PER_SPAN; i < n_spans; i++) {
        size_t end = search_span(area, s, i, std::max(g, i * XO_GC_GROUPS_PER_SPAN));
        if (end != SIZE_MAX) {
            return end;
        }
    }
    return SIZE_MAX;
}

// The first fit for [s] in [area] from block s->from on: the last block of the run, or
// SIZE_MAX with s->carry the free blocks at the area's end. No run of s->n free blocks
// starts before s->from, so judging the span or group it lies in from their start finds
// the same fit; only when their summaries cannot tell is the table read, from s->from on.
static size_t search_area(const xo_state_mem_area_t *area, search_t *s) {
    size_t n_words = area_words(area);
    size_t k = s->from / 16;
    if (k >= n_words) {
        return SIZE_MAX;
    }
    // The blocks before s->from read as in use.
    uint32_t f = word_free_bits(area, k) & (~0u << (2 * (s->from % 16)));
    if (!grouped(area)) {
        return scan_words<false>(area, s, k, n_words, f, nullptr);
    }
    size_t n_blocks = 16 * n_words;
    size_t g = s->from >> MEM.gc_group_shift;
    size_t i = g / XO_GC_GROUPS_PER_SPAN;
    const xo_gc_span_t *span = &MEM.gc_span[i];
    size_t end = SIZE_MAX;
    if (span->inner != XO_GC_SPAN_STALE) {
        size_t base = (i * XO_GC_GROUPS_PER_SPAN) << MEM.gc_group_shift;
        switch (judge(s, base, span_len(i, n_blocks), span->head_free, span->tail_free, span->inner, &end)) {
        case STRETCH_FIT:
            return end;
        case STRETCH_PASSED:
            return search_groups(area, s, (i + 1) * XO_GC_GROUPS_PER_SPAN);
        case STRETCH_READ:
            break;
        }
    }
    const xo_gc_group_t *sum = &MEM.gc_group[g];
    if (sum->inner != XO_GC_GROUP_STALE) {
        switch (judge(s, g << MEM.gc_group_shift, group_len(g, n_blocks), sum->head_free, sum->tail_free,
                      sum->inner, &end)) {
        case STRETCH_FIT:
            return end;
        case STRETCH_PASSED:
            return search_groups(area, s, g + 1);
        case STRETCH_READ:
            break;
        }
    }
    size_t k_end = std::min((g + 1) << (MEM.gc_group_shift - 4), n_words);
    end = scan_words<false>(area, s, k, k_end, f, nullptr);
    return end != SIZE_MAX ? end : search_groups(area, s, g + 1);
}

// First fit of [n_blocks] free blocks, from gc_last_free_area on. A search for a single
// block that fails in an area proves the area full and moves its start index to the end;
// a longer one moves the run hints on.
static bool find_run(size_t n_blocks, xo_state_mem_area_t **area_out, size_t *end_out) {
    for (xo_state_mem_area_t *area = MEM.gc_last_free_area; area != nullptr; area = area->next) {
        size_t *hints = n_blocks > 1 ? run_hints(area) : nullptr;
        unsigned cls = hints != nullptr ? run_class(n_blocks) : 0;
        // No free block lies before the start index, nor a run of the class before its
        // hint, so no run of n_blocks starts before the later of the two.
        size_t from = 4 * area->gc_last_free_atb_index;
        if (hints != nullptr && hints[cls] > from) {
            from = hints[cls];
        }
        search_t s = {n_blocks, hints != nullptr ? run_class_len(cls) : SIZE_MAX, SIZE_MAX, 0, from};
        size_t end = search_area(area, &s);
        if (end != SIZE_MAX) {
            if (hints != nullptr) {
                raise_hints(hints, cls, s.first_short != SIZE_MAX ? s.first_short : end + 1, end + 1);
            }
            *area_out = area;
            *end_out = end;
            return true;
        }
        size_t n_total = area_blocks(area);
        if (n_blocks == 1) {
            area->gc_last_free_atb_index = area->gc_alloc_table_byte_len;
        } else if (hints != nullptr) {
            // A run that reaches the area's end ended there.
            if (s.carry >= s.min_short) {
                note_short(&s, n_total - s.carry);
            }
            raise_hints(hints, cls, s.first_short != SIZE_MAX ? s.first_short : n_total, n_total);
        }
    }
    return false;
}

// Marks the [n_blocks] blocks from [start] on as one allocation: a head and its tails.
static inline void atb_set_allocation(xo_state_mem_area_t *area, size_t start, size_t n_blocks) {
    size_t at = start % 4;
    uint8_t *atb = area->gc_alloc_table_start + start / 4;
    if (at + n_blocks <= 16 && start / 4 + 4 <= area->gc_alloc_table_byte_len) {
        // One table word: a head (01) followed by tails (10).
        uint32_t low = at + n_blocks == 16 ? ~0u : (1u << (2 * (at + n_blocks))) - 1;
        uint32_t mask = low & (~0u << (2 * at));
        uint32_t kinds = (0xAAAAAAAAu & mask & ~(3u << (2 * at))) | (1u << (2 * at));
        uint32_t w;
        std::memcpy(&w, atb, sizeof w);
        w = (w & ~mask) | kinds;
        std::memcpy(atb, &w, sizeof w);
        return;
    }
    atb_set(area, start, BLOCK_HEAD);
    atb_set_run(area, start + 1, n_blocks - 1, BLOCK_TAIL);
}

// Makes the [n_blocks] free blocks ending at [end] an allocation with [flags], zeroed.
// Inlined into the quick case of gc_alloc; take_run is the out-of-line copy.
__attribute__((always_inline)) static inline void *take_blocks(xo_state_mem_area_t *area, size_t end,
                                                                size_t n_blocks, unsigned flags) {
    size_t start = end + 1 - n_blocks;
    if (n_blocks == 1) {
        MEM.gc_last_free_area = area;
        area->gc_last_free_atb_index = (end + 1) / 4;
    }
    if (end > area->gc_last_used_block) {
        area->gc_last_used_block = end;
    }
    atb_set_allocation(area, start, n_blocks);
    groups_take(area, start, end);
    void *ptr = block_ptr(area, start);
    if (n_blocks == 1) {
        std::memset(ptr, 0, XO_GC_BYTES_PER_BLOCK);
    } else {
        std::memset(ptr, 0, n_blocks * XO_GC_BYTES_PER_BLOCK);
    }
    // A free block never keeps a finaliser bit; its scan bit may be left from before.
    if (flags & GC_ALLOC_FLAG_HAS_FINALISER) {
        bit_set(area->gc_finaliser_table_start, start, true);
    }
    bit_set(area->gc_collect_table_start, start, (flags & GC_ALLOC_FLAG_DO_NOT_COLLECT) == 0);
    return ptr;
}

static __attribute__((noinline)) void *take_run(xo_state_mem_area_t *area, size_t end, size_t n_blocks,
                                                unsigned flags) {
    return take_blocks(area, end, n_blocks, flags);
}

// The search of find_run for fewer than 16 blocks when its fit lies within the sixteen
// entries from where it starts, the common case: the last block of the fit, or SIZE_MAX
// when the full search is needed.
static inline size_t quick_fit(xo_state_mem_area_t *area, size_t n_blocks) {
    size_t from = 4 * area->gc_last_free_atb_index;
    size_t *hints = n_blocks > 1 ? run_hints(area) : nullptr;
    unsigned cls = 0;
    if (hints != nullptr) {
        cls = run_class(n_blocks);
        from = std::max(from, hints[cls]);
    }
    size_t i = from / 4;
    if (i + 4 > area->gc_alloc_table_byte_len) {
        return SIZE_MAX;
    }
    uint32_t w;
    std::memcpy(&w, area->gc_alloc_table_start + i, sizeof w);
    uint32_t f = ~(w | (w >> 1)) & EVEN_BITS & (~0u << (2 * (from % 4)));
    uint32_t r = run_starts(f, n_blocks);
    if (r == 0) {
        return SIZE_MAX;
    }
    size_t end = 4 * i + (size_t)std::countr_zero(r) / 2 + n_blocks - 1;
    if (hints != nullptr) {
        // The first run of the class here starts at or before the fit. The hints of the
        // larger classes stay as they are, which is safe: they only lag.
        uint32_t runs = cls == 0 ? f & (f >> 2) : run_starts(f, run_class_len(cls));
        size_t short_run = 4 * i + (size_t)std::countr_zero(runs) / 2;
        if (short_run > hints[cls]) {
            hints[cls] = short_run;
        }
    }
    return end;
}

// Adds an area big enough for [n_blocks], roughly doubling the heap within what the
// supervisor heap can give. False when it cannot.
static bool grow(size_t n_blocks) {
    size_t needed = compute_heap_size(n_blocks);
    size_t avail = gc_get_max_new_split();
    if (needed > avail) {
        return false;
    }
    size_t total = 0;
    for (xo_state_mem_area_t *area = &MEM.area; area != nullptr; area = area->next) {
        total += area_blocks(area);
    }
    size_t size = compute_heap_size(total);
    if (size < needed) {
        size = needed;
    }
    if (size > avail) {
        size = avail;
    }
    void *mem = port_malloc(size, false);
    if (mem == nullptr) {
        return false;
    }
    gc_add(mem, (uint8_t *)mem + size);
    return true;
}

// gc_alloc past its quick case: the full search, and the collection and growth of the
// heap when it fails.
static __attribute__((noinline)) void *alloc_searching(size_t n_blocks, unsigned int flags) {
    bool collected = !MEM.gc_auto_collect_enabled;
    bool added = false;
    if (MEM.gc_last_free_area == nullptr) {
        gc_alloc_outside_vm();
    }
    if (XO_GC_COLLECT_EVERY_ALLOC && !collected) {
        gc_collect();
        collected = true;
    }
    for (;;) {
        xo_state_mem_area_t *area;
        size_t end;
        if (find_run(n_blocks, &area, &end)) {
            return take_run(area, end, n_blocks, flags);
        }
        if (!collected) {
            gc_collect();
            collected = true;
        } else if (added || !grow(n_blocks)) {
            return nullptr;
        } else {
            added = true;
        }
    }
}

void *gc_alloc(size_t n_bytes, unsigned int flags) {
    size_t n_blocks = blocks_for(n_bytes);
    if (n_blocks == 0 || STATE.gc_lock_depth != 0) {
        return nullptr;
    }
    xo_state_mem_area_t *area = MEM.gc_last_free_area;
    if (!XO_GC_COLLECT_EVERY_ALLOC && n_blocks < 16 && area != nullptr) {
        size_t end = quick_fit(area, n_blocks);
        if (end != SIZE_MAX) {
            return take_blocks(area, end, n_blocks, flags);
        }
    }
    return alloc_searching(n_blocks, flags);
}

// Sets the [n] entries from [first] on to FREE: those of one table word with one write.
static inline void atb_free_run(xo_state_mem_area_t *area, size_t first, size_t n) {
    size_t at = first % 4;
    uint8_t *atb = area->gc_alloc_table_start + first / 4;
    if (at + n > 16 || first / 4 + 4 > area->gc_alloc_table_byte_len) {
        atb_set_run(area, first, n, BLOCK_FREE);
        return;
    }
    uint32_t low = at + n == 16 ? ~0u : (1u << (2 * (at + n))) - 1;
    uint32_t w;
    std::memcpy(&w, atb, sizeof w);
    w &= ~(low & (~0u << (2 * at)));
    std::memcpy(atb, &w, sizeof w);
}

// Frees [n] blocks from [first] on and keeps the free-search start valid.
static void free_blocks(xo_state_mem_area_t *area, size_t first, size_t n) {
    // Area order says nothing about where the earliest free block is, so a free outside
    // the area where searches start sends them back to the first area.
    if (area != MEM.gc_last_free_area) {
        MEM.gc_last_free_area = &MEM.area;
    }
    if (first / 4 < area->gc_last_free_atb_index) {
        area->gc_last_free_atb_index = first / 4;
    }
    size_t back = free_before_freed(area, first);
    lower_hints(area, first, back);
    atb_free_run(area, first, n);
    groups_free(area, first, first + n - 1, back);
}

void gc_free(void *ptr) {
    if (STATE.gc_lock_depth >= GC_LOCK_STEP || ptr == nullptr) {
        return;
    }
    xo_state_mem_area_t *area;
    size_t block;
    // A finaliser may free an object the running collection has already marked.
    unsigned kinds = 1u << BLOCK_HEAD;
    if (STATE.gc_lock_depth & GC_COLLECTING) {
        kinds |= 1u << BLOCK_MARK;
    }
    if (!find_head(ptr, kinds, &area, &block)) {
        return;
    }
    bit_set(area->gc_finaliser_table_start, block, false);
    free_blocks(area, block, extent(area, block));
}

size_t gc_nbytes(const void *ptr) {
    xo_state_mem_area_t *area;
    size_t block;
    if (!find_head(ptr, (1u << BLOCK_HEAD) | (1u << BLOCK_MARK), &area, &block)) {
        return 0;
    }
    return extent(area, block) * XO_GC_BYTES_PER_BLOCK;
}

// Moves the allocation at [ptr] ([n_old] blocks) to a new one of [n_bytes] with the same
// finaliser and scan properties; null (the old one intact) when there is no room.
static void *realloc_move(xo_state_mem_area_t *area, size_t block, size_t n_old, size_t n_bytes) {
    unsigned flags = 0;
    if (bit_get(area->gc_finaliser_table_start, block)) {
        flags |= GC_ALLOC_FLAG_HAS_FINALISER;
    }
    if (!bit_get(area->gc_collect_table_start, block)) {
        flags |= GC_ALLOC_FLAG_DO_NOT_COLLECT;
    }
    void *old = block_ptr(area, block);
    void *moved = gc_alloc(n_bytes, flags);
    if (moved == nullptr) {
        return nullptr;
    }
    std::memcpy(moved, old, n_old * XO_GC_BYTES_PER_BLOCK);
    gc_free(old);
    return moved;
}

void *gc_realloc(void *ptr, size_t n_bytes, bool allow_move) {
    if (ptr == nullptr) {
        return gc_alloc(n_bytes, 0);
    }
    if (n_bytes == 0) {
        gc_free(ptr);
        return nullptr;
    }
    xo_state_mem_area_t *area;
    size_t block;
    if (STATE.gc_lock_depth != 0 || !find_head(ptr, 1u << BLOCK_HEAD, &area, &block)) {
        return nullptr;
    }
    size_t n_new = blocks_for(n_bytes);
    size_t n_old = extent(area, block);
    if (n_new == n_old) {
        return ptr;
    }
    if (n_new < n_old) {
        free_blocks(area, block + n_new, n_old - n_new);
        return ptr;
    }
    if (XO_GC_COLLECT_EVERY_ALLOC && MEM.gc_auto_collect_enabled) {
        gc_collect();
    }
    if (free_after(area, block + n_old, n_new - n_old) < n_new - n_old) {
        return allow_move ? realloc_move(area, block, n_old, n_bytes) : nullptr;
    }
    atb_set_run(area, block + n_old, n_new - n_old, BLOCK_TAIL);
    groups_take(area, block + n_old, block + n_new - 1);
    if (block + n_new - 1 > area->gc_last_used_block) {
        area->gc_last_used_block = block + n_new - 1;
    }
    std::memset((uint8_t *)ptr + n_old * XO_GC_BYTES_PER_BLOCK, 0,
                (n_new - n_old) * XO_GC_BYTES_PER_BLOCK);
    return ptr;
}

// ---- Marking ---------------------------------------------------------------------------

// If [word] is the address of an unmarked head, marks it and returns its area and block.
static inline bool mark_if_head(uintptr_t word, xo_state_mem_area_t **area_out, size_t *block_out) {
    if (!find_head((const void *)word, 1u << BLOCK_HEAD, area_out, block_out)) {
        return false;
    }
    atb_set(*area_out, *block_out, BLOCK_MARK);
    return true;
}

// Traces the marked block [block] and, depth first, everything newly marked from it.
// Children that do not fit on the mark stack stay marked but untraced; the overflow flag
// makes gc_collect_end look for them again. Blocks without the scan bit hold no pointers,
// so they are marked and never pushed.
static void trace(xo_state_mem_area_t *area, size_t block) {
    size_t sp = 0;
    for (;;) {
        if (bit_get(area->gc_collect_table_start, block)) {
            uintptr_t *word = (uintptr_t *)block_ptr(area, block);
            uintptr_t *end = word + extent(area, block) * WORDS_PER_BLOCK;
            for (; word < end; word++) {
                xo_state_mem_area_t *child_area;
                size_t child;
                if (!mark_if_head(*word, &child_area, &child) ||
                    !bit_get(child_area->gc_collect_table_start, child)) {
                    continue;
                }
                if (sp < XO_GC_MARK_STACK_SIZE) {
                    MEM.gc_area_stack[sp] = child_area;
                    MEM.gc_block_stack[sp] = child;
                    sp++;
                } else {
                    MEM.gc_stack_overflow = 1;
                }
            }
        }
        if (sp == 0) {
            return;
        }
        sp--;
        area = MEM.gc_area_stack[sp];
        block = MEM.gc_block_stack[sp];
    }
}

static inline void mark_word(uintptr_t word) {
    xo_state_mem_area_t *area;
    size_t block;
    if (mark_if_head(word, &area, &block)) {
        trace(area, block);
    }
}

void gc_collect_root(void **ptrs, size_t count) {
    for (size_t i = 0; i < count; i++) {
        mark_word((uintptr_t)ptrs[i]);
    }
}

void gc_collect_ptr(void *ptr) {
    mark_word((uintptr_t)ptr);
}

// Words of the state's root section: from dict_locals through vfs_mount_table.
static void collect_state_roots(void) {
    uintptr_t first = (uintptr_t)&xo_state_ctx.thread.dict_locals;
    uintptr_t last = (uintptr_t)(&xo_state_ctx.vm.vfs_mount_table + 1);
    gc_collect_root((void **)first, (last - first) / sizeof(void *));
}

void gc_collect_start(void) {
    if (STATE.gc_lock_depth & GC_COLLECTING) {
        std::abort();  // a collection inside a collection would corrupt the marks
    }
    STATE.gc_lock_depth = (uint16_t)(STATE.gc_lock_depth | GC_COLLECTING);
    MEM.gc_stack_overflow = 0;
    collect_state_roots();
    if (STATE.pystack_start != nullptr && STATE.pystack_cur > STATE.pystack_start) {
        gc_collect_root((void **)STATE.pystack_start,
                        (size_t)(STATE.pystack_cur - STATE.pystack_start) / sizeof(void *));
    }
}

// Reads the machine stack, redzones and all, so it must not be instrumented; and it must
// have its own frame so that the registers saved by its prologue lie above its locals.
__attribute__((noinline, no_sanitize_address)) void gc_collect_regs_and_stack(void) {
    // Makes the prologue save every callee-saved register into this frame, where the
    // scan below finds whatever heap pointers they held.
    __builtin_unwind_init();
    volatile uintptr_t here = 0;
    uintptr_t *word = (uintptr_t *)((uintptr_t)&here & ~(uintptr_t)(sizeof(uintptr_t) - 1));
    uintptr_t *top = (uintptr_t *)STATE.stack_top;
    for (; word < top; word++) {
        mark_word(*word);
    }
}

void gc_collect(void) {
    if (!gc_alloc_possible() || (STATE.gc_lock_depth & GC_COLLECTING)) {
        return;
    }
    gc_collect_start();
    gc_collect_regs_and_stack();
    // The mount list and the current interned-string chunk, which lie just past the root
    // section's end.
    gc_collect_root((void **)&xo_state_ctx.vm.vfs_mount_table, 4);
    if (port_gc_collect != nullptr) {
        port_gc_collect();
    }
    if (background_callback_gc_collect != nullptr) {
        background_callback_gc_collect();
    }
    gc_collect_end();
}

// ---- Finishing a collection -------------------------------------------------------------

// Traces every marked block of [area], in block order; a block the tracing marks later in
// the same pass is traced in its turn, so the table word is read again after each trace.
static void trace_marked(xo_state_mem_area_t *area) {
    size_t n_total = area_blocks(area);
    if (n_total == 0) {
        return;
    }
    size_t last = std::min(area->gc_last_used_block, n_total - 1);
    for (size_t k = 0; 16 * k <= last; k++) {
        size_t at = 0;  // entries of the word before this one are done
        for (;;) {
            uint32_t w = atb_word(area, k);
            uint32_t marks = w & (w >> 1) & EVEN_BITS & (~0u << (2 * at));
            if (marks == 0) {
                break;
            }
            size_t i = (size_t)std::countr_zero(marks) / 2;
            if (16 * k + i > last) {
                return;
            }
            trace(area, 16 * k + i);
            if (i == 15) {
                break;
            }
            at = i + 1;
        }
    }
}

// Re-traces every marked block until no child was left behind by a full mark stack.
static void trace_overflow(void) {
    while (MEM.gc_stack_overflow) {
        MEM.gc_stack_overflow = 0;
        for (xo_state_mem_area_t *area = &MEM.area; area != nullptr; area = area->next) {
            trace_marked(area);
        }
    }
}

// Runs the finaliser of every allocated but unreached block, once: its FTB bit is cleared.
static void run_finalisers(void) {
    for (xo_state_mem_area_t *area = &MEM.area; area != nullptr; area = area->next) {
        if (area_blocks(area) == 0) {
            continue;
        }
        size_t last_byte = area->gc_last_used_block / 8;
        for (size_t i = 0; i <= last_byte; i++) {
            // Four bytes without a finaliser at a time.
            if (i + 4 <= last_byte + 1) {
                uint32_t word;
                std::memcpy(&word, area->gc_finaliser_table_start + i, sizeof word);
                if (word == 0) {
                    i += 3;
                    continue;
                }
            }
            if (area->gc_finaliser_table_start[i] == 0) {
                continue;
            }
            for (size_t b = 8 * i; b < 8 * i + 8; b++) {
                if (!bit_get(area->gc_finaliser_table_start, b) || atb_get(area, b) != BLOCK_HEAD) {
                    continue;
                }
                void *obj = block_ptr(area, b);
                if (*(void **)obj != nullptr) {
                    gc_run_finaliser(obj);
                }
                bit_set(area->gc_finaliser_table_start, b, false);
            }
        }
    }
}

// The sweep rewrites the allocation table a byte (four entries) at a time: a head becomes
// free and starts freeing its tails, a mark becomes a head and keeps its tails. The step of
// a byte depends on the byte and on whether the entry before it was being freed.
struct sweep_step {
    uint8_t byte;       // the byte after the sweep
    uint8_t freeing;    // whether its last entry leaves an allocation being freed
    uint8_t last_kept;  // one more than its last kept entry, 0 when it keeps none
};

struct sweep_table_t {
    sweep_step step[2][256];
};

static constexpr sweep_step sweep_byte(unsigned byte, bool freeing) {
    sweep_step out = {0, 0, 0};
    for (unsigned j = 0; j < 4; j++) {
        unsigned kind = (byte >> (2 * j)) & 3u;
        unsigned now = BLOCK_FREE;
        if (kind == BLOCK_HEAD) {
            freeing = true;
        } else if (kind == BLOCK_TAIL && !freeing) {
            now = BLOCK_TAIL;
            out.last_kept = (uint8_t)(j + 1);
        } else if (kind == BLOCK_MARK) {
            now = BLOCK_HEAD;
            freeing = false;
            out.last_kept = (uint8_t)(j + 1);
        } else if (kind == BLOCK_FREE) {
            freeing = false;
        }
        out.byte = (uint8_t)(out.byte | (now << (2 * j)));
    }
    out.freeing = freeing;
    return out;
}

static constexpr sweep_table_t make_sweep_table() {
    sweep_table_t t = {};
    for (unsigned f = 0; f < 2; f++) {
        for (unsigned b = 0; b < 256; b++) {
            t.step[f][b] = sweep_byte(b, f != 0);
        }
    }
    return t;
}

static constexpr sweep_table_t sweep_table = make_sweep_table();

// Frees unmarked allocations and unmarks the rest; returns whether any block was kept.
static bool sweep_area(xo_state_mem_area_t *area) {
    uint8_t *atb = area->gc_alloc_table_start;
    size_t n_bytes = area->gc_last_used_block / 4 + 1;
    if (n_bytes > area->gc_alloc_table_byte_len) {
        n_bytes = area->gc_alloc_table_byte_len;
    }
    bool kept = false;
    bool freeing = false;
    size_t last_kept = 0;
    for (size_t i = 0; i < n_bytes; i++) {
        // Four bytes at a time through free blocks and through the tails of a long
        // allocation, which go with their head.
        while (i % 4 == 0 && i + 4 <= n_bytes) {
            uint32_t w;
            std::memcpy(&w, atb + i, sizeof w);
            if (w == 0) {
                freeing = false;
            } else if (w != 0xAAAAAAAAu) {
                break;
            } else if (freeing) {
                std::memset(atb + i, 0, 4);
            } else {
                kept = true;
                last_kept = 4 * i + 15;
            }
            i += 4;
        }
        if (i == n_bytes) {
            break;
        }
        uint8_t byte = atb[i];
        if (byte == 0) {
            freeing = false;
            continue;
        }
        const sweep_step &step = sweep_table.step[freeing][byte];
        atb[i] = step.byte;
        freeing = step.freeing != 0;
        if (step.last_kept != 0) {
            kept = true;
            last_kept = 4 * i + step.last_kept - 1;
        }
    }
    area->gc_last_used_block = last_kept;
    return kept;
}

// Sweeps every area and gives back added areas left empty.
static void sweep(void) {
    xo_state_mem_area_t *prev = &MEM.area;
    groups_touch(prev, 0, prev->gc_last_used_block);
    sweep_area(prev);
    for (xo_state_mem_area_t *area = prev->next; area != nullptr; area = prev->next) {
        if (sweep_area(area)) {
            prev = area;
        } else {
            prev->next = area->next;
            port_free(area);
        }
    }
}

static void finish(void) {
    run_finalisers();
    sweep();
    MEM.gc_last_free_area = &MEM.area;
    for (xo_state_mem_area_t *area = &MEM.area; area != nullptr; area = area->next) {
        area->gc_last_free_atb_index = 0;
    }
    std::memset(MEM.gc_run_hint, 0, sizeof MEM.gc_run_hint);
    STATE.gc_lock_depth = (uint16_t)(STATE.gc_lock_depth & ~GC_COLLECTING);
}

void gc_collect_end(void) {
    trace_overflow();
    finish();
}

void gc_sweep_all(void) {
    if (!gc_alloc_possible() || (STATE.gc_lock_depth & GC_COLLECTING)) {
        return;
    }
    STATE.gc_lock_depth = (uint16_t)(STATE.gc_lock_depth | GC_COLLECTING);
    finish();
}

// ---- Statistics ------------------------------------------------------------------------

static void info_area(const xo_state_mem_area_t *area, gc_info_t *info) {
    size_t n_total = area_blocks(area);
    size_t run_free = 0;
    size_t run_alloc = 0;
    info->total += n_total * XO_GC_BYTES_PER_BLOCK;
    for (size_t b = 0; b <= n_total; b++) {
        unsigned kind = b < n_total ? atb_get(area, b) : (unsigned)BLOCK_FREE;
        if (kind != BLOCK_TAIL && run_alloc != 0) {
            info->num_1block += run_alloc == 1;
            info->num_2block += run_alloc == 2;
            if (run_alloc > info->max_block) {
                info->max_block = run_alloc;
            }
            run_alloc = 0;
        }
        if (b == n_total) {
            break;
        }
        if (kind == BLOCK_FREE) {
            info->free += XO_GC_BYTES_PER_BLOCK;
            if (++run_free > info->max_free) {
                info->max_free = run_free;
            }
            continue;
        }
        run_free = 0;
        info->used += XO_GC_BYTES_PER_BLOCK;
        run_alloc++;
    }
}

void gc_info(gc_info_t *info) {
    std::memset(info, 0, sizeof(*info));
    for (const xo_state_mem_area_t *area = &MEM.area; area != nullptr; area = area->next) {
        info_area(area, info);
    }
    info->max_new_split = gc_get_max_new_split();
}
