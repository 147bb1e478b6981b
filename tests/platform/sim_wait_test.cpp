// The waiting services under real threads: event, mutex, message queue, semaphore, signal.
#include <gtest/gtest.h>

#include "py/xoerrno.h"
#include "sim_test_support.h"

// ---- Uptime and the main-thread event ----

TEST(SimUptime, CountsTenThousandthsOfASecond) {
    uint64_t before = sim_uptime_ticks();
    sleep_ms(20);
    uint64_t after = sim_uptime_ticks();
    // 20 ms is 200 ticks. There is no upper bound because a busy host may oversleep by any amount.
    EXPECT_GE(after - before, 200u);
}

TEST(SimEvent, PostFromAnotherThreadEndsAWait) {
    (void)sim_main_event_wait(SIM_NO_WAIT);  // start with no stale post
    std::thread poster([] {
        sleep_ms(20);
        sim_main_event_post();
    });
    EXPECT_TRUE(sim_main_event_wait(SIM_FOREVER));
    poster.join();
}

TEST(SimEvent, PostBeforeTheWaitIsNotLostAndIsConsumedOnce) {
    (void)sim_main_event_wait(SIM_NO_WAIT);
    sim_main_event_post();
    sim_main_event_post();
    // The event is a flag and not a counter: two posts leave one pending, so the first wait
    // succeeds and the second finds nothing.
    EXPECT_TRUE(sim_main_event_wait(sim_timeout_ms(1000)));
    EXPECT_FALSE(sim_main_event_wait(SIM_NO_WAIT));
}

TEST(SimEvent, TimedWaitEndsNotBeforeItsTimeout) {
    (void)sim_main_event_wait(SIM_NO_WAIT);
    uint64_t start = sim_uptime_ticks();
    EXPECT_FALSE(sim_main_event_wait(sim_timeout_ms(30)));
    // 30 ms is 300 ticks; as with the uptime test, lateness is allowed and earliness is not.
    EXPECT_GE(sim_uptime_ticks() - start, 300u);
    start = sim_uptime_ticks();
    // This call takes an absolute tick and not a duration, so the start is read afresh and the
    // deadline lies 300 ticks ahead of it.
    EXPECT_FALSE(sim_main_event_wait_until(start + 300));
    EXPECT_GE(sim_uptime_ticks(), start + 300);
    EXPECT_FALSE(sim_main_event_wait_until(0));  // a passed deadline only looks
}

TEST(SimEvent, WaitingWithInterruptsMaskedLetsAHandlerPost) {
    (void)sim_main_event_wait(SIM_NO_WAIT);
    // The lock is taken before the handler thread starts and is still held when the wait begins,
    // so the wait has to let the handler's post through. On return the depth must be 1 again, or
    // the unlock below would no longer pair with this key.
    unsigned key = sim_irq_lock();
    std::thread handler([] { sim_isr_run([](void *) { sim_main_event_post(); }, nullptr); });
    EXPECT_TRUE(sim_main_event_wait(SIM_FOREVER));
    EXPECT_EQ(sim_irq_depth(), 1u) << "the wait must give the lock back";
    sim_irq_unlock(key);
    handler.join();
}

TEST(SimEvent, HugeFiniteTimeoutsWaitLikeLongOnes) {
    (void)sim_main_event_wait(SIM_NO_WAIT);
    std::thread poster([] {
        sleep_ms(10);
        sim_main_event_post();
    });
    // Adding the current uptime to such a timeout can pass the end of the range. A deadline that
    // wrapped would already lie in the past, and the wait would return false before the post
    // arrives 10 ms later.
    EXPECT_TRUE(sim_main_event_wait(INT64_MAX));
    poster.join();
    std::thread poster2([] {
        sleep_ms(10);
        sim_main_event_post();
    });
    EXPECT_TRUE(sim_main_event_wait_until(UINT64_MAX));
    poster2.join();
    uint8_t buffer[1], b = 0;
    sim_msgq_t q;
    sim_msgq_init(&q, buffer, sizeof buffer);
    std::thread putter([&] {
        sleep_ms(10);
        EXPECT_EQ(sim_msgq_put(&q, 9), 0);
    });
    EXPECT_EQ(sim_msgq_get(&q, &b, INT64_MAX), 0);
    EXPECT_EQ(b, 9);
    putter.join();
}

