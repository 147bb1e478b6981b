// Shared pieces of the heap tests: the program entry, a supervisor-heap double with a
// budget, a recording finaliser, a stack scrubber and the block-table invariant check.
// Include it from exactly one file of a test program.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "py/gc.h"
#include "py/stackctrl.h"
#include "py/state.h"

// ---- The supervisor heap, with a budget the test sets ------------------------------------
// A program that defines GC_TEST_REAL_PORT_HEAP uses the real supervisor heap instead.

#ifndef GC_TEST_REAL_PORT_HEAP

namespace gctest {
size_t pool_budget;       // bytes the double may still hand out
size_t pool_outstanding;  // blocks handed out and not yet given back
size_t pool_given;        // blocks handed out in total
}  // namespace gctest

struct PoolHeader {
    size_t size;
    size_t pad[3];  // keeps the returned block 16-byte aligned, as the real pool's often is not
};

void *port_malloc(size_t size, bool dma_capable) {
    (void)dma_capable;
    if (size > gctest::pool_budget) {
        return nullptr;
    }
    PoolHeader *h = (PoolHeader *)std::malloc(sizeof(PoolHeader) + size);
    if (h == nullptr) {
        return nullptr;
    }
    h->size = size;
    gctest::pool_budget -= size;
    gctest::pool_outstanding++;
    gctest::pool_given++;
    return h + 1;
}

void port_free(void *ptr) {
    if (ptr == nullptr) {
        return;
    }
    PoolHeader *h = (PoolHeader *)ptr - 1;
    gctest::pool_budget += h->size;
    gctest::pool_outstanding--;
    std::free(h);
}

size_t port_heap_get_largest_free_size(void) {
    return gctest::pool_budget;
}
#endif  // GC_TEST_REAL_PORT_HEAP

// ---- Finalisers -----------------------------------------------------------------------

namespace gctest {
// Called for each finalised object; the default only counts.
void (*on_finalise)(void *obj);
size_t finalised;
}  // namespace gctest

void gc_run_finaliser(void *obj) {
    gctest::finalised++;
    if (gctest::on_finalise != nullptr) {
        gctest::on_finalise(obj);
    }
}

// ---- Helpers ----------------------------------------------------------------------------

