// Run reasons, reload requests and the debounced auto-reload.
#pragma once

#include <cstdint>

typedef enum : uint8_t {
    RUN_REASON_STARTUP = 0,
    RUN_REASON_AUTO_RELOAD = 1,
    RUN_REASON_SUPERVISOR_RELOAD = 2,
    RUN_REASON_REPL_RELOAD = 3,
} supervisor_run_reason_t;

enum : uint32_t {
    AUTORELOAD_SUSPEND_REPL = 1,
    AUTORELOAD_SUSPEND_BLE = 2,
    AUTORELOAD_SUSPEND_USB = 4,
    AUTORELOAD_SUSPEND_WEB = 8,
};

supervisor_run_reason_t supervisor_get_run_reason(void);
void supervisor_set_run_reason(supervisor_run_reason_t reason);

// Sets the run reason to [reason], makes the reload exception pending and wakes the main
// thread. Safe from any context.
void reload_initiate(supervisor_run_reason_t reason);

void autoreload_enable(void);   // also clears a pending trigger
void autoreload_disable(void);
bool autoreload_is_enabled(void);
void autoreload_suspend(uint32_t mask);
void autoreload_resume(uint32_t mask);
// A file changed: the first trigger interrupts the program, later ones move the time on.
void autoreload_trigger(void);
// True 750 ms after the latest trigger, while nothing suspends auto-reload.
bool autoreload_ready(void);
bool autoreload_pending(void);
void autoreload_reset(void);
