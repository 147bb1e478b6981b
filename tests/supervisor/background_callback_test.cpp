// The background-callback queue: queueing, running, re-entry, reset and collector roots.
#include <gtest/gtest.h>

#include <csetjmp>
#include <string>
#include <thread>
#include <vector>

#include "py/gc.h"
#include "sim/sim_kernel.h"
#include "supervisor/shared/background_callback.h"

namespace {

// Each callback appends its name (the data) to this log.
std::string ran;

// The data pointer is read as a C string, so each record queued with this function must carry one.
void log_name(void *data) { ran += (const char *)data; }

// These records are shared by the tests and linked into the queue by address, so a test that
// leaves one queued would affect the next if SetUp did not empty the queue.
background_callback_t a, b, c, d;

class BackgroundCallback : public ::testing::Test {
  protected:
    // The run after the reset uses up what the reset keeps, such as static records. The log is
    // cleared last because those leftover callbacks may still append to it.
    void SetUp() override {
        background_callback_reset();
        background_callback_run_all();
        ran.clear();
    }
};

TEST_F(BackgroundCallback, RunsInQueueOrderAndTwiceQueuedRunsOnce) {
    background_callback_add(&a, log_name, (void *)"a");
    background_callback_add(&b, log_name, (void *)"b");
    // The record is already queued, so it keeps its first place: the log reads "abc", not "bca".
    background_callback_add(&a, log_name, (void *)"a");
    background_callback_add(&c, log_name, (void *)"c");
    background_callback_run_all();
    EXPECT_EQ(ran, "abc");
    background_callback_run_all();
    EXPECT_EQ(ran, "abc");
    // Null links show that the record has left the queue and no longer points at its old
    // neighbours.
    EXPECT_EQ(a.next, nullptr);
    EXPECT_EQ(a.prev, nullptr);
}

TEST_F(BackgroundCallback, QueueingWakesTheMainThread) {
    (void)sim_main_event_wait(SIM_NO_WAIT);
    // The wait before this used up any event still pending, so the one seen next can only come
    // from this add.
    background_callback_add(&a, log_name, (void *)"a");
    EXPECT_TRUE(sim_main_event_wait(SIM_NO_WAIT));
    background_callback_run_all();
}

int self_runs;

// The record is its own data, which lets the callback queue it again. This works only if the run
// has taken the record off the queue before calling it; otherwise the record would count as queued
// already.
void requeue_self(void *data) {
    self_runs++;
    background_callback_add_core((background_callback_t *)data);
}

TEST_F(BackgroundCallback, SelfRequeueRunsOnTheNextRunNotThisOne) {
    self_runs = 0;
    background_callback_add(&a, requeue_self, &a);
    background_callback_run_all();
    EXPECT_EQ(self_runs, 1);
    background_callback_run_all();
    EXPECT_EQ(self_runs, 2);
    // The record is still queued from its second run. The next run must drop it without calling
    // through the null pointer.
    a.fun = nullptr;  // a record without a function is unlinked and skipped
    background_callback_run_all();
    EXPECT_EQ(self_runs, 2);
    background_callback_run_all();
    EXPECT_EQ(self_runs, 2);
}

void queue_d(void *data) {
    log_name(data);
    // Queued while a run is under way, d lands behind b but beyond the end of that run. Without
    // such an end, a callback that queues itself would keep one run going forever.
    background_callback_add(&d, log_name, (void *)"d");
}

TEST_F(BackgroundCallback, RecordsQueuedDuringARunWaitForTheNext) {
    background_callback_add(&a, queue_d, (void *)"a");
    background_callback_add(&b, log_name, (void *)"b");
    background_callback_run_all();
    EXPECT_EQ(ran, "ab");
    background_callback_run_all();
    EXPECT_EQ(ran, "abd");
}

// The bar marks the point where the nested call returned. "a|b" means that b ran afterwards; a
// nested run that took b would log "ab|".
void reenter(void *data) {
    log_name(data);
    background_callback_run_all();  // must return at once: b stays for the outer run
    ran += "|";
}

TEST_F(BackgroundCallback, ReentryFromACallbackReturnsAtOnce) {
    background_callback_add(&a, reenter, (void *)"a");
    background_callback_add(&b, log_name, (void *)"b");
    background_callback_run_all();
    EXPECT_EQ(ran, "a|b");
}

// ---- With an interpreter heap ----

alignas(16) uint8_t heap_area[64 * 1024];

class BackgroundCallbackHeap : public BackgroundCallback {
  protected:
    void SetUp() override {
        // The heap comes first, so the reset in the base SetUp already sees this test's heap.
        gc_init(heap_area, heap_area + sizeof heap_area);
        BackgroundCallback::SetUp();
    }
    void TearDown() override {
        // The queue is emptied of heap records while the heap still exists; a record left linked
        // would point into memory that the next test lays out afresh.
        background_callback_reset();
        gc_deinit();
    }
};

TEST_F(BackgroundCallbackHeap, ResetDropsHeapRecordsAndRecordsWithHeapDataKeepingTheOrder) {
    background_callback_t *on_heap = (background_callback_t *)gc_alloc(sizeof(background_callback_t), 0);
    char *heap_name = (char *)gc_alloc(4, 0);
    ASSERT_TRUE(on_heap && heap_name);
    heap_name[0] = 'X';
    background_callback_add(&a, log_name, (void *)"a");
    background_callback_add(on_heap, log_name, (void *)"H");
    // This record is static, but its data is on the heap, which is reason enough to drop it: the
    // pointer would dangle once the heap is gone.
    background_callback_add(&b, log_name, heap_name);
    background_callback_add(&c, log_name, (void *)"c");
    background_callback_add(&d, log_name, (void *)"d");
    background_callback_reset();
    EXPECT_EQ(on_heap->prev, nullptr);
    EXPECT_EQ(b.prev, nullptr);
    background_callback_run_all();
    // Both dropped records stood between kept ones, so "acd" also shows that the links around them
    // were closed up in order.
    EXPECT_EQ(ran, "acd");
    background_callback_add(&b, log_name, (void *)"b");  // a dropped record can be queued again
    background_callback_run_all();
    EXPECT_EQ(ran, "acdb");
}

std::jmp_buf escape;

// The jump leaves background_callback_run_all without returning to it, so H, b and c are neither
// run nor still waiting in the ordinary way.
void jump_out(void *data) {
    log_name(data);
    std::longjmp(escape, 1);
}

TEST_F(BackgroundCallbackHeap, ResetRequeuesTheRecordsARunWasCutShortBefore) {
    background_callback_t *on_heap = (background_callback_t *)gc_alloc(sizeof(background_callback_t), 0);
    background_callback_add(&a, jump_out, (void *)"a");
    background_callback_add(on_heap, log_name, (void *)"H");
    background_callback_add(&b, log_name, (void *)"b");
    background_callback_add(&c, log_name, (void *)"c");
    // setjmp gives 0 at first and 1 after the jump, so the run is started only once.
    if (setjmp(escape) == 0) {
        background_callback_run_all();
    }
    EXPECT_EQ(ran, "a");
    background_callback_add(&d, log_name, (void *)"d");
    background_callback_reset();  // the end of the run
    background_callback_run_all();
    // The reset puts b and c back ahead of d, which was queued later, and drops H as a heap
    // record. The callback that jumped out is not run again.
    EXPECT_EQ(ran, "abcd");
}

TEST_F(BackgroundCallbackHeap, CollectorKeepsQueuedRecordsAndTheirData) {
    background_callback_t *queued = (background_callback_t *)gc_alloc(sizeof(background_callback_t), 0);
    void *data = gc_alloc(32, 0);
    void *unreferenced = gc_alloc(32, 0);
    ASSERT_TRUE(queued && data && unreferenced);
    background_callback_add(queued, log_name, (void *)"q");
    // The data is swapped for a heap block after queueing, so the block can be reached only
    // through the queued record. The queue is not run here, as log_name would read the block as a
    // string.
    queued->data = data;
    gc_collect_start();
    // This call marks from the queue, between start and end of the collection. The local pointers
    // of this test do not count as roots, which is why the third block can be freed.
    background_callback_gc_collect();
    gc_collect_end();
    EXPECT_GT(gc_nbytes(queued), 0u);
    EXPECT_GT(gc_nbytes(data), 0u);
    EXPECT_EQ(gc_nbytes(unreferenced), 0u) << "the collection itself must free what nothing holds";
}

// ---- Other contexts ----

int burst_runs[4];

void count_run(void *data) { (*(int *)data)++; }

TEST_F(BackgroundCallback, HandlersAndThreadsQueueWhileTheMainThreadRuns) {
    // add_core takes only the record, so function and data are filled in before a thread starts.
    static background_callback_t records[4];
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; i++) {
        burst_runs[i] = 0;
        records[i].fun = count_run;
        records[i].data = &burst_runs[i];
    }
    for (int i = 0; i < 4; i++) {
        threads.emplace_back([i] {
            for (int k = 0; k < 2000; k++) {
                if (i % 2 == 0) {
                    // Even threads queue from a simulated interrupt handler, odd ones through the
                    // ordinary call, so both ways in compete with each other and with the running
                    // main thread.
                    sim_isr_run([](void *r) { background_callback_add_core((background_callback_t *)r); }, &records[i]);
                } else {
                    background_callback_add(&records[i], count_run, &burst_runs[i]);
                }
            }
        });
    }
    // Callbacks run on this thread alone, so the counters can be plain integers.
    for (int k = 0; k < 2000; k++) {
        background_callback_run_all();
    }
    for (auto &t : threads) {
        t.join();
    }
    // With the threads joined, one more run picks up whatever was queued after the loop's last
    // one.
    background_callback_run_all();
    for (int i = 0; i < 4; i++) {
        // A record queued again before it has run is merged into one run, so 2000 adds give
        // between 1 and 2000 runs.
        EXPECT_GE(burst_runs[i], 1);
        EXPECT_LE(burst_runs[i], 2000);
        EXPECT_EQ(records[i].prev, nullptr);
    }
    background_callback_run_all();
    int total = burst_runs[0] + burst_runs[1] + burst_runs[2] + burst_runs[3];
    background_callback_run_all();
    EXPECT_EQ(burst_runs[0] + burst_runs[1] + burst_runs[2] + burst_runs[3], total) << "nothing left queued";
}

}  // namespace