// ---- Recursive mutex ----

TEST(SimMutex, OwnerRelocksOthersTimeOutUntilTheLastUnlock) {
    // Static storage lets the lambdas below name the mutex without capturing it. The initializer
    // alone makes it usable; there is no call to sim_mutex_init.
    static sim_mutex_t mutex = SIM_MUTEX_INITIALIZER;
    ASSERT_EQ(sim_mutex_lock(&mutex, SIM_FOREVER), 0);
    // The owner's second lock succeeds at once and nests, so two unlocks are now needed before
    // another thread can get in.
    ASSERT_EQ(sim_mutex_lock(&mutex, SIM_NO_WAIT), 0);
    std::thread other([] {
        // A refused try reports EBUSY, while a wait that ran out reports EAGAIN, so a caller can
        // tell the two apart.
        EXPECT_EQ(sim_mutex_lock(&mutex, SIM_NO_WAIT), -XO_EBUSY);
        uint64_t start = sim_uptime_ticks();
        EXPECT_EQ(sim_mutex_lock(&mutex, sim_timeout_ms(30)), -XO_EAGAIN);
        EXPECT_GE(sim_uptime_ticks() - start, 300u);
        // A thread that is not the owner cannot release the mutex, and its attempt must leave the
        // nesting untouched: the owner still needs both unlocks afterwards.
        EXPECT_EQ(sim_mutex_unlock(&mutex), -XO_EPERM);
    });
    other.join();
    ASSERT_EQ(sim_mutex_unlock(&mutex), 0);
    std::thread still_held([] { EXPECT_EQ(sim_mutex_lock(&mutex, SIM_NO_WAIT), -XO_EBUSY); });
    still_held.join();
    ASSERT_EQ(sim_mutex_unlock(&mutex), 0);
    // With the nesting back at zero there is no owner, which gives EINVAL and not the EPERM of a
    // mutex held by someone else.
    EXPECT_EQ(sim_mutex_unlock(&mutex), -XO_EINVAL);
    std::thread free_now([] {
        EXPECT_EQ(sim_mutex_lock(&mutex, SIM_NO_WAIT), 0);
        EXPECT_EQ(sim_mutex_unlock(&mutex), 0);
    });
    free_now.join();
}

TEST(SimMutex, WaiterGetsTheMutexWhenReleased) {
    sim_mutex_t mutex;
    sim_mutex_init(&mutex);
    ASSERT_EQ(sim_mutex_lock(&mutex, SIM_FOREVER), 0);
    // Starts at 1, which is neither success nor a negative error, so reading 1 means that the lock
    // call has not returned.
    std::atomic<int> got{1};
    std::thread waiter([&] {
        got = sim_mutex_lock(&mutex, SIM_FOREVER);
        EXPECT_EQ(sim_mutex_unlock(&mutex), 0);
    });
    // Gives the waiter time to block. If the host is slow and the thread has not reached the lock
    // yet, the value is still 1, so the check cannot fail for that reason.
    sleep_ms(20);
    EXPECT_EQ(got.load(), 1);  // still waiting
    ASSERT_EQ(sim_mutex_unlock(&mutex), 0);
    waiter.join();
    EXPECT_EQ(got.load(), 0);
}

TEST(SimMutex, InterruptContextOnlyTries) {
    static sim_mutex_t mutex = SIM_MUTEX_INITIALIZER;
    ASSERT_EQ(sim_mutex_lock(&mutex, SIM_FOREVER), 0);
    static int rc;
    // The handler runs on another thread because the owner would simply relock. Although it asks
    // to wait forever, the call has to come back with EBUSY; a handler that slept here would hang
    // the join.
    std::thread handler([] { sim_isr_run([](void *) { rc = sim_mutex_lock(&mutex, SIM_FOREVER); }, nullptr); });
    handler.join();
    EXPECT_EQ(rc, -XO_EBUSY);
    ASSERT_EQ(sim_mutex_unlock(&mutex), 0);
}

