// The board's run directory, the state that survives a reset, and reset itself.
#pragma once

#include <cstdint>

// A reset re-executes the process with its original arguments, so every static starts
// fresh as on the board. What a warm reset keeps, the saved word and the cause of the
// reset, travels in the file `board-state` of the run directory: written just before the
// re-execution, read and removed when the new process sets its run directory. A process
// that ends any other way (quitting is pulling the plug) leaves no such file, and the next
// start is a power-on with a saved word of 0.

// Why the board last started.
enum sim_reset_cause_t {
    SIM_RESET_POWER_ON = 0,  // first start, or after the plug was pulled
    SIM_RESET_SOFTWARE = 1,  // sim_reboot(SIM_RESET_SOFTWARE): the firmware reset itself
    SIM_RESET_PIN = 2,       // the reset button (the control socket's reset command)
};

// Makes [path] the run directory (created with mode 0700 when missing), opens the kernel
// log there, and takes over the saved word and reset cause left by a reset. Call once at
// start, before the other services are used. Returns 0, or -XO_EIO when the directory
// cannot be made or used.
[[nodiscard]] int sim_run_dir_set(const char *path);

// Returns the run directory's absolute path, or null before sim_run_dir_set.
const char *sim_run_dir(void);

// Returns the cause of the last reset (SIM_RESET_POWER_ON until a run directory says
// otherwise).
sim_reset_cause_t sim_reset_cause(void);

// The word that survives a warm reset (not a power-on). Safe from any thread.
uint32_t sim_saved_word(void);
void sim_saved_word_set(uint32_t word);

// Resets the board: writes the saved word and [cause] to `board-state` (when a run
// directory is set) and re-executes the process. With SIM_RESET_POWER_ON it is a power
// cycle: the new process starts with a saved word of 0. Does not return; if the
// re-execution fails the process ends with status 1 after a kernel-log line.
[[noreturn]] void sim_reboot(sim_reset_cause_t cause);
