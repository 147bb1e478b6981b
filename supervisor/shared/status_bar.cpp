// The status bar: title writes, suspension and the deferred update.
#include "supervisor/shared/status_bar.h"

#include "py/xoconfig.h"
#include "supervisor/shared/background_callback.h"
#include "supervisor/shared/execution_status.h"
#include "supervisor/shared/serial.h"

supervisor_status_bar_t supervisor_status_bar;

static bool suspended;
static bool update_forced;
static background_callback_t update_callback;

void supervisor_status_bar_init(void) {
    supervisor_status_bar.console = true;
    supervisor_status_bar.display = true;
    supervisor_status_bar.updated = false;
    suspended = false;
    update_forced = false;
}

// The output switches as they were before the bar narrowed them to its own outputs.
struct saved_switches_t {
    bool console_disabled;
    bool display_disabled;
};

static saved_switches_t open_bar_outputs(void) {
    saved_switches_t saved;
    saved.console_disabled = serial_console_write_disable(!(supervisor_status_bar.console && serial_connected()));
    saved.display_disabled = serial_display_write_disable(!supervisor_status_bar.display);
    return saved;
}

static void close_bar_outputs(saved_switches_t saved) {
    serial_console_write_disable(saved.console_disabled);
    serial_display_write_disable(saved.display_disabled);
}

void supervisor_status_bar_update(void) {
    if (suspended) {
        update_forced = true;
        return;
    }
    update_forced = false;
    supervisor_status_bar.updated = true;
    saved_switches_t saved = open_bar_outputs();
    serial_write("\033]0;\xf0\x9f\x90\x8d");  // the snake emoji
    supervisor_execution_status();
    serial_write(" | " XO_VERSION "\033\\");
    close_bar_outputs(saved);
}

void supervisor_status_bar_clear(void) {
    if (!suspended) {
        saved_switches_t saved = open_bar_outputs();
        serial_write("\033]0;\033\\");
        close_bar_outputs(saved);
    }
}

static void deferred_update(void *data) {
    (void)data;
    if (update_forced) {
        supervisor_status_bar_update();
    }
}

void supervisor_status_bar_request_update(bool force) {
    if (force) {
        update_forced = true;
    }
    background_callback_add(&update_callback, deferred_update, nullptr);
}

void supervisor_status_bar_suspend(void) { suspended = true; }

void supervisor_status_bar_resume(void) {
    suspended = false;
    supervisor_status_bar_request_update(false);
}

void supervisor_status_bar_set_console(bool on) {
    if (supervisor_status_bar.console == on) {
        return;
    }
    if (supervisor_status_bar.updated) {
        supervisor_status_bar_clear();  // off the console while its flag still lets it through
    }
    supervisor_status_bar.console = on;
    supervisor_status_bar_update();
}

// This board has no display terminal yet, so there is no status line there to clear.
void supervisor_status_bar_set_display(bool on) {
    if (supervisor_status_bar.display == on) {
        return;
    }
    supervisor_status_bar.display = on;
    supervisor_status_bar_update();
}