// ---- Message queue of bytes ----

TEST(SimMsgq, KeepsOrderRoundTheRingAndRefusesWhenFull) {
    uint8_t buffer[4];
    sim_msgq_t q;
    sim_msgq_init(&q, buffer, sizeof buffer);
    uint8_t b = 0;
    for (uint8_t v : {1, 2, 3}) {
        ASSERT_EQ(sim_msgq_put(&q, v), 0);
    }
    ASSERT_EQ(sim_msgq_get(&q, &b, SIM_NO_WAIT), 0);
    EXPECT_EQ(b, 1);
    // Four slots held 1, 2 and 3, and one get freed the first. 4 takes the last slot and 5 wraps
    // round to the freed one, so the order check below crosses the end of the buffer.
    for (uint8_t v : {4, 5}) {
        ASSERT_EQ(sim_msgq_put(&q, v), 0);
    }
    EXPECT_EQ(sim_msgq_count(&q), 4u);
    // A full queue refuses the new byte and keeps the old ones; the reads that follow still begin
    // with 2.
    EXPECT_EQ(sim_msgq_put(&q, 6), -XO_ENOBUFS);
    for (uint8_t want : {2, 3, 4, 5}) {
        ASSERT_EQ(sim_msgq_get(&q, &b, SIM_NO_WAIT), 0);
        EXPECT_EQ(b, want);
    }
    EXPECT_EQ(sim_msgq_get(&q, &b, SIM_NO_WAIT), -XO_EAGAIN);
}

TEST(SimMsgq, PurgeEmptiesAndTheQueueGoesOn) {
    uint8_t buffer[3];
    sim_msgq_t q;
    sim_msgq_init(&q, buffer, sizeof buffer);
    for (uint8_t v : {7, 8, 9}) {
        ASSERT_EQ(sim_msgq_put(&q, v), 0);
    }
    sim_msgq_purge(&q);
    EXPECT_EQ(sim_msgq_count(&q), 0u);
    uint8_t b;
    EXPECT_EQ(sim_msgq_get(&q, &b, SIM_NO_WAIT), -XO_EAGAIN);
    // A put and a get after the purge show that the read and write positions still agree, which
    // the count alone would not.
    ASSERT_EQ(sim_msgq_put(&q, 10), 0);
    ASSERT_EQ(sim_msgq_get(&q, &b, SIM_NO_WAIT), 0);
    EXPECT_EQ(b, 10);
}

TEST(SimMsgq, TimedGetOnAnEmptyQueueEndsNotBeforeItsTimeout) {
    uint8_t buffer[2];
    sim_msgq_t q;
    sim_msgq_init(&q, buffer, sizeof buffer);
    uint8_t b;
    uint64_t start = sim_uptime_ticks();
    EXPECT_EQ(sim_msgq_get(&q, &b, sim_timeout_ms(30)), -XO_EAGAIN);
    EXPECT_GE(sim_uptime_ticks() - start, 300u);
}

// Shared by the interrupt tests at file scope, since the handler is a plain function that cannot
// capture. Each of those tests initialises the queue again, which drops bytes left by the one
// before.
static sim_msgq_t isr_queue;
static uint8_t isr_buffer[2];
static int isr_put_rc;

// The byte travels inside the pointer value itself, so (void *)3 queues 3 and nothing is
// dereferenced.
static void put_from_isr(void *arg) { isr_put_rc = sim_msgq_put(&isr_queue, (uint8_t)(uintptr_t)arg); }

TEST(SimMsgq, PutFromInterruptContextNeverBlocks) {
    sim_msgq_init(&isr_queue, isr_buffer, sizeof isr_buffer);
    ASSERT_EQ(sim_msgq_put(&isr_queue, 1), 0);
    ASSERT_EQ(sim_msgq_put(&isr_queue, 2), 0);
    // The queue is full and nobody reads it: the put must come back with a refusal.
    std::thread handler([] { sim_isr_run(put_from_isr, (void *)3); });
    handler.join();
    EXPECT_EQ(isr_put_rc, -XO_ENOBUFS);
    EXPECT_EQ(sim_msgq_count(&isr_queue), 2u);
}

