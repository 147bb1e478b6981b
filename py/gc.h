// The garbage-collected heap: block tables, allocation, collection, finalisers and areas.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/xoconfig.h"

// The heap is a list of areas. Each area is a pool of 16-byte blocks plus three tables
// indexed by block number:
//
//   allocation table (ATB), 2 bits a block: block n is in byte n / 4 at bit 2 * (n % 4);
//     BLOCK_FREE, BLOCK_HEAD (first block of an allocation), BLOCK_TAIL (a later block of
//     the same allocation) or BLOCK_MARK (a head found reachable during a collection).
//   finaliser table (FTB), 1 bit a block (bit n % 8 of byte n / 8): the allocation that
//     starts here has a finaliser.
//   scan table (CTB), same layout: the words of the allocation that starts here may hold
//     heap pointers and are traced.
//
// Invariants between operations: every TAIL follows a HEAD or another TAIL; MARK exists
// only while a collection runs; FTB and CTB bits mean something only on a head block, and
// an FTB bit is never left set on a free block. No free block lies before an area's
// gc_last_free_atb_index (in ATB bytes) and no used block after its gc_last_used_block.
//
// Area layout over T bytes (end rounded down to 16): A = ((T - 1) * 8) / 528 bytes of ATB,
// one gap byte, ceil(4A / 8) bytes of FTB, as many of CTB, and the pool of 4A blocks in
// the last 64A bytes before end, so that the pool is 16-byte aligned. The tables and the
// gap are zeroed when the area is set up.

#define XO_GC_BYTES_PER_BLOCK (16)
#define XO_GC_MARK_STACK_SIZE (64)
// Classes of free runs for the search hints of multi-block requests (see xo_state_mem_t).
#define XO_GC_RUN_CLASSES (4)
// The inner run of a group whose summary is out of date (see xo_gc_group_t).
#define XO_GC_GROUP_STALE (0xFFFFu)
// Groups summarised together again in a span (see xo_gc_span_t).
#define XO_GC_GROUPS_PER_SPAN (64)
#define XO_GC_SPANS ((XO_GC_GROUPS + XO_GC_GROUPS_PER_SPAN - 1) / XO_GC_GROUPS_PER_SPAN)
#define XO_GC_SPAN_STALE (0xFFFFFFFFu)

enum {
    BLOCK_FREE = 0,
    BLOCK_HEAD = 1,
    BLOCK_TAIL = 2,
    BLOCK_MARK = 3,
};

// Flags of gc_alloc.
enum {
    GC_ALLOC_FLAG_HAS_FINALISER = 1,  // run the object's __del__ when it is found unreachable
    GC_ALLOC_FLAG_DO_NOT_COLLECT = 2, // the block holds no heap pointers (text, pixels)
};

// One heap area. The first is embedded in the heap state; later ones start with this
// record, followed by their tables and pool.
typedef struct _xo_state_mem_area_t {
    struct _xo_state_mem_area_t *next;
    uint8_t *gc_alloc_table_start;
    size_t gc_alloc_table_byte_len;
    uint8_t *gc_finaliser_table_start;
    uint8_t *gc_collect_table_start;
    uint8_t *gc_pool_start;
    uint8_t *gc_pool_end;
    size_t gc_last_free_atb_index;
    size_t gc_last_used_block;
} xo_state_mem_area_t;

// What a search needs to know of a group of consecutive blocks of the first area to pass it
// without reading its table entries: the free runs at its two ends, and a bound on the
// runs between them. Unless inner is XO_GC_GROUP_STALE, head_free and tail_free are exact
// and no free run that touches neither end of the group is longer than inner. Allocating
// shortens the run it takes from, exactly when that is an end run (what is left of it
// becomes an inner run), else inner stays as it was; freeing lengthens the end run the
// freed blocks join, or raises inner to the run they join; a sweep makes every summary
// stale, and a search that reads a whole group writes its summary afresh.
typedef struct _xo_gc_group_t {
    uint16_t head_free;  // free blocks at the group's start (all of them when it is all free)
    uint16_t tail_free;  // free blocks at its end
    uint16_t inner;      // bound on the free runs in between; 0 when the group is all free
} xo_gc_group_t;

// The same summary over a span of XO_GC_GROUPS_PER_SPAN groups, so that a long search passes
// spans of groups at a time. Allocation keeps it as it keeps a group's; a free or a sweep
// in the span makes it stale (inner XO_GC_SPAN_STALE) until a search reads all its groups.
typedef struct _xo_gc_span_t {
    uint32_t head_free;
    uint32_t tail_free;
    uint32_t inner;
} xo_gc_span_t;

