// The heap over the real supervisor heap, set up per run as the supervisor does: the first
// area and the pystack come from it, further areas are taken from it and given back.
#include <unistd.h>

#define GC_TEST_REAL_PORT_HEAP
#include "gc_test_support.h"
#include "py/pystack.h"
#include "sim/sim_kernel.h"
#include "supervisor/port_heap.h"
#include "supervisor/shared/background_callback.h"

using namespace gctest;

namespace {

class PortHeapRun : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        char tmpl[] = "/tmp/tl-gc-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        ASSERT_EQ(sim_run_dir_set(tmpl), 0);
        port_heap_init();
    }

    // Starts a run: a 2048-byte pystack and an 8192-byte first area from the supervisor heap.
    void SetUp() override {
        std::memset((void *)&xo_state_ctx, 0, sizeof(xo_state_ctx));
        xo_stack_set_top(main_stack_top);
        xo_stack_set_limit(1u << 20);
        largest_before_ = port_heap_get_largest_free_size();
        pystack_ = (uint8_t *)port_malloc(2048, false);
        heap_ = (uint8_t *)port_malloc(8192, false);
        ASSERT_NE(pystack_, nullptr);
        ASSERT_NE(heap_, nullptr);
        xo_pystack_init(pystack_, pystack_ + 2048);
        gc_init(heap_, heap_ + 8192);
        scrub_stack();
    }

    // Ends the run as the supervisor does; the supervisor heap is whole again.
    void TearDown() override {
        gc_deinit();
        port_free(heap_);
        port_free(pystack_);
        EXPECT_EQ(port_heap_get_largest_free_size(), largest_before_);
    }

    size_t largest_before_ = 0;
    uint8_t *pystack_ = nullptr;
    uint8_t *heap_ = nullptr;
};

TEST_F(PortHeapRun, HeapGrowsIntoTheSupervisorHeapAndGivesAreasBack) {
    void **roots = (void **)gc_alloc(1024 * sizeof(void *), 0);
    STATE_WORD(thread.dict_locals) = roots;
    for (size_t i = 0; i < 1024; i++) {
        roots[i] = gc_alloc(48, 0);
        ASSERT_NE(roots[i], nullptr);
    }
    EXPECT_GE(area_count(), 3u) << "48 KiB of objects cannot fit an 8 KiB area";
    gc_info_t info;
    gc_info(&info);
    EXPECT_GE(info.total, 1024u * 48);
    EXPECT_EQ(info.max_new_split, port_heap_get_largest_free_size());
    STATE_WORD(thread.dict_locals) = nullptr;
    collect_clean();
    EXPECT_EQ(area_count(), 1u);
    EXPECT_TRUE(tables_ok());
}

TEST_F(PortHeapRun, FramesOnThePystackAreRoots) {
    void **frame = (void **)xo_pystack_alloc(4 * sizeof(void *));
    frame[2] = gc_alloc(32, 0);
    uintptr_t h = hide(frame[2]);
    collect_clean();
    EXPECT_TRUE(alive(h));
    xo_pystack_free(frame);
    collect_clean();
    EXPECT_FALSE(alive(h));
}

void ignore(void *data) {
    (void)data;
}

background_callback_t cb;

// Queues [cb] with a fresh heap block as its data; a helper's frame, so that the argument
// words the call leaves behind lie below the caller and are scrubbed.
__attribute__((noinline)) uintptr_t queue_with_heap_data(void) {
    void *data = gc_alloc(32, 0);
    background_callback_add(&cb, ignore, data);
    return hide(data);
}

// The queue holds its records' data outside the heap's sight; a collection asks it.
TEST_F(PortHeapRun, DataOfQueuedBackgroundCallbacksSurvivesCollection) {
    uintptr_t h = queue_with_heap_data();
    collect_clean();
    EXPECT_TRUE(alive(h));
    background_callback_run_all();  // unqueued now: nothing holds the data
    collect_clean();
    EXPECT_FALSE(alive(h));
}

}  // namespace
