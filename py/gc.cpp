// The garbage-collected heap: block tables, allocation, collection, finalisers and areas.
#include "py/gc.h"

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

// Number of blocks of the allocation whose head is [block]: the head and its tails.
static size_t extent(const xo_state_mem_area_t *area, size_t block) {
    size_t n_total = area_blocks(area);
    size_t end = block + 1;
    while (end < n_total && atb_get(area, end) == BLOCK_TAIL) {
        end++;
        // Whole table bytes of tails (0xAA) at a time.
        while (end % 4 == 0 && end + 4 <= n_total &&
               area->gc_alloc_table_start[end / 4] == 4 * 0x2Au + 2) {
            end += 4;
        }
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

void gc_init(void *start, void *end) {
    area_setup(&MEM.area, start, end);
    std::memset(MEM.gc_run_hint, 0, sizeof MEM.gc_run_hint);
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

// Blocks from [first] on are about to be freed: they may join the free blocks before them
// into a run that starts before a hint. A run of at least a class's length before them
// already started after that class's hint, so counting back that far is enough.
static void lower_hints(xo_state_mem_area_t *area, size_t first) {
    size_t *hints = run_hints(area);
    if (hints == nullptr) {
        return;
    }
    size_t limit = run_class_len(XO_GC_RUN_CLASSES - 1);
    size_t back = 0;
    while (back < limit && back < first && atb_get(area, first - 1 - back) == BLOCK_FREE) {
        back++;
    }
    for (unsigned c = 0; c < XO_GC_RUN_CLASSES; c++) {
        if (back < run_class_len(c) && first - back < hints[c]) {
            hints[c] = first - back;
        }
    }
}

// First fit of [n_blocks] free blocks, from gc_last_free_area on. A search for a single
// block that fails in an area proves the area full and moves its start index to the end;
// a longer one moves the run hints on.
static bool find_run(size_t n_blocks, xo_state_mem_area_t **area_out, size_t *end_out) {
    for (xo_state_mem_area_t *area = MEM.gc_last_free_area; area != nullptr; area = area->next) {
        const uint8_t *atb = area->gc_alloc_table_start;
        size_t len = area->gc_alloc_table_byte_len;
        size_t *hints = n_blocks > 1 ? run_hints(area) : nullptr;
        unsigned cls = hints != nullptr ? run_class(n_blocks) : 0;
        size_t min_short = run_class_len(cls);
        size_t start = area->gc_last_free_atb_index;
        if (hints != nullptr && hints[cls] / 4 > start) {
            start = hints[cls] / 4;
        }
        size_t n_free = 0;
        size_t short_run = SIZE_MAX;  // start of the first run of the class found too short
        // Ends the free run before block [b].
        auto end_run = [&](size_t b) {
            if (n_free >= min_short && short_run == SIZE_MAX) {
                short_run = b - n_free;
            }
            n_free = 0;
        };
        for (size_t i = start; i < len; i++) {
            // Pass sixteen blocks in use at a time: four table bytes without a free (00) entry.
            if (i + 4 <= len) {
                uint32_t word;
                std::memcpy(&word, atb + i, sizeof word);
                if (((word | (word >> 1)) & 0x55555555u) == 0x55555555u) {
                    end_run(4 * i);
                    i += 4;
                    while (i + 4 <= len) {
                        std::memcpy(&word, atb + i, sizeof word);
                        if (((word | (word >> 1)) & 0x55555555u) != 0x55555555u) {
                            break;
                        }
                        i += 4;
                    }
                }
            }
            if (i >= len) {
                break;
            }
            uint8_t byte = atb[i];
            if (byte == 0 && n_free + 4 < n_blocks) {
                n_free += 4;
                // Sixteen free blocks at a time while the run stays short of the request.
                while (i + 5 <= len && n_free + 16 < n_blocks) {
                    uint32_t word;
                    std::memcpy(&word, atb + i + 1, sizeof word);
                    if (word != 0) {
                        break;
                    }
                    n_free += 16;
                    i += 4;
                }
                continue;
            }
            for (unsigned j = 0; j < 4; j++) {
                if ((byte >> (2 * j)) & 3u) {
                    end_run(4 * i + j);
                } else if (++n_free == n_blocks) {
                    *area_out = area;
                    *end_out = 4 * i + j;
                    if (hints != nullptr) {
                        size_t next = 4 * i + j + 1;
                        raise_hints(hints, cls, short_run != SIZE_MAX ? short_run : next, next);
                    }
                    return true;
                }
            }
        }
        if (n_blocks == 1) {
            area->gc_last_free_atb_index = len;
        } else if (hints != nullptr) {
            end_run(4 * len);
            raise_hints(hints, cls, short_run != SIZE_MAX ? short_run : 4 * len, 4 * len);
        }
    }
    return false;
}

static void *take_run(xo_state_mem_area_t *area, size_t end, size_t n_blocks, unsigned flags) {
    size_t start = end + 1 - n_blocks;
    if (n_blocks == 1) {
        MEM.gc_last_free_area = area;
        area->gc_last_free_atb_index = (end + 1) / 4;
    }
    if (end > area->gc_last_used_block) {
        area->gc_last_used_block = end;
    }
    atb_set(area, start, BLOCK_HEAD);
    atb_set_run(area, start + 1, n_blocks - 1, BLOCK_TAIL);
    void *ptr = block_ptr(area, start);
    std::memset(ptr, 0, n_blocks * XO_GC_BYTES_PER_BLOCK);
    bit_set(area->gc_finaliser_table_start, start, (flags & GC_ALLOC_FLAG_HAS_FINALISER) != 0);
    bit_set(area->gc_collect_table_start, start, (flags & GC_ALLOC_FLAG_DO_NOT_COLLECT) == 0);
    return ptr;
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

void *gc_alloc(size_t n_bytes, unsigned int flags) {
    size_t n_blocks = blocks_for(n_bytes);
    if (n_blocks == 0 || STATE.gc_lock_depth != 0) {
        return nullptr;
    }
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
    lower_hints(area, first);
    atb_set_run(area, first, n, BLOCK_FREE);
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
    size_t n_total = area_blocks(area);
    size_t n_free = 0;
    for (size_t b = block + n_old; b < n_total && n_old + n_free < n_new; b++) {
        if (atb_get(area, b) != BLOCK_FREE) {
            break;
        }
        n_free++;
    }
    if (n_old + n_free < n_new) {
        return allow_move ? realloc_move(area, block, n_old, n_bytes) : nullptr;
    }
    atb_set_run(area, block + n_old, n_new - n_old, BLOCK_TAIL);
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

// Re-traces every marked block until no child was left behind by a full mark stack.
static void trace_overflow(void) {
    while (MEM.gc_stack_overflow) {
        MEM.gc_stack_overflow = 0;
        for (xo_state_mem_area_t *area = &MEM.area; area != nullptr; area = area->next) {
            size_t n_total = area_blocks(area);
            for (size_t b = 0; b < n_total && b <= area->gc_last_used_block; b++) {
                if (atb_get(area, b) == BLOCK_MARK) {
                    trace(area, b);
                }
            }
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
