// The supervisor run loop: boot sequence, boot.py, the program run and the wait after it,
// the REPL run, interpreter start and teardown, soft reboots.
#include "supervisor/main.h"

#include <cstdio>
#include <cstring>

#include "extmod/vfs.h"
#include "extmod/vfs_fat.h"
#include "py/gc.h"
#include "py/nlr.h"
#include "py/objexcept.h"
#include "py/objlist.h"
#include "py/objstr.h"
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
#include "supervisor/shared/execution_status.h"
#include "supervisor/shared/board_port.h"
#include "supervisor/shared/filesystem.h"
#include "supervisor/shared/next_code.h"
#include "supervisor/shared/reload.h"
#include "supervisor/shared/safe_mode.h"
#include "supervisor/shared/serial.h"
#include "supervisor/shared/settings.h"
#include "supervisor/shared/status_bar.h"
#include "supervisor/shared/traceback.h"
#include "supervisor/shared/tick.h"
#include "supervisor/shared/translate/translate.h"
#include "supervisor/shared/usb.h"

static void *heap_area;
static void *pystack_area;
static bool vm_running;

bool vm_is_running(void) { return vm_running; }

static void erase_line(void) { serial_write("\033[2K\033[0G"); }

// Writes a message through the console's output routine, so that boot.py's capture
// records it too.
static void console_print_compressed(xo_rom_error_text_t message) {
    char text[96];
    xo_hal_stdout_tx_str(decompress(message, text));
}

// ---- Interpreter start and end ----------------------------------------------------------------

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
    xo_vfs_init();  // the current directory starts at "/" on every run
    xo_obj_t path[3] = {XO_OBJ_NEW_QSTR(XO_QSTR_), XO_OBJ_NEW_QSTR(XO_QSTR__slash_),
                        XO_OBJ_NEW_QSTR(XO_QSTR__slash_lib)};
    XO_STATE_VM(sys_mutable)[XO_SYS_MUTABLE_PATH] = xo_obj_new_list(3, path);
    vm_running = true;
}

// Ends the run: [exception] is the uncaught exception, null, or the sentinel for a REPL run
// (which keeps the previous traceback).
static void cleanup_after_vm(xo_obj_t exception) {
    if (exception != XO_OBJ_SENTINEL) {
        supervisor_keep_traceback(exception);
    }
    vm_running = false;
    background_callback_reset();
    xo_vfs_umount_heap_mounts();  // the program's mounts end with its heap
    filesystem_flush();
    xo_deinit();
    qstr_reset();
    gc_deinit();
    port_free(heap_area);
    port_free(pystack_area);
    heap_area = pystack_area = nullptr;
}

// ---- Running files ----------------------------------------------------------------------------

// Runs the first of [names] that is a file, announcing it. Returns whether one ran.
static bool maybe_run_list(const char *const *names, size_t count) {
    std::memset(&supervisor_exec_result, 0, sizeof supervisor_exec_result);
    const char *found = nullptr;
    for (size_t i = 0; i < count && found == nullptr; i++) {
        if (xo_vfs_import_stat(names[i]) == XO_IMPORT_STAT_FILE) {
            found = names[i];
        }
    }
    supervisor_current_filename = found;
    if (found == nullptr) {
        return false;
    }
    erase_line();
    xo_hal_stdout_tx_str(found);
    console_print_compressed(XO_ERROR_TEXT(" output:\r\n"));
    supervisor_status_bar_update();
    pyexec_file(found, &supervisor_exec_result);
    supervisor_current_filename = nullptr;
    supervisor_status_bar_update();
    return true;
}

// Runs the configured next program, or the first default program there is.
static void run_program_files(void) {
    static const char *const default_names[] = {"code.txt", "code.py", "main.py", "main.txt"};
    static const char *const doubled_names[] = {"code.txt.py", "code.py.txt", "code.txt.txt", "code.py.py",
                                                "main.txt.py", "main.py.txt", "main.txt.txt", "main.py.py"};
    bool found = false;
    supervisor_next_code_info_t *next = next_code_configuration;
    if (next != nullptr && next->filename[0] != '\0') {
        // The working directory applies once the filesystem offers one; names resolve from /.
        found = maybe_run_list(&next->filename, 1);
        if (!found) {
            serial_write(next->filename);
            serial_write_compressed(XO_ERROR_TEXT(" not found.\r\n"));
        }
    }
    if (!found) {
        found = maybe_run_list(default_names, sizeof default_names / sizeof default_names[0]);
    }
    if (!found && maybe_run_list(doubled_names, sizeof doubled_names / sizeof doubled_names[0])) {
        serial_write_compressed(XO_ERROR_TEXT("WARNING: Your code filename has two extensions\r\n"));
    }
}

