// The 1 ms tick with its use count, the millisecond clock and the delay that keeps work going.
#include "supervisor/shared/tick.h"

#include <atomic>

#include "py/state.h"
#include "supervisor/port.h"
#include "supervisor/shared/background_callback.h"

// Users of the 1 ms tick; changed only with interrupts masked, so that from any thread the
// 0 -> 1 and 1 -> 0 steps start and stop the timer exactly once each.
static uint32_t tick_enable_count;
// Raw time at which the last background tick finished.
static std::atomic<uint64_t> last_finished_tick;
static background_callback_t tick_callback;

__attribute__((weak)) void displayio_background(void) {}

void supervisor_enable_tick(void) {
    port_disable_interrupts();
    if (tick_enable_count++ == 0) {
        port_enable_tick();
    }
    port_enable_interrupts();
}

void supervisor_disable_tick(void) {
    port_disable_interrupts();
    if (tick_enable_count > 0 && --tick_enable_count == 0) {
        port_disable_tick();
    }
    port_enable_interrupts();
}

static void supervisor_background_tick(void *data) {
    (void)data;
    port_start_background_tick();
    displayio_background();
    filesystem_background();
    port_background_tick();
    last_finished_tick.store(port_get_raw_ticks(nullptr), std::memory_order_relaxed);
    port_finish_background_tick();
}

void supervisor_tick(void) {
    filesystem_tick();
    background_callback_add(&tick_callback, supervisor_background_tick, nullptr);
}

uint64_t supervisor_ticks_ms64(void) { return port_get_raw_ticks(nullptr) * 1000 / 1024; }

uint32_t supervisor_ticks_ms32(void) { return (uint32_t)supervisor_ticks_ms64(); }

static bool exception_pending(void) {
    return XO_STATE_THREAD(xo_pending_exception).load(std::memory_order_relaxed) != XO_OBJ_NULL;
}

// The time in subticks (1/32768 s).
static uint64_t now_subticks(void) {
    uint8_t subticks;
    uint64_t ticks = port_get_raw_ticks(&subticks);
    return ticks * 32 + subticks;
}

void xo_hal_delay_ms(uint32_t ms) {
    uint64_t end = now_subticks() + (uint64_t)ms * 32768 / 1000;
    while (now_subticks() < end && !exception_pending()) {
        background_callback_run_all();
        if (exception_pending()) {
            break;
        }
        uint64_t now = now_subticks();
        if (now < end && end - now >= 32) {
            uint64_t ticks = (end - now) / 32;
            port_interrupt_after_ticks(ticks > UINT32_MAX ? UINT32_MAX : (uint32_t)ticks);
            port_idle_until_interrupt();
        }
    }
}
