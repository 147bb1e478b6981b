// The kernel log: diagnostics of the platform and the supervisor, never on the user console.
#pragma once

#include <cstdarg>

// Lines go to the file `kernel.log` in the run directory. Lines logged before the run
// directory is known are kept (the first 4 KiB) and written when it is set. Each call is
// one write, so lines from different contexts do not interleave.

// Formats [fmt] as printf does and appends it to the kernel log. Safe from any context.
void sim_printk(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// As sim_printk with the arguments in [args].
void sim_vprintk(const char *fmt, va_list args);

// Opens `kernel.log` in directory [dir] for appending and writes the lines kept so far.
// Called by sim_run_dir_set. Returns false when the file cannot be opened (lines are then
// kept, up to the limit, for a later directory).
bool sim_log_open(const char *dir);