// ---- The wait after a run ---------------------------------------------------------------------

// The status LED's answer to how the run ended: [blinks] flashes of [color] every cycle.
struct led_pattern_t {
    uint32_t color;
    uint32_t blinks;
};

static led_pattern_t led_pattern_for(int return_code, safe_mode_t safe_mode) {
    if (return_code == PYEXEC_RESULT_ERROR || return_code == PYEXEC_RESULT_INTERRUPTED) {
        return {0x300000, 2};
    }
    if (safe_mode != SAFE_MODE_NONE) {
        return {0x303000, 3};
    }
    return {0x003000, 1};
}

static void print_wait_text(safe_mode_t safe_mode) {
    erase_line();
    if (autoreload_is_enabled()) {
        serial_write_compressed(
            XO_ERROR_TEXT("Auto-reload is on. Simply save files over USB to run them or enter REPL to disable.\r\n"));
    } else {
        serial_write_compressed(XO_ERROR_TEXT("Auto-reload is off.\r\n"));
    }
    if (safe_mode != SAFE_MODE_NONE) {
        serial_write_compressed(XO_ERROR_TEXT("Running in safe mode! Not running saved code.\r\n"));
        print_safe_mode_message(safe_mode);
    }
    serial_write("\r\n");
    serial_write_compressed(XO_ERROR_TEXT("Press any key to enter the REPL. Use CTRL-D to reload.\r\n"));
}

// While an auto-reload waits for the host's writes to settle, the wait looks again this
// often, so that the reload comes when it is due rather than at the LED's next edge.
static constexpr uint64_t AUTORELOAD_POLL_MS = 50;

// Sleeps [ms] milliseconds at most; input, a reload request or background work ends the
// sleep early.
static void sleep_ms(uint64_t ms) {
    if (autoreload_pending() && ms > AUTORELOAD_POLL_MS) {
        ms = AUTORELOAD_POLL_MS;
    }
    if (ms == 0) {
        return;
    }
    port_interrupt_after_ticks((uint32_t)((ms * 1024 + 999) / 1000));
    port_idle_until_interrupt();
}

// Waits for CTRL-D, a key or an auto-reload, blinking [pattern]. Returns skip_repl (true:
// run the program again), starting from [skip_repl]; adds to [*stickiness].
static bool wait_after_run(safe_mode_t safe_mode, led_pattern_t pattern, bool skip_repl, uint8_t *stickiness) {
    bool printed = false;
    uint64_t start = port_ticks_ms64();
    const uint64_t blink_ms = pattern.blinks * 400ull, cycle_ms = blink_ms + 5000;
    for (;;) {
        background_callback_run_all();
        if (autoreload_ready()) {
            *stickiness |= SUPERVISOR_NEXT_CODE_OPT_STICKY_ON_RELOAD;
            autoreload_reset();
            return true;
        }
        if (serial_connected() && serial_bytes_available() > 0 && !autoreload_pending()) {
            if (serial_read() == 4) {
                supervisor_set_run_reason(RUN_REASON_REPL_RELOAD);
                return true;
            }
            return false;  // the key only wakes the REPL; it is not passed on
        }
        if (!printed && serial_connected() && !autoreload_pending()) {
            print_wait_text(safe_mode);
            printed = true;
        }
        printed = printed && serial_connected();  // write it again after a reconnect

        uint64_t d = port_ticks_ms64() - start;
        if (d < blink_ms) {
            bool on = d % 400 < 100;
            port_status_led(on ? pattern.color : 0);
            sleep_ms((on ? 100 : 400) - d % 400);
        } else if (d < cycle_ms) {
            port_status_led(0);
            sleep_ms(cycle_ms - d);
        } else {
            start = port_ticks_ms64();
        }
    }
    return skip_repl;
}

