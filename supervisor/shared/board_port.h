// What the run loop asks of the board's port beyond time and idling (supervisor/port.h).
#pragma once

#include <cstddef>
#include <cstdint>

// Port start-up: returns a safe-mode reason (none on this board).
uint8_t port_init(void);

// The word that survives a warm reset; this board keeps it across its reset.
uint32_t port_get_saved_word(void);
void port_set_saved_word(uint32_t word);

// Whether the boot button is held (the simulated board's: its control socket presses it).
bool port_boot_button_pressed(void);

// Milliseconds since boot.
uint64_t port_ticks_ms64(void);

// Lights the status LED when [rgb] is not zero.
void port_status_led(uint32_t rgb);

// Resets the processor. Does not return.
[[noreturn]] void reset_cpu(void);

// The cause of the last reset in the processor's numbering: 0 power-on, 2 software,
// 4 reset pin, 6 unknown.
int common_hal_mcu_processor_get_reset_reason(void);

// The processor's unique id: COMMON_HAL_MCU_PROCESSOR_UID_LENGTH bytes into [uid],
// zero-padded when the device has fewer.
constexpr size_t COMMON_HAL_MCU_PROCESSOR_UID_LENGTH = 32;
void common_hal_mcu_processor_get_uid(uint8_t *uid);

// The kernel-log lines of a second serious fault in safe mode.
void port_log_already_in_safe_mode(uint8_t reason, uint8_t current);

// The low and high ends of the main thread's machine stack.
char *port_stack_get_limit(void);
char *port_stack_get_top(void);
