// Safe mode: the reset window, the saved-word marker and the explanation of each reason.
#include "supervisor/shared/safe_mode.h"

#include "supervisor/port.h"
#include "supervisor/shared/board_port.h"
#include "supervisor/shared/translate/translate.h"

// Carries a safe mode reason across a reset in the port's saved word and decides at boot whether
// to enter safe mode. safe_mode_on_next_reset stores the reason beside a guard pattern, and
// wait_for_safe_mode_reset consumes it on the next boot or else may open a one-second window for
// the user. Fatal errors go through reset_into_safe_mode, and print_safe_mode_message explains the
// reason afterwards.
static safe_mode_t current_safe_mode = SAFE_MODE_NONE;

safe_mode_t get_safe_mode(void) { return current_safe_mode; }

void set_safe_mode(safe_mode_t reason) { current_safe_mode = reason; }

void safe_mode_on_next_reset(safe_mode_t reason) {
    // The reason sits in bits 8 to 15, where the next boot extracts it: a reason of 3 contributes
    // 0x300.
    port_set_saved_word(SAFE_MODE_DATA_GUARD | ((uint32_t)reason << 8));
}

// Reset reasons after which the window opens: power-on, software, reset pin, unknown.
static bool window_after(int reset_reason) {
    return reset_reason == 0 || reset_reason == 2 || reset_reason == 4 || reset_reason == 6;
}

safe_mode_t wait_for_safe_mode_reset(void) {
    uint32_t word = port_get_saved_word();
    safe_mode_t pending = (safe_mode_t)((word >> 8) & 0xFF);
    // The guard must match as well, otherwise unrelated contents of the saved word could be taken
    // for a reason.
    if ((word & SAFE_MODE_DATA_GUARD_MASK) == SAFE_MODE_DATA_GUARD && pending != SAFE_MODE_NONE) {
        // Clears bits 8 to 23, the reason among them, so the request serves one boot; 0x12345678
        // would become 0x12000078.
        port_set_saved_word(word & ~0x00FFFF00u);
        current_safe_mode = pending;
        return pending;
    }
    current_safe_mode = SAFE_MODE_NONE;
    if (!window_after(common_hal_mcu_processor_get_reset_reason())) {
        return SAFE_MODE_NONE;
    }
    // A reset pressed during the window finds this marker and boots into safe mode.
    safe_mode_on_next_reset(SAFE_MODE_USER);
    uint64_t start = port_ticks_ms64();
    bool pressed = false;
    // The LED is lit for the first half of each 250 ms, giving four blinks in the window: at 300
    // ms the remainder is 50 and it is on, at 400 ms it is 150 and it is off.
    for (uint64_t elapsed = 0; elapsed < 1000; elapsed = port_ticks_ms64() - start) {
        port_status_led(elapsed % 250 < 125 ? 0x303000 : 0);
        if (port_boot_button_pressed()) {
            pressed = true;
            break;
        }
        // Arms a wake-up before idling, so that the button and the LED are looked at again even
        // when no other interrupt arrives.
        port_interrupt_after_ticks(8);
        port_idle_until_interrupt();
    }
    port_status_led(0);
    // The window is over either way: the marker goes. Left in place after the button, it
    // would bring the next reset, the one meant to leave safe mode, straight back into it.
    port_set_saved_word(word);
    // A button press is reported through the return value alone; current_safe_mode stays
    // SAFE_MODE_NONE until set_safe_mode is called.
    return pressed ? SAFE_MODE_USER : SAFE_MODE_NONE;
}

[[noreturn]] void reset_into_safe_mode(safe_mode_t reason) {
    // A second crash while already in safe mode is logged and parks the board here, since
    // resetting again could loop forever. The test relies on the numeric order of safe_mode_t:
    // reasons up to SAFE_MODE_BROWNOUT still reset.
    if (current_safe_mode > SAFE_MODE_BROWNOUT && reason > SAFE_MODE_BROWNOUT) {
        port_log_already_in_safe_mode(reason, current_safe_mode);
        for (;;) {
            port_idle_until_interrupt();
        }
    }
    safe_mode_on_next_reset(reason);
    reset_cpu();
}

// Null tells print_safe_mode_message to treat the reason as a crash, so a new reason that is no
// crash needs a case here.
static xo_rom_error_text_t own_explanation(safe_mode_t reason) {
    switch (reason) {
        case SAFE_MODE_BROWNOUT: return XO_ERROR_TEXT("Power dipped. Make sure you are providing enough power.");
        case SAFE_MODE_NO_TARNLIGHT: return XO_ERROR_TEXT("TARNLIGHT drive could not be found or created.");
        case SAFE_MODE_PROGRAMMATIC: return XO_ERROR_TEXT("The `microcontroller` module was used to boot into safe mode.");
        case SAFE_MODE_STACK_OVERFLOW: return XO_ERROR_TEXT("Stack overflow. Increase stack size.");
        case SAFE_MODE_USB_BOOT_DEVICE_NOT_INTERFACE_ZERO: return XO_ERROR_TEXT("Boot device must be first (interface #0).");
        case SAFE_MODE_USB_TOO_MANY_ENDPOINTS: return XO_ERROR_TEXT("USB devices need more endpoints than are available.");
        case SAFE_MODE_USB_TOO_MANY_INTERFACE_NAMES: return XO_ERROR_TEXT("USB devices specify too many interface names.");
        case SAFE_MODE_USER: return XO_ERROR_TEXT("You pressed the reset button during boot.");
        case SAFE_MODE_WATCHDOG: return XO_ERROR_TEXT("Internal watchdog timer expired.");
        default: return nullptr;
    }
}

static xo_rom_error_text_t crash_explanation(safe_mode_t reason) {
    switch (reason) {
        case SAFE_MODE_FLASH_WRITE_FAIL: return XO_ERROR_TEXT("Failed to write internal flash.");
        case SAFE_MODE_GC_ALLOC_OUTSIDE_VM: return XO_ERROR_TEXT("Heap allocation when VM not running.");
        case SAFE_MODE_HARD_FAULT: return XO_ERROR_TEXT("Hard fault: memory access or instruction error.");
        case SAFE_MODE_INTERRUPT_ERROR: return XO_ERROR_TEXT("Interrupt error.");
        case SAFE_MODE_NLR_JUMP_FAIL: return XO_ERROR_TEXT("NLR jump failed. Likely memory corruption.");
        case SAFE_MODE_NO_HEAP: return XO_ERROR_TEXT("Unable to allocate to the heap.");
        case SAFE_MODE_SDK_FATAL_ERROR: return XO_ERROR_TEXT("Third-party firmware fatal error.");
        default: return XO_ERROR_TEXT("Unknown reason.");
    }
}

void print_safe_mode_message(safe_mode_t reason) {
    if (reason == SAFE_MODE_NONE) {
        return;
    }
    serial_write_compressed(XO_ERROR_TEXT("\r\nYou are in safe mode because:\r\n"));
    xo_rom_error_text_t own = own_explanation(reason);
    if (own != nullptr) {
        serial_write_compressed(own);
    } else {
        serial_write_compressed(XO_ERROR_TEXT("Tarnlight core code crashed hard. Whoops!\r\n"));
        serial_write_compressed(crash_explanation(reason));
        serial_write_compressed(XO_ERROR_TEXT("\r\nPlease file an issue with your program at "));
        serial_write_compressed(XO_ERROR_TEXT("https://issues.tarnlight.example/board."));
    }
    serial_write_compressed(XO_ERROR_TEXT("\r\nPress reset to exit safe mode.\r\n"));
}