// The program run and the wait after it. Returns skip_repl: true to run the program
// again, false to go to the REPL.
static bool run_code_py(safe_mode_t safe_mode) {
    bool skip_repl = false, skip_wait = false;
    uint8_t next_code_options = 0;
    uint8_t stickiness = SUPERVISOR_NEXT_CODE_OPT_NEWLY_SET;
    std::memset(&supervisor_exec_result, 0, sizeof supervisor_exec_result);
    if (safe_mode == SAFE_MODE_NONE && !autoreload_pending()) {
        start_xo(SAFE_MODE_NONE);
        if (next_code_configuration != nullptr) {
            next_code_configuration->options &= (uint8_t)~SUPERVISOR_NEXT_CODE_OPT_NEWLY_SET;
            next_code_options = next_code_configuration->options;
        }
        run_program_files();
        if ((supervisor_exec_result.return_code & PYEXEC_RESULT_RELOAD) &&
            supervisor_get_run_reason() == RUN_REASON_AUTO_RELOAD) {
            serial_write_compressed(XO_ERROR_TEXT("\r\nCode stopped by auto-reload. Reloading soon.\r\n"));
        } else {
            serial_write_compressed(XO_ERROR_TEXT("\r\nCode done running.\r\n"));
        }
        cleanup_after_vm(supervisor_exec_result.exception);
        supervisor_exec_result.exception = XO_OBJ_NULL;

        int code = supervisor_exec_result.return_code;
        if (code & PYEXEC_RESULT_RELOAD) {
            stickiness |= SUPERVISOR_NEXT_CODE_OPT_STICKY_ON_RELOAD;
            // An explicit reload restarts at once; an auto-reload lets the writes settle.
            skip_wait = supervisor_get_run_reason() != RUN_REASON_AUTO_RELOAD;
        } else if (code == 0) {
            stickiness |= SUPERVISOR_NEXT_CODE_OPT_STICKY_ON_SUCCESS;
            skip_wait = (next_code_options & SUPERVISOR_NEXT_CODE_OPT_RELOAD_ON_SUCCESS) != 0;
        } else {
            stickiness |= SUPERVISOR_NEXT_CODE_OPT_STICKY_ON_ERROR;
            skip_wait = (next_code_options & SUPERVISOR_NEXT_CODE_OPT_RELOAD_ON_ERROR) != 0;
        }
        if (code & PYEXEC_RESULT_EXIT) {
            skip_wait = true;  // sys.exit(): straight to the REPL
            skip_repl = false;
        } else {
            skip_repl = skip_wait;
        }
    }
    led_pattern_t pattern = led_pattern_for(supervisor_exec_result.return_code, safe_mode);
    if (!skip_wait) {
        skip_repl = wait_after_run(safe_mode, pattern, skip_repl, &stickiness);
    }
    if (next_code_configuration != nullptr && (next_code_configuration->options & stickiness) == 0) {
        supervisor_next_code_clear();
    }
    port_status_led(0);
    return skip_repl;
}

// ---- The REPL run -----------------------------------------------------------------------------

static int repl_run(safe_mode_t safe_mode) {
    start_xo(safe_mode);
    autoreload_suspend(AUTORELOAD_SUSPEND_REPL);
    if (safe_mode == SAFE_MODE_NONE) {
        static const char *const repl_py[] = {"repl.py"};
        maybe_run_list(repl_py, 1);
    }
    port_status_led(0x303030);
    int exit_code;
    if (pyexec_mode_kind == PYEXEC_MODE_RAW_REPL) {
        supervisor_status_bar_suspend();
        exit_code = pyexec_raw_repl();
        supervisor_status_bar_resume();
    } else {
        supervisor_current_filename = "REPL";
        supervisor_status_bar_update();
        exit_code = pyexec_friendly_repl();
        supervisor_current_filename = nullptr;
        supervisor_status_bar_update();
    }
    cleanup_after_vm(XO_OBJ_SENTINEL);
    port_status_led(0);
    autoreload_resume(AUTORELOAD_SUSPEND_REPL);
    supervisor_set_run_reason(RUN_REASON_REPL_RELOAD);
    return exit_code;
}

// ---- Boot -------------------------------------------------------------------------------------

