// What the board runs now and how the last file run ended, for the run loop and the
// status bar.
#pragma once

#include "shared/runtime/pyexec.h"

// The outcome of the last file run by the run loop.
extern pyexec_result_t supervisor_exec_result;
// The file running now ("code.py", "boot.py", "repl.py" or "REPL"), or null.
extern const char *supervisor_current_filename;

// Writes the execution status to the console: the running file, else the last error as
// "<line>@<file> <type>", else "Done".
void supervisor_execution_status(void);
