// The interrupt lock, interrupt context, the scheduler lock and the timers under real threads.
#include <gtest/gtest.h>

#include "sim_test_support.h"

// Each unlock takes the key from its own lock, in reverse order. Releasing the inner one brings
// the depth from 2 to 1, and the handler's thread must go on waiting.
TEST(SimIrq, LockKeepsAHandlerOutUntilTheOutermostUnlock) {
    std::atomic<int> ran{0};
    unsigned outer = sim_irq_lock();
    std::thread handler([&] { sim_isr_run([](void *arg) { ((std::atomic<int> *)arg)->store(1); }, &ran); });
    unsigned inner = sim_irq_lock();
    EXPECT_EQ(sim_irq_depth(), 2u);
    sim_irq_unlock(inner);
    // Gives the other thread time to start and reach the lock; without the wait, a zero count
    // would show little.
    sleep_ms(30);
    EXPECT_EQ(ran.load(), 0) << "a handler ran while interrupts were masked";
    sim_irq_unlock(outer);
    handler.join();
    EXPECT_EQ(ran.load(), 1);
    EXPECT_EQ(sim_irq_depth(), 0u);
}

TEST(SimIrq, HandlersRunInInterruptContextUnderTheLock) {
    struct Seen {
        bool in_isr;
        unsigned depth;
    } seen = {false, 0};
    // Interrupt context belongs to the running handler: it is absent on this thread, present
    // inside the call, and gone again on the handler's thread once sim_isr_run returns.
    EXPECT_FALSE(sim_in_isr());
    std::thread handler([&] {
        sim_isr_run(
            [](void *arg) {
                Seen *s = (Seen *)arg;
                s->in_isr = sim_in_isr();
                s->depth = sim_irq_depth();
            },
            &seen);
        EXPECT_FALSE(sim_in_isr());
    });
    // The join orders the handler's writes before the reads below, so the plain struct needs no
    // atomics.
    handler.join();
    EXPECT_TRUE(seen.in_isr);
    EXPECT_GE(seen.depth, 1u);
}

TEST(SimIrq, SchedulerLockHoldsThreadsButNotHandlers) {
    std::atomic<int> slice{0}, isr{0};
    sim_sched_lock();
    std::thread worker([&] {
        sim_thread_enter();
        slice = 1;
        sim_thread_leave();
    });
    std::thread handler([&] { sim_isr_run([](void *arg) { ((std::atomic<int> *)arg)->store(1); }, &isr); });
    // Joining while the scheduler lock is still held is part of the check: a handler that waited
    // for that lock would hang the test here.
    handler.join();  // a handler is not held off by the scheduler lock
    EXPECT_EQ(isr.load(), 1);
    sleep_ms(30);
    EXPECT_EQ(slice.load(), 0) << "a thread's slice started under the scheduler lock";
    sim_sched_unlock();
    worker.join();
    EXPECT_EQ(slice.load(), 1);
}

// A timer whose handler counts its calls and notes whether each ran as an interrupt handler.
static std::atomic<int> timer_calls{0};
static std::atomic<int> timer_calls_outside_isr{0};
// The handler stops the timer when its call count equals this. Counts start at 1, so 0 lets the
// timer run on.
static std::atomic<int> timer_stop_after{0};
// Declared ahead because the handler names the timer and the timer's initialiser names the
// handler.
extern sim_timer_t counting_timer;

static void counting_handler(void) {
    int n = ++timer_calls;
    if (!sim_in_isr() || sim_irq_depth() == 0) {
        timer_calls_outside_isr++;
    }
    if (n == timer_stop_after.load()) {
        sim_timer_stop(&counting_timer);
    }
}

sim_timer_t counting_timer = SIM_TIMER_INITIALIZER(counting_handler);

TEST(SimTimer, FiresPeriodicallyInTimerContextAndStopsForGood) {
    // The counters are shared by the timer tests, so each test resets the count and the stop limit
    // before it starts the timer.
    timer_calls = 0;
    timer_stop_after = 0;
    EXPECT_FALSE(sim_timer_is_running(&counting_timer));
    sim_timer_start(&counting_timer, sim_timeout_ms(1));
    EXPECT_TRUE(sim_timer_is_running(&counting_timer));
    ASSERT_TRUE(eventually([] { return timer_calls.load() >= 5; }));
    sim_timer_stop(&counting_timer);
    EXPECT_FALSE(sim_timer_is_running(&counting_timer));
    // Read only after the stop has returned, so a single later call would change the number.
    int after_stop = timer_calls.load();
    sleep_ms(20);
    EXPECT_EQ(timer_calls.load(), after_stop) << "the handler ran after the stop returned";
    EXPECT_EQ(timer_calls_outside_isr.load(), 0);
}

TEST(SimTimer, MaskedInterruptsHoldTheHandlerOff) {
    timer_calls = 0;
    timer_stop_after = 0;
    sim_timer_start(&counting_timer, sim_timeout_ms(1));
    ASSERT_TRUE(eventually([] { return timer_calls.load() >= 1; }));
    unsigned key = sim_irq_lock();
    // Read with interrupts already masked, so no handler can raise the count between this line and
    // the comparison.
    int masked = timer_calls.load();
    sleep_ms(20);
    EXPECT_EQ(timer_calls.load(), masked);
    sim_irq_unlock(key);
    EXPECT_TRUE(eventually([&] { return timer_calls.load() > masked; }));
    sim_timer_stop(&counting_timer);
}

TEST(SimTimer, HandlerMayStopItsOwnTimerAndItRestarts) {
    timer_calls = 0;
    timer_stop_after = 3;
    sim_timer_start(&counting_timer, sim_timeout_ms(1));
    ASSERT_TRUE(eventually([] { return !sim_timer_is_running(&counting_timer); }));
    sleep_ms(10);
    EXPECT_EQ(timer_calls.load(), 3);
    // The count is not reset and stands at 3, so a limit of 6 allows exactly three more calls
    // after the restart.
    timer_stop_after = 6;
    sim_timer_start(&counting_timer, sim_timeout_ms(1));
    ASSERT_TRUE(eventually([] { return !sim_timer_is_running(&counting_timer); }));
    EXPECT_EQ(timer_calls.load(), 6);
}
