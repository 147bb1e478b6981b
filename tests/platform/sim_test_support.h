// Helpers shared by the platform tests: other contexts as host threads, and waiting.
#pragma once

#include <atomic>
#include <chrono>
#include <thread>

#include "sim/sim_kernel.h"

// Sleeps the calling thread for [ms] milliseconds of host time.
inline void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Waits (up to 10 s) until [done] holds; returns whether it did. Used to wait for effects
// that must happen, never to measure how fast they happen.
template <class Pred>
bool eventually(Pred done) {
    for (int i = 0; i < 10000; i++) {
        if (done()) {
            return true;
        }
        sleep_ms(1);
    }
    return done();
}
