// The board's control socket RUN/control: line commands that reset, power-cycle, press the button or unplug the board.
#pragma once

#include <cstddef>

// The control socket is a Unix stream socket in the run directory. A client sends command
// lines (LF-terminated, a CR before the LF is ignored) and gets reply lines back; every
// reply ends with one line that starts with "ok" or "error". Several clients may be
// connected at once, and one client may send many commands. The commands:
//
//   status       the status file's lines (pid, console, data, usb, disk, control,
//                reset-cause), then "ok"
//   reset        "ok reset": the reset pin. The process is re-executed; the saved word
//                survives and the board starts with reset cause "pin".
//   power-cycle  "ok power-cycle": as reset, but the saved word is cleared and the board
//                starts as from power-on.
//   button       "ok button": the boot button is held for SIM_CONTROL_BUTTON_MS and
//                released. Held during the reset window it puts the board into safe mode.
//   quit         "ok quit": pulls the plug. The process ends at once (status 0), nothing
//                is flushed and no reset state is kept.
//   help         the command list, then "ok"
//
// Anything else gets "error unknown command: <line>". After "ok reset", "ok power-cycle"
// and "ok quit" the connection closes (the process is gone or replaced).
//
// The listening socket survives a reset: its descriptor is inherited by the re-executed
// process (its number travels in the environment variable TARNLIGHT_SIM_CONTROL_FD), so a
// client that connects while the board restarts waits in the backlog and is served by the
// new process instead of being refused.

constexpr int SIM_CONTROL_BUTTON_MS = 250;

// Opens (or takes over from the process before a reset) the control socket in [run_dir]
// and starts the thread that serves it; [status_path] is the status file the status
// command reports. Returns 0, or -XO_EIO when the socket or the thread cannot be made
// (the board then runs without it).
[[nodiscard]] int sim_control_start(const char *run_dir, const char *status_path);

// Returns the control socket's path ("" before sim_control_start succeeded).
const char *sim_control_path(void);

// Returns whether the boot button is held now. Safe from any context.
bool sim_control_button_pressed(void);

// Serves one command [line] (without its line end): writes the reply lines to [fd]. Reset,
// power-cycle and quit do not return. Exposed for the board's own tests.
void sim_control_command(int fd, const char *line);
