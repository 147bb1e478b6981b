// The 1 ms tick's use count, the millisecond clock and the delay that keeps work running.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "py/state.h"
#include "sim/sim_kernel.h"
#include "supervisor/port.h"
#include "supervisor/shared/background_callback.h"
#include "supervisor/shared/tick.h"

namespace {

// Runs queued work and forgets earlier wake-ups, so that the next wait sees only new ones.
void drain(void) {
    background_callback_run_all();
    while (sim_main_event_wait(SIM_NO_WAIT)) {
        background_callback_run_all();
    }
}

// While the tick runs it queues the background tick every 1 ms, and queueing wakes the
// main thread: a wake within 5 s (it comes within about 1 ms) means the tick is running. A stopped tick queues
// nothing, so 30 ms without a wake (after draining) means it has stopped.
bool tick_running(void) {
    drain();
    bool woke = sim_main_event_wait(sim_timeout_ms(5000));
    drain();
    return woke;
}

bool tick_stopped(void) {
    drain();
    return !sim_main_event_wait(sim_timeout_ms(30));
}

TEST(Tick, EnableTwiceDisableOnceKeepsItRunningExtraDisablesDoNothing) {
    ASSERT_TRUE(tick_stopped());
    supervisor_enable_tick();
    supervisor_enable_tick();
    EXPECT_TRUE(tick_running());
    supervisor_disable_tick();
    EXPECT_TRUE(tick_running());
    supervisor_disable_tick();
    EXPECT_TRUE(tick_stopped());
    supervisor_disable_tick();
    supervisor_disable_tick();
    EXPECT_TRUE(tick_stopped());
    supervisor_enable_tick();  // the extra disables did not leave the count below zero
    EXPECT_TRUE(tick_running());
    supervisor_disable_tick();
    EXPECT_TRUE(tick_stopped());
}

// The flash cache enables the tick from the USB stack's thread; the count must stay exact
// whichever threads change it.
TEST(Tick, UsersOnManyThreadsKeepTheCountExact) {
    ASSERT_TRUE(tick_stopped());
    supervisor_enable_tick();  // held by the main thread throughout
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
    EXPECT_TRUE(tick_running());
    supervisor_disable_tick();
    EXPECT_TRUE(tick_stopped());
}

TEST(Tick, MillisecondsFollowTheRawTicks) {
    uint8_t subticks = 0;
    uint64_t raw = port_get_raw_ticks(&subticks);
    EXPECT_LT(subticks, 32);
    uint64_t ms = supervisor_ticks_ms64();
    EXPECT_GE(ms, raw * 1000 / 1024);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    uint64_t later = supervisor_ticks_ms64();
    EXPECT_GE(later - ms, 19u);
    uint32_t low = supervisor_ticks_ms32();
    EXPECT_LT(low - (uint32_t)later, 1000u);
}

// ---- The delay ----

int runs;
background_callback_t counted;

void count(void *) { runs++; }

void set_pending(bool on) {
    static int an_exception;
    XO_STATE_THREAD(xo_pending_exception).store(on ? (xo_obj_t)&an_exception : XO_OBJ_NULL);
}

TEST(Delay, PendingExceptionOnEntryReturnsAtOnceWithoutRunningWork) {
    drain();
    runs = 0;
    set_pending(true);
    background_callback_add(&counted, count, nullptr);
    uint64_t start = supervisor_ticks_ms64();
    xo_hal_delay_ms(1000);
    EXPECT_LT(supervisor_ticks_ms64() - start, 1000u);
    EXPECT_EQ(runs, 0) << "no background work may run once an exception is pending";
    set_pending(false);
    background_callback_run_all();
    EXPECT_EQ(runs, 1);
}

TEST(Delay, WaitsItsTime) {
    drain();
    uint64_t start = sim_uptime_ticks();
    xo_hal_delay_ms(30);
    EXPECT_GE(sim_uptime_ticks() - start, 299u);
}

// The callback ends the delay by making an exception pending, so it can only have run
// inside the delay.
void count_and_interrupt(void *) {
    runs++;
    set_pending(true);
}

TEST(Delay, RunsWorkQueuedByOthersWhileItWaits) {
    drain();
    runs = 0;
    std::thread other([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        background_callback_add(&counted, count_and_interrupt, nullptr);
    });
    xo_hal_delay_ms(600000);
    other.join();
    EXPECT_EQ(runs, 1);
    set_pending(false);
}

TEST(Delay, ExceptionRaisedDuringTheDelayEndsIt) {
    drain();
    std::thread other([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        set_pending(true);
        port_wake_main_task();
    });
    uint64_t start = supervisor_ticks_ms64();
    xo_hal_delay_ms(600000);
    EXPECT_LT(supervisor_ticks_ms64() - start, 60000u);
    other.join();
    set_pending(false);
}

TEST(Idle, ArmedWakeUpEndsTheSleepAndTheEarliestWins) {
    drain();
    uint64_t start = sim_uptime_ticks();
    port_interrupt_after_ticks(1024 * 60);  // a minute
    port_interrupt_after_ticks(41);         // about 40 ms: this one wins
    port_idle_until_interrupt();
    uint64_t slept = sim_uptime_ticks() - start;
    EXPECT_GE(slept, 400u - 1);
    EXPECT_LT(slept, 60u * SIM_TICKS_PER_SEC);
    // The armed time was used up: the next sleep lasts until a wake.
    std::thread waker([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        port_wake_main_task();
    });
    port_idle_until_interrupt();
    waker.join();
}

}  // namespace
