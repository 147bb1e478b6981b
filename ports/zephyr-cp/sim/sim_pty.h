// Serial channels of the simulated USB device: one pseudo-terminal per channel, kept across resets.
#pragma once

#include <cstddef>

// A channel is the host end of a serial line. On a pty channel the firmware holds the
// master and also keeps the slave open, so that the line survives a terminal program
// closing it and the host sees the same device path after a reset. A reset re-executes the
// process: both descriptors are inherited, and their numbers travel in the environment
// variable TARNLIGHT_SIM_PTY_<NAME>, so the new process takes the same pty over instead of
// opening another. A stdio channel is the simulator's own terminal instead (input from
// descriptor 0, output to 1), switched to raw mode while the simulator runs.

struct sim_pty_t {
    const char *name;  // "console" or "data": the link RUN/<name> and the variable's suffix
    int in_fd;         // read end (the master, or 0), -1 when the channel is closed
    int out_fd;        // write end (the master, or 1)
    int slave_fd;      // the slave, kept open (-1 for stdio)
    char path[64];     // the slave's device path ("" for stdio)
};

// Opens channel [pty] ([pty]->name set by the caller) as a pty: takes over the one a
// previous process of this board left in the environment, or opens a new one in raw mode.
// Links RUN/<name> to the slave when [run_dir] is not null. Returns 0, or -XO_EIO.
[[nodiscard]] int sim_pty_open(sim_pty_t *pty, const char *run_dir);

// Makes [pty] the simulator's terminal (descriptors 0 and 1). When descriptor 0 is a
// terminal it is put in raw mode, and its old mode is restored by sim_pty_restore_stdio()
// and at process exit. Returns 0.
[[nodiscard]] int sim_pty_open_stdio(sim_pty_t *pty);

// Puts the simulator's terminal back into the mode it had before sim_pty_open_stdio.
// Safe to call more than once, and from a signal handler.
void sim_pty_restore_stdio(void);

// Writes [len] bytes of [data] to [pty], waiting at most [timeout_ms] in total for the
// host to take them. Returns the number of bytes written; the rest are the caller's to
// drop (nobody reads the channel).
size_t sim_pty_write(sim_pty_t *pty, const char *data, size_t len, int timeout_ms);
