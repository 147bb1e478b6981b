// The status bar: the terminal title line that shows what the board runs and how it ended.
#pragma once

// Where the bar is shown, and whether it was written yet. The supervisor module's
// status_bar object presents the first two.
struct supervisor_status_bar_t {
    bool console;  // on the serial console
    bool display;  // on the display terminal
    bool updated;  // written at least once
};
extern supervisor_status_bar_t supervisor_status_bar;

// Console and display on, not yet written. Once at boot.
void supervisor_status_bar_init(void);

// Writes the title "\033]0;🐍<status> | <version>\033\\" to the outputs the flags allow.
// While suspended, only asks for a forced update once resumed.
void supervisor_status_bar_update(void);
// Writes an empty title, unless suspended.
void supervisor_status_bar_clear(void);

// Holds the bar off (while boot.py output is captured, in the raw REPL) and lets it go
// again; resuming performs an update that was asked for meanwhile.
void supervisor_status_bar_suspend(void);
void supervisor_status_bar_resume(void);
// Asks for an update from background work; [force] makes it happen even when nothing
// asked before.
void supervisor_status_bar_request_update(bool force);

// Sets the console or display flag; a change clears the old bar from that output first
// (when it was written) and writes the bar again.
void supervisor_status_bar_set_console(bool on);
void supervisor_status_bar_set_display(bool on);

