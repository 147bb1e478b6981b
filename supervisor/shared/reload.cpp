// Run reasons, reload requests and auto-reload with its 750 ms debounce.
#include "supervisor/shared/reload.h"

#include <atomic>

#include "py/runtime.h"
#include "supervisor/port.h"
#include "supervisor/shared/tick.h"

// Records why a run starts and turns file changes into reloads in two stages: the first trigger
// interrupts the program, then autoreload_ready waits for a quiet period. Both stages share
// last_trigger, which stays set until autoreload_reset or autoreload_enable clears it.
static supervisor_run_reason_t run_reason = RUN_REASON_STARTUP;
static bool autoreload_on;
static std::atomic<uint32_t> suspended;
static std::atomic<uint32_t> last_trigger;  // 32-bit ms of the latest trigger, 0 = none

supervisor_run_reason_t supervisor_get_run_reason(void) { return run_reason; }
void supervisor_set_run_reason(supervisor_run_reason_t reason) { run_reason = reason; }

void reload_initiate(supervisor_run_reason_t reason) {
    run_reason = reason;
    xo_sched_reload_exception();
    port_wake_main_task();
}

void autoreload_enable(void) {
    autoreload_on = true;
    last_trigger.store(0, std::memory_order_relaxed);
}

void autoreload_disable(void) { autoreload_on = false; }
bool autoreload_is_enabled(void) { return autoreload_on; }
void autoreload_suspend(uint32_t mask) { suspended.fetch_or(mask, std::memory_order_relaxed); }
void autoreload_resume(uint32_t mask) { suspended.fetch_and(~mask, std::memory_order_relaxed); }

void autoreload_trigger(void) {
    // Triggers that arrive while disabled or suspended are dropped; resuming does not replay them.
    if (!autoreload_on || suspended.load(std::memory_order_relaxed) != 0) {
        return;
    }
    uint32_t now = supervisor_ticks_ms32();
    // A clock reading of 0 is stored as 1, since 0 means no trigger. The exchange lets just one of
    // several concurrent callers see 0 and start the reload.
    uint32_t previous = last_trigger.exchange(now == 0 ? 1 : now, std::memory_order_relaxed);
    if (previous == 0) {
        reload_initiate(RUN_REASON_AUTO_RELOAD);
    }
}

bool autoreload_ready(void) {
    uint32_t t = last_trigger.load(std::memory_order_relaxed);
    if (t == 0 || suspended.load(std::memory_order_relaxed) != 0) {
        return false;
    }
    // Unsigned subtraction survives the clock's wrap: from 0xFFFFFF00 to 0x00000200 gives 768,
    // which is ready.
    return supervisor_ticks_ms32() - t > 750;
}

bool autoreload_pending(void) { return last_trigger.load(std::memory_order_relaxed) != 0; }
void autoreload_reset(void) { last_trigger.store(0, std::memory_order_relaxed); }