// The heap part of the interpreter state. It lies outside the state's root section: the
// mark stack and the area list are not themselves roots.
//
// gc_run_hint speeds up multi-block requests in the first area. Run class c holds the free
// runs of at least 2 << 2c blocks (2, 8, 32, 128); its hint is a block before which no
// maximal run of free blocks of that class starts. A request for n blocks starts its
// first-fit search at the hint of the largest class not above n: whatever free blocks lie
// before it belong to runs too short for the request, so the search finds the run a search
// from the area's start would find.
//
// gc_group summarises the first area in groups of 1 << gc_group_shift blocks (at least 64,
// a multiple of 16, so that a group is whole table words), gc_group_count of them; a shift
// of 0 means the area is too large to summarise and is searched word by word. gc_span
// summarises the groups again in spans.
typedef struct _xo_state_mem_t {
    xo_state_mem_area_t area;
    int gc_stack_overflow;
    size_t gc_block_stack[XO_GC_MARK_STACK_SIZE];
    xo_state_mem_area_t *gc_area_stack[XO_GC_MARK_STACK_SIZE];
    uint16_t gc_auto_collect_enabled;
    xo_state_mem_area_t *gc_last_free_area;
    size_t gc_run_hint[XO_GC_RUN_CLASSES];
    unsigned gc_group_shift;
    size_t gc_group_count;
    xo_gc_group_t gc_group[XO_GC_GROUPS];
    xo_gc_span_t gc_span[XO_GC_SPANS];
} xo_state_mem_t;

// Statistics filled by gc_info. Byte counts except where "blocks" is said.
typedef struct _gc_info_t {
    size_t total;         // pool bytes of all areas
    size_t used;          // bytes in head and tail blocks
    size_t free;          // bytes in free blocks
    size_t max_free;      // longest run of free blocks, in blocks
    size_t num_1block;    // allocations of exactly one block
    size_t num_2block;    // allocations of exactly two blocks
    size_t max_block;     // longest allocation, in blocks
    size_t max_new_split; // largest further area the supervisor heap could give, in bytes
} gc_info_t;

// Sets up the first area over [start, end rounded down to 16); lock depth 0, automatic
// collection on. Any earlier heap is forgotten (call gc_deinit first).
void gc_init(void *start, void *end);

// Appends an area to the heap: [start] begins with the area's record, the area proper
// follows it and ends at [end] rounded down to 16.
void gc_add(void *start, void *end);

// Runs every finaliser, frees everything, returns the added areas to the supervisor heap
// and forgets the heap: no allocation is possible until the next gc_init.
void gc_deinit(void);

// Whether a heap exists.
bool gc_alloc_possible(void);

// Whether allocation is refused now: the heap is locked or a collection is running.
bool gc_is_locked(void);

// Locks the heap (nests): while locked, allocation returns null and explicit frees are
// ignored. Every gc_lock is undone by one gc_unlock.
void gc_lock(void);
void gc_unlock(void);

// Whether [ptr] lies inside the pool of some area.
bool gc_ptr_on_heap(const void *ptr);

// Allocates [n_bytes] rounded up to whole blocks, zeroed. [flags] are GC_ALLOC_FLAG_...
// Returns null for 0 bytes, while the heap is locked, or when no room can be found after
// at most one collection and one growth of the heap.
void *gc_alloc(size_t n_bytes, unsigned int flags);

// Frees the allocation that starts at [ptr]; it is not finalised. Ignored for null, while
// the heap is locked, and for a pointer that does not start a live allocation.
void gc_free(void *ptr);

// Resizes the allocation at [ptr] to [n_bytes] (null [ptr]: allocate; 0 bytes: free and
// return null). Grows in place when enough free blocks follow; otherwise moves it when
// [allow_move], keeping its finaliser and scan properties. Returns the allocation, or null
// when it cannot be resized (the old one then stays valid).
void *gc_realloc(void *ptr, size_t n_bytes, bool allow_move);

// Size in bytes of the allocation that starts at [ptr] (whole blocks), 0 if none does.
size_t gc_nbytes(const void *ptr);

// A full collection: the state's root section, the pystack, the callee-saved registers
// and the machine stack, the mount list, the collect hooks of the supervisor; then
// finalisers of unreachable objects and the sweep. Does nothing when called while a
// collection is already running (for example from a finaliser).
void gc_collect(void);

// The pieces of a collection, for code that adds roots of its own from a collect hook.
// gc_collect_start sets the collection bit and marks from the state's root section and
// the pystack; gc_collect_root marks from [count] words at [ptrs]; gc_collect_ptr marks
// from one word [ptr]; gc_collect_end finishes marking, runs finalisers and sweeps.
void gc_collect_start(void);
void gc_collect_root(void **ptrs, size_t count);
void gc_collect_ptr(void *ptr);
void gc_collect_end(void);

// Marks from the callee-saved registers and every word of the machine stack between the
// caller and the state's stack_top.
void gc_collect_regs_and_stack(void);

// Runs every finaliser and frees every block, as at the end of a run.
void gc_sweep_all(void);

// Fills [info] with the heap's statistics.
void gc_info(gc_info_t *info);

// Size in bytes of the largest block the supervisor heap can hand out now; bounds how far
// the heap can grow.
size_t gc_get_max_new_split(void);

// Runs the finaliser of [obj], an unreachable object whose type pointer is set: calls its
// __del__ method, printing rather than propagating an exception. Called during a
// collection, so the heap is locked while it runs.
void gc_run_finaliser(void *obj);

// Called when something allocates while no heap exists (after the interpreter has been
// torn down). The supervisor resets into safe mode; it never returns.
[[noreturn]] void gc_alloc_outside_vm(void);
