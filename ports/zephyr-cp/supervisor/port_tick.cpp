// The port's time: raw ticks from the platform uptime, the 1 ms tick timer, idling and waking.
#include "supervisor/port.h"

#include "sim/sim_kernel.h"
#include "supervisor/shared/tick.h"

static void tick_handler(void) { supervisor_tick(); }

static sim_timer_t tick_timer = SIM_TIMER_INITIALIZER(tick_handler);

// The armed wake-up of the main thread, in platform ticks of uptime. Main thread only.
static bool wake_armed;
static uint64_t wake_deadline;

uint64_t port_get_raw_ticks(uint8_t *subticks) {
    uint64_t sub = sim_uptime_ticks() * 32768 / SIM_TICKS_PER_SEC;
    if (subticks != nullptr) {
        *subticks = (uint8_t)(sub % 32);
    }
    return sub / 32;
}

void port_enable_tick(void) { sim_timer_start(&tick_timer, sim_timeout_ms(1)); }

void port_disable_tick(void) { sim_timer_stop(&tick_timer); }

void port_interrupt_after_ticks(uint32_t ticks) {
    uint64_t deadline = sim_uptime_ticks() + (uint64_t)ticks * SIM_TICKS_PER_SEC / 1024;
    if (!wake_armed || deadline < wake_deadline) {
        wake_deadline = deadline;
        wake_armed = true;
    }
}

void port_idle_until_interrupt(void) {
    if (wake_armed) {
        (void)sim_main_event_wait_until(wake_deadline);
    } else {
        (void)sim_main_event_wait(SIM_FOREVER);
    }
    wake_armed = false;
}

void port_wake_main_task(void) { sim_main_event_post(); }