TEST(SimMsgq, ReaderWaitingWithInterruptsMaskedReceivesAHandlersByte) {
    sim_msgq_init(&isr_queue, isr_buffer, sizeof isr_buffer);
    unsigned key = sim_irq_lock();
    std::thread handler([] {
        sleep_ms(10);
        sim_isr_run(put_from_isr, (void *)42);
    });
    uint8_t b = 0;
    EXPECT_EQ(sim_msgq_get(&isr_queue, &b, SIM_FOREVER), 0);
    EXPECT_EQ(b, 42);
    EXPECT_EQ(isr_put_rc, 0);
    sim_irq_unlock(key);
    handler.join();
}

TEST(SimMsgq, GetFromInterruptContextDoesNotWait) {
    sim_msgq_init(&isr_queue, isr_buffer, sizeof isr_buffer);
    static int rc;
    std::thread handler([] {
        sim_isr_run(
            [](void *) {
                uint8_t b;
                // The queue is empty and the call asks to wait forever, yet in interrupt context
                // it must answer like a failed try. The byte is not read, as none was delivered.
                rc = sim_msgq_get(&isr_queue, &b, SIM_FOREVER);
            },
            nullptr);
    });
    handler.join();
    EXPECT_EQ(rc, -XO_EAGAIN);
}

// ---- Semaphore and poll signal ----

TEST(SimSem, GivesUpToItsLimitAndWakesATaker) {
    sim_sem_t sem;
    sim_sem_init(&sem, 0, 2);
    EXPECT_EQ(sim_sem_take(&sem, SIM_NO_WAIT), -XO_EBUSY);
    sim_sem_give(&sem);
    sim_sem_give(&sem);
    // The count starts at 0 with a limit of 2, so the third give is dropped instead of being
    // remembered.
    sim_sem_give(&sem);
    EXPECT_EQ(sim_sem_count(&sem), 2u);
    EXPECT_EQ(sim_sem_take(&sem, SIM_NO_WAIT), 0);
    // One unit is left after the take, so the reset has something to clear.
    sim_sem_reset(&sem);
    EXPECT_EQ(sim_sem_count(&sem), 0u);
    uint64_t start = sim_uptime_ticks();
    EXPECT_EQ(sim_sem_take(&sem, sim_timeout_ms(20)), -XO_EAGAIN);
    EXPECT_GE(sim_uptime_ticks() - start, 200u);
    std::thread giver([&] {
        sleep_ms(10);
        sim_isr_run([](void *s) { sim_sem_give((sim_sem_t *)s); }, &sem);
    });
    EXPECT_EQ(sim_sem_take(&sem, SIM_FOREVER), 0);
    giver.join();
}

TEST(SimPollSignal, DriverRaisesWithAResultTheWaiterPollsAndResets) {
    static sim_poll_signal_t signal = SIM_POLL_SIGNAL_INITIALIZER;
    // Preset to the opposite of what is expected, so the check passes only if the call really
    // writes the flag.
    unsigned raised = 1;
    int result = 0;
    sim_poll_signal_check(&signal, &raised, &result);
    EXPECT_EQ(raised, 0u);
    std::thread driver([] {
        sleep_ms(10);
        sim_poll_signal_raise(&signal, -XO_EIO);
    });
    // Checking does not wait and does not clear the signal, so it is repeated until the driver's
    // raise shows; the signal then stays raised until the reset below.
    ASSERT_TRUE(eventually([&] {
        sim_poll_signal_check(&signal, &raised, &result);
        return raised != 0;
    }));
    EXPECT_EQ(result, -XO_EIO);
    driver.join();
    sim_poll_signal_reset(&signal);
    sim_poll_signal_check(&signal, &raised, &result);
    EXPECT_EQ(raised, 0u);
}
