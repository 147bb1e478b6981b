// The supervisor's queue and tick under ThreadSanitizer: many contexts at once.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "py/gc.h"
#include "py/state.h"
#include "sim/sim_kernel.h"
#include "supervisor/port.h"
#include "supervisor/shared/background_callback.h"
#include "supervisor/shared/tick.h"

// Drives the supervisor's callback queue, tick and delay from several host threads at once, so
// that ThreadSanitizer can report unsynchronised access. The main thread drains the queue or
// sleeps while the others add callbacks, switch the tick on and off, or set the pending exception
// in this state word. The collector functions below do nothing, as there is no heap to trace.
xo_state_ctx_t xo_state_ctx;

// No interpreter heap in this build.
bool gc_ptr_on_heap(const void *) { return false; }
void gc_collect_ptr(void *) {}

namespace {

int runs[4];
background_callback_t records[4];

void count_run(void *data) { (*(int *)data)++; }

TEST(SupervisorThreads, HandlersAndThreadsQueueWhileTheMainThreadRuns) {
    // The records are filled before any thread starts, because the handler path passes only the
    // record and relies on its function and data being set already.
    for (int i = 0; i < 4; i++) {
        records[i].fun = count_run;
        records[i].data = &runs[i];
    }
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; i++) {
        threads.emplace_back([i] {
            for (int k = 0; k < 2000; k++) {
                if (i % 2 == 0) {
                    sim_isr_run([](void *r) { background_callback_add_core((background_callback_t *)r); }, &records[i]);
                } else {
                    background_callback_add(&records[i], count_run, &runs[i]);
                }
            }
        });
    }
    for (int k = 0; k < 2000; k++) {
        background_callback_run_all();
    }
    for (auto &t : threads) {
        t.join();
    }
    // Callbacks added after the loop's last pass are still queued; with the adders joined, this
    // pass picks them up.
    background_callback_run_all();
    for (int i = 0; i < 4; i++) {
        // 8000 adds need not give 8000 runs, since a record can be added again while it is still
        // waiting, so only one run per record is certain.
        EXPECT_GE(runs[i], 1);
    }
    background_callback_reset();
}

TEST(SupervisorThreads, TickUsersOnManyThreadsWhileTheTickRuns) {
    // This enable is held across the whole test, so the balanced pairs on the other threads cannot
    // switch the tick off. The wait at the end depends on it.
    supervisor_enable_tick();
    std::vector<std::thread> users;
    for (int t = 0; t < 6; t++) {
        users.emplace_back([] {
            for (int i = 0; i < 2000; i++) {
                supervisor_enable_tick();
                supervisor_disable_tick();
            }
        });
    }
    for (int i = 0; i < 200; i++) {
        background_callback_run_all();
    }
    for (auto &u : users) {
        u.join();
    }
    EXPECT_TRUE(sim_main_event_wait(sim_timeout_ms(5000)));
    supervisor_disable_tick();
    background_callback_run_all();
}

TEST(SupervisorThreads, DelayEndsOnAnExceptionSetByAnotherThread) {
    std::thread other([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        static int exception;
        // The exception is stored before the wake, so the main task finds it when it looks. Only
        // the address matters, as a value that is not null.
        XO_STATE_THREAD(xo_pending_exception).store(&exception, std::memory_order_relaxed);
        port_wake_main_task();
    });
    // Ten minutes stands for a delay that must be cut short.
    xo_hal_delay_ms(600000);
    other.join();
    XO_STATE_THREAD(xo_pending_exception).store(XO_OBJ_NULL, std::memory_order_relaxed);
}

}  // namespace
