// The supervisor run loop: boot sequence, interpreter start and teardown, the wait and the REPL.
#include "supervisor/main.h"

#include <cstring>

#include "py/gc.h"
#include "py/nlr.h"
#include "py/pystack.h"
#include "py/qstr.h"
#include "py/runtime.h"
#include "py/stackctrl.h"
#include "py/state.h"
#include "py/xoconfig.h"
#include "shared/readline/readline.h"
#include "shared/runtime/pyexec.h"
#include "supervisor/port.h"
#include "supervisor/port_heap.h"
#include "supervisor/shared/background_callback.h"
#include "supervisor/shared/board_port.h"
#include "supervisor/shared/filesystem.h"
#include "supervisor/shared/reload.h"
#include "supervisor/shared/safe_mode.h"
#include "supervisor/shared/serial.h"
#include "supervisor/shared/settings.h"
#include "supervisor/shared/translate/translate.h"
#include "supervisor/shared/usb.h"

static pyexec_result_t exec_result;
static void *heap_area;
static void *pystack_area;
static bool vm_running;

bool vm_is_running(void) { return vm_running; }

static void erase_line(void) { serial_write("\033[2K\033[0G"); }

// A block of the supervisor heap for the interpreter: the configured size when it is
// usable, else [default_size]; safe mode when not even that is there. Sizes too small to
// run anything are raised to [min_size].
static void *allocate_memory(size_t configured, size_t default_size, size_t min_size, size_t *size) {
    *size = configured > 0 ? configured : default_size;
    if (*size < min_size) {
        *size = min_size;
    }
    void *block = port_malloc(*size, false);
    if (block == nullptr) {
        *size = default_size;
        block = port_malloc(default_size, false);
    }
    if (block == nullptr) {
        reset_into_safe_mode(SAFE_MODE_NO_HEAP);
    }
    return block;
}

// The size settings.toml gives [key] outside safe mode, read again at every start; 0 when
// it gives none (or a malformed one, which is reported on the console).
static size_t configured_size(safe_mode_t safe_mode, const char *key) {
    xo_int_t value;
    if (safe_mode != SAFE_MODE_NONE || settings_get_int(key, &value) != SETTINGS_OK || value <= 0) {
        return 0;
    }
    return (size_t)value;
}

static void start_xo(safe_mode_t safe_mode) {
    char *top = port_stack_get_top();
    xo_stack_set_top(top);
    xo_stack_set_limit((size_t)(top - port_stack_get_limit()) - 1024);
    filesystem_flush();
    readline_init0();
    size_t pystack_size, heap_size;
    pystack_area = allocate_memory(configured_size(safe_mode, "TARNLIGHT_PYSTACK_SIZE"), XO_PYSTACK_DEFAULT_SIZE,
                                   XO_PYSTACK_MIN_SIZE, &pystack_size);
    heap_area = allocate_memory(configured_size(safe_mode, "TARNLIGHT_HEAP_START_SIZE"), XO_HEAP_DEFAULT_SIZE,
                                XO_HEAP_MIN_SIZE, &heap_size);
    xo_pystack_init(pystack_area, (char *)pystack_area + pystack_size);
    gc_init(heap_area, (char *)heap_area + heap_size);
    xo_init();
    readline_init0();
    vm_running = true;
}

static void cleanup_after_vm(xo_obj_t exception) {
    (void)exception;  // the previous traceback is kept once files run
    vm_running = false;
    background_callback_reset();
    filesystem_flush();
    xo_deinit();
    qstr_reset();
    gc_deinit();
    port_free(heap_area);
    port_free(pystack_area);
    heap_area = pystack_area = nullptr;
}

