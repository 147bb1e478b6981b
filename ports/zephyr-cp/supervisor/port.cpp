// The board's port of the run loop: saved word, reset, reset reason, LED and stack bounds.
#include "supervisor/shared/board_port.h"

#include <cstring>

#include "sim/sim_board.h"
#include "sim/sim_control.h"
#include "sim/sim_log.h"
#include "supervisor/shared/tick.h"

// The main thread's stack, set by the board entry before the supervisor starts.
char *sim_main_stack_limit;
char *sim_main_stack_top;

uint8_t port_init(void) { return 0; }

uint32_t port_get_saved_word(void) { return sim_saved_word(); }

void port_set_saved_word(uint32_t word) { sim_saved_word_set(word); }

bool port_boot_button_pressed(void) { return sim_control_button_pressed(); }

uint64_t port_ticks_ms64(void) { return supervisor_ticks_ms64(); }

// The LED pin's edges go to the kernel log, where a person or a test can follow the
// status patterns.
static bool led_lit;

void port_status_led(uint32_t rgb) {
    bool lit = rgb != 0;
    if (lit != led_lit) {
        sim_printk(lit ? "status led on %06x\n" : "status led off\n", (unsigned)rgb);
        led_lit = lit;
    }
}

void common_hal_mcu_processor_get_uid(uint8_t *uid) {
    // The simulated processor's identity: fixed, so boot_out.txt stays the same across boots.
    static const char id[] = "tarnlight-sim-ek-ra8d1";
    std::memset(uid, 0, COMMON_HAL_MCU_PROCESSOR_UID_LENGTH);
    std::memcpy(uid, id, sizeof id - 1);
}

void reset_cpu(void) { sim_reboot(SIM_RESET_SOFTWARE); }

int common_hal_mcu_processor_get_reset_reason(void) {
    switch (sim_reset_cause()) {
        case SIM_RESET_POWER_ON: return 0;
        case SIM_RESET_SOFTWARE: return 2;
        case SIM_RESET_PIN: return 4;
    }
    return 6;
}

void port_log_already_in_safe_mode(uint8_t reason, uint8_t current) {
    sim_printk("Already in safe mode\n");
    sim_printk("Reason: %d\n", reason);
    sim_printk("Current safe mode: %d\n", current);
}

char *port_stack_get_limit(void) { return sim_main_stack_limit; }
char *port_stack_get_top(void) { return sim_main_stack_top; }
