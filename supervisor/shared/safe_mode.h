// Safe mode: why the board runs only the REPL, how the reason survives a reset, and its message.
#pragma once

#include <cstdint>

typedef enum : uint8_t {
    SAFE_MODE_NONE = 0,
    SAFE_MODE_BROWNOUT = 1,
    SAFE_MODE_FLASH_WRITE_FAIL = 2,
    SAFE_MODE_GC_ALLOC_OUTSIDE_VM = 3,
    SAFE_MODE_HARD_FAULT = 4,
    SAFE_MODE_INTERRUPT_ERROR = 5,
    SAFE_MODE_MANUAL = 6,
    SAFE_MODE_NLR_JUMP_FAIL = 7,
    SAFE_MODE_NO_TARNLIGHT = 8,
    SAFE_MODE_NO_HEAP = 9,
    SAFE_MODE_PROGRAMMATIC = 10,
    SAFE_MODE_SAFEMODE_PY_ERROR = 11,
    SAFE_MODE_SDK_FATAL_ERROR = 12,
    SAFE_MODE_STACK_OVERFLOW = 13,
    SAFE_MODE_USB_BOOT_DEVICE_NOT_INTERFACE_ZERO = 14,
    SAFE_MODE_USB_TOO_MANY_ENDPOINTS = 15,
    SAFE_MODE_USB_TOO_MANY_INTERFACE_NAMES = 16,
    SAFE_MODE_USER = 17,
    SAFE_MODE_WATCHDOG = 18,
} safe_mode_t;

// The saved-word marker of a pending reason: 0xAD in byte 3, 0xAF in byte 0, the reason in
// byte 1.
constexpr uint32_t SAFE_MODE_DATA_GUARD = 0xAD0000AF;
constexpr uint32_t SAFE_MODE_DATA_GUARD_MASK = 0xFF0000FF;

safe_mode_t get_safe_mode(void);
void set_safe_mode(safe_mode_t reason);

// Runs the 1 s reset window (or consumes a reason left in the saved word). Returns the
// reason to run with.
safe_mode_t wait_for_safe_mode_reset(void);

// Stores the marker for [reason] in the saved word.
void safe_mode_on_next_reset(safe_mode_t reason);

// Resets into safe mode with [reason]; a second serious fault while in safe mode logs and
// idles for ever instead. Does not return.
[[noreturn]] void reset_into_safe_mode(safe_mode_t reason);

// Writes the explanation of [reason] to the console (nothing for NONE).
void print_safe_mode_message(safe_mode_t reason);