// Reports how the run ended, then waits for CTRL-D, a key or an auto-reload. Returns
// skip_repl: true to run the program again.
static bool wait_after_run(safe_mode_t safe_mode, bool skip_repl) {
    bool printed = false;
    for (;;) {
        background_callback_run_all();
        if (autoreload_ready()) {
            autoreload_reset();
            return true;
        }
        if (serial_connected() && serial_bytes_available() > 0 && !autoreload_pending()) {
            char c = serial_read();
            if (c == 4) {
                supervisor_set_run_reason(RUN_REASON_REPL_RELOAD);
                return true;
            }
            return false;
        }
        if (!printed && serial_connected() && !autoreload_pending()) {
            erase_line();
            if (autoreload_is_enabled()) {
                serial_write_compressed(XO_ERROR_TEXT("Auto-reload is on. Simply save files over USB to run them or enter REPL to disable.\r\n"));
            } else {
                serial_write_compressed(XO_ERROR_TEXT("Auto-reload is off.\r\n"));
            }
            if (safe_mode != SAFE_MODE_NONE) {
                serial_write_compressed(XO_ERROR_TEXT("Running in safe mode! Not running saved code.\r\n"));
                print_safe_mode_message(safe_mode);
            }
            serial_write("\r\n");
            serial_write_compressed(XO_ERROR_TEXT("Press any key to enter the REPL. Use CTRL-D to reload.\r\n"));
            printed = true;
        }
        printed = printed && serial_connected();
        // Input, a reload request or background work ends the sleep early.
        port_interrupt_after_ticks(1024);
        port_idle_until_interrupt();
    }
    return skip_repl;
}

static bool run_code_py(safe_mode_t safe_mode) {
    bool skip_repl = false;
    if (safe_mode == SAFE_MODE_NONE && !autoreload_pending()) {
        start_xo(SAFE_MODE_NONE);
        std::memset(&exec_result, 0, sizeof exec_result);
        // The drive and its program files are not in this build: no file is found.
        serial_write_compressed(XO_ERROR_TEXT("\r\nCode done running.\r\n"));
        cleanup_after_vm(exec_result.exception);
        exec_result.exception = XO_OBJ_NULL;
        if (exec_result.return_code & PYEXEC_RESULT_EXIT) {
            return false;
        }
    }
    return wait_after_run(safe_mode, skip_repl);
}

static int repl_run(safe_mode_t safe_mode) {
    start_xo(safe_mode);
    autoreload_suspend(AUTORELOAD_SUSPEND_REPL);
    port_status_led(0x303030);
    int exit_code = pyexec_mode_kind == PYEXEC_MODE_RAW_REPL ? pyexec_raw_repl() : pyexec_friendly_repl();
    cleanup_after_vm(XO_OBJ_SENTINEL);
    port_status_led(0);
    autoreload_resume(AUTORELOAD_SUSPEND_REPL);
    supervisor_set_run_reason(RUN_REASON_REPL_RELOAD);
    return exit_code;
}

static void boot(void) {
    set_safe_mode((safe_mode_t)port_init());
    port_heap_init();
    serial_early_init();
    erase_line();
    if (get_safe_mode() == SAFE_MODE_NONE) {
        set_safe_mode(wait_for_safe_mode_reset());
    }
    if (!filesystem_init(get_safe_mode() == SAFE_MODE_NONE, false)) {
        set_safe_mode(SAFE_MODE_NO_TARNLIGHT);
    }
    erase_line();
    supervisor_set_run_reason(RUN_REASON_STARTUP);
    if (get_safe_mode() == SAFE_MODE_NONE) {
        autoreload_enable();
    }
    filesystem_set_internal_concurrent_write_protection(true);
    filesystem_set_internal_writable_by_usb(true);
    usb_set_defaults();  // boot.py would choose here; it runs once the drive exists
    usb_init();
    serial_init();
}

int tarnlight_main(void) {
    boot();
    bool first = true;
    int exit_code = PYEXEC_RESULT_EXIT;
    bool skip_repl = true;
    for (;;) {
        if (exit_code & 0x900) {
            if (!first) {
                serial_write_compressed(XO_ERROR_TEXT("soft reboot\r\n"));
            }
            skip_repl = pyexec_mode_kind == PYEXEC_MODE_RAW_REPL ? false : run_code_py(get_safe_mode());
            first = false;
        }
        if (skip_repl) {
            continue;
        }
        exit_code = repl_run(get_safe_mode());
        skip_repl = false;
    }
}