namespace gctest {

// Overwrites the stack below the caller, so that no stale copy of a pointer left there by
// earlier calls can keep an object alive in a test that expects it to die. Uninstrumented,
// so that sanitizer redzones leave no unwritten gaps in the scrubbed frame.
__attribute__((noinline, no_sanitize_address)) inline void scrub_stack(void) {
    volatile uint8_t junk[16384];
    for (size_t i = 0; i < sizeof(junk); i++) {
        junk[i] = 0;
    }
}

// A word of the interpreter state, whatever its declared pointer type, as a plain pointer.
#define STATE_WORD(field) (*(void **)&xo_state_ctx.field)

// Heap pointers a test wants to keep out of the collector's sight are stored scrambled.
constexpr uintptr_t HIDE = 0x5a5a5a5au;
inline uintptr_t hide(void *p) {
    return (uintptr_t)p ^ HIDE;
}
inline void *unhide(uintptr_t h) {
    return (void *)(h ^ HIDE);
}

// Whether the allocation once at the hidden address [h] is still allocated.
__attribute__((noinline)) inline bool alive(uintptr_t h) {
    return gc_nbytes(unhide(h)) != 0;
}

// Collects with a freshly scrubbed stack below the caller. Inlined, so that the scrub
// reaches the caller's frame's edge and the collector's own frames land on zeros (with
// sanitizer redzones, a frame keeps whatever an earlier call left in its unused parts).
__attribute__((always_inline)) inline void collect_clean(void) {
    scrub_stack();
    gc_collect();
}

inline size_t area_count(void) {
    size_t n = 0;
    for (xo_state_mem_area_t *a = &xo_state_ctx.mem.area; a != nullptr; a = a->next) {
        n++;
    }
    return n;
}

inline unsigned atb_kind(const xo_state_mem_area_t *a, size_t b) {
    return (a->gc_alloc_table_start[b / 4] >> (2 * (b % 4))) & 3u;
}

inline bool table_bit(const uint8_t *t, size_t b) {
    return (t[b / 8] >> (b % 8)) & 1u;
}

// The first block of the earliest run of [n] free blocks in the first area, found the
// plain way from block 0; SIZE_MAX when there is none.
inline size_t plain_first_fit(size_t n) {
    const xo_state_mem_area_t *a = &xo_state_ctx.mem.area;
    size_t run = 0;
    for (size_t b = 0; b < 4 * a->gc_alloc_table_byte_len; b++) {
        run = atb_kind(a, b) == BLOCK_FREE ? run + 1 : 0;
        if (run == n) {
            return b + 1 - n;
        }
    }
    return SIZE_MAX;
}

// The documented invariants of every area's tables, outside a collection.
inline ::testing::AssertionResult tables_ok(void) {
    size_t index = 0;
    for (xo_state_mem_area_t *a = &xo_state_ctx.mem.area; a != nullptr; a = a->next, index++) {
        size_t len = a->gc_alloc_table_byte_len;
        size_t n = len * 4;
        const uint8_t *tables_end = a->gc_collect_table_start + (len + 1) / 2;
        if (a->gc_finaliser_table_start != a->gc_alloc_table_start + len + 1 ||
            a->gc_collect_table_start != a->gc_finaliser_table_start + (len + 1) / 2) {
            return ::testing::AssertionFailure() << "area " << index << ": tables misplaced";
        }
        if (((uintptr_t)a->gc_pool_start & 15) != 0 || a->gc_pool_end != a->gc_pool_start + 16 * n ||
            tables_end > a->gc_pool_start) {
            return ::testing::AssertionFailure() << "area " << index << ": pool misplaced";
        }
        if (a->gc_alloc_table_start[len] != 0) {
            return ::testing::AssertionFailure() << "area " << index << ": gap byte written";
        }
        unsigned prev = BLOCK_FREE;
        for (size_t b = 0; b < n; b++) {
            unsigned k = atb_kind(a, b);
            if (k == BLOCK_MARK) {
                return ::testing::AssertionFailure() << "area " << index << " block " << b << ": MARK left";
            }
            if (k == BLOCK_TAIL && prev == BLOCK_FREE) {
                return ::testing::AssertionFailure() << "area " << index << " block " << b << ": orphan TAIL";
            }
            if (table_bit(a->gc_finaliser_table_start, b) && k != BLOCK_HEAD) {
                return ::testing::AssertionFailure() << "area " << index << " block " << b << ": FTB off a head";
            }
            if (k == BLOCK_FREE && b < 4 * a->gc_last_free_atb_index) {
                return ::testing::AssertionFailure() << "area " << index << " block " << b
                                                     << ": free before the search start";
            }
            if (k != BLOCK_FREE && b > a->gc_last_used_block) {
                return ::testing::AssertionFailure() << "area " << index << " block " << b
                                                     << ": used past gc_last_used_block";
            }
            prev = k;
        }
    }
    // Searches start at gc_last_free_area: no area before it has a free block.
    for (xo_state_mem_area_t *a = &xo_state_ctx.mem.area; a != xo_state_ctx.mem.gc_last_free_area; a = a->next) {
        if (a == nullptr) {
            return ::testing::AssertionFailure() << "gc_last_free_area is not in the list";
        }
        for (size_t b = 0; b < a->gc_alloc_table_byte_len * 4; b++) {
            if (atb_kind(a, b) == BLOCK_FREE) {
                return ::testing::AssertionFailure() << "free block in an area before gc_last_free_area";
            }
        }
    }
    if (xo_state_ctx.thread.gc_lock_depth & 1) {
        return ::testing::AssertionFailure() << "collection bit left set";
    }
    return ::testing::AssertionSuccess();
}

// A heap over a buffer of the C library's, with the supervisor heap double behind it.
class Heap : public ::testing::Test {
protected:
    // Bytes of the first area and of the supervisor heap's budget.
    virtual size_t first_area_size() const { return 16384; }
    virtual size_t pool_size() const { return 0; }

    void SetUp() override {
#ifndef GC_TEST_REAL_PORT_HEAP
        pool_budget = pool_size();
        pool_outstanding = 0;
        pool_given = 0;
#endif
        finalised = 0;
        on_finalise = nullptr;
        std::memset((void *)&xo_state_ctx, 0, sizeof(xo_state_ctx));
        xo_stack_set_top_from_main();
        xo_state_ctx.thread.stack_limit = 1u << 20;
        buffer_ = (uint8_t *)std::malloc(first_area_size());
        gc_init(buffer_, buffer_ + first_area_size());
        // The test body's frame will lie over what gc_init left, such as the pool's start.
        scrub_stack();
    }

    void TearDown() override {
        on_finalise = nullptr;
        gc_deinit();
        EXPECT_FALSE(gc_alloc_possible());
#ifndef GC_TEST_REAL_PORT_HEAP
        EXPECT_EQ(pool_outstanding, 0u) << "added areas not given back";
#endif
        std::free(buffer_);
    }

    static void xo_stack_set_top_from_main(void);

    uint8_t *buffer_ = nullptr;
};

// The stack top recorded by main, above every test's frames.
inline char *main_stack_top;
inline void Heap::xo_stack_set_top_from_main(void) {
    xo_state_ctx.thread.stack_top = main_stack_top;
}

}  // namespace gctest

int main(int argc, char **argv) {
    xo_stack_ctrl_init();
    gctest::main_stack_top = xo_state_ctx.thread.stack_top;
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