// The banner, board id and processor id lines that open boot_out.txt.
static void print_board_identity(void) {
    static const char identity[] = XO_BOARD_BANNER "\nBoard ID:" XO_BOARD_ID "\nUID:";
    xo_hal_stdout_tx_strn_cooked(identity, sizeof identity - 1);
    uint8_t uid[COMMON_HAL_MCU_PROCESSOR_UID_LENGTH];
    common_hal_mcu_processor_get_uid(uid);
    for (uint8_t byte : uid) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02X", byte);
        xo_hal_stdout_tx_str(hex);
    }
    xo_hal_stdout_tx_strn_cooked("\n", 1);
}

// Whether /boot_out.txt already holds exactly [capture]: then it is not written again,
// which spares the flash on every boot.
static bool boot_output_unchanged(fs_user_mount_t *drive, const vstr_t *capture) {
    static char old[BOOT_OUTPUT_MAX + 1];
    tfat_file_t file;
    filesystem_lock_volume();
    bool same = false;
    if (tfat_open(&drive->fatfs, &file, "/boot_out.txt", TFAT_O_READ) == FR_OK) {
        uint32_t got = 0;
        same = tfat_read(&file, old, (uint32_t)capture->len + 1, &got) == FR_OK && got == capture->len &&
               std::memcmp(old, capture->buf, capture->len) == 0;
        (void)tfat_close(&file);
    }
    filesystem_unlock_volume();
    return same;
}

// Writes [capture] as /boot_out.txt; a failure leaves the board running as it is.
static void save_boot_output(fs_user_mount_t *drive, const vstr_t *capture) {
    tfat_file_t file;
    filesystem_lock_volume();
    if (tfat_open(&drive->fatfs, &file, "/boot_out.txt", TFAT_O_WRITE | TFAT_O_CREATE_ALWAYS) == FR_OK) {
        uint32_t put = 0;
        (void)tfat_write(&file, capture->buf, (uint32_t)capture->len, &put);
        (void)tfat_close(&file);
    }
    filesystem_unlock_volume();
    filesystem_flush();
}

// boot.py, once after each reset, with its output captured for boot_out.txt.
static void run_boot_py(safe_mode_t safe_mode) {
    if (safe_mode == SAFE_MODE_NO_HEAP) {
        return;
    }
    start_xo(safe_mode);
    usb_set_defaults();
    fs_user_mount_t *drive = filesystem_tarnlight();
    if (drive != nullptr && safe_mode == SAFE_MODE_NONE && XO_STATE_VM(vfs_mount_table) != nullptr) {
        supervisor_status_bar_suspend();
        vstr_t capture;
        vstr_init(&capture, 512);
        boot_output = &capture;
        // boot.py and the record of its output may write while the USB host may too.
        filesystem_set_ignore_write_protection(drive, true);
        print_board_identity();
        static const char *const boot_names[] = {"boot.py", "boot.txt"};
        maybe_run_list(boot_names, 2);
        boot_output = nullptr;
        supervisor_status_bar_resume();
        if (!boot_output_unchanged(drive, &capture)) {
            xo_hal_delay_ms(1000);
            save_boot_output(drive, &capture);
        }
        filesystem_set_ignore_write_protection(drive, false);
    }
    cleanup_after_vm(supervisor_exec_result.exception);
    supervisor_exec_result.exception = XO_OBJ_NULL;
}

static void boot(void) {
    set_safe_mode((safe_mode_t)port_init());
    port_heap_init();
    serial_early_init();
    erase_line();
    if (get_safe_mode() == SAFE_MODE_NONE) {
        set_safe_mode(wait_for_safe_mode_reset());
    }
    supervisor_status_bar_init();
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
    run_boot_py(get_safe_mode());
    // USB starts only after boot.py, so that boot.py can choose the USB configuration.
    usb_init();
    serial_init();
    supervisor_status_bar_request_update(true);
}

int tarnlight_main(void) {
    boot();
    bool first = true;
    int exit_code = PYEXEC_RESULT_EXIT;
    bool skip_repl = true;
    for (;;) {
        if (exit_code & (PYEXEC_RESULT_EXIT | PYEXEC_RESULT_RELOAD)) {
            if (!first) {
                serial_write_compressed(XO_ERROR_TEXT("soft reboot\r\n"));
            }
            // A soft reboot in the raw REPL goes straight back to it without the program.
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
