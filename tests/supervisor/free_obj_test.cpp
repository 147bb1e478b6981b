// Freeing a record that lives in either heap: it goes back to the heap it came from.
#include <gtest/gtest.h>

#include "py/gc.h"
#include "supervisor/free_obj.h"
#include "supervisor/port_heap.h"

namespace {

alignas(16) uint8_t heap_area[16 * 1024];

TEST(FreeObj, EachRecordGoesBackToItsOwnHeap) {
    port_heap_init();
    gc_init(heap_area, heap_area + sizeof heap_area);
    void *in_gc = gc_alloc(64, 0);
    ASSERT_NE(in_gc, nullptr);
    ASSERT_GT(gc_nbytes(in_gc), 0u);
    size_t largest = port_heap_get_largest_free_size();
    void *in_port = port_malloc(largest, false);
    ASSERT_NE(in_port, nullptr);
    EXPECT_LT(port_heap_get_largest_free_size(), largest);

    tarnlight_free_obj(in_gc);
    EXPECT_EQ(gc_nbytes(in_gc), 0u);
    tarnlight_free_obj(in_port);
    EXPECT_EQ(port_heap_get_largest_free_size(), largest);
    tarnlight_free_obj(xo_const_none);
    gc_deinit();

    // Without an interpreter heap everything goes to the supervisor heap.
    void *again = port_malloc(largest, false);
    ASSERT_NE(again, nullptr);
    tarnlight_free_obj(again);
    EXPECT_EQ(port_heap_get_largest_free_size(), largest);
}

}  // namespace
