// The supervisor's run loop: boot, the program run, the wait, the REPL, soft reboot.
#pragma once

// The firmware's main routine, called on the main thread once the platform runs. Does not
// return in practice.
int tarnlight_main(void);

// Whether an interpreter exists now (between its start and the end of the run).
bool vm_is_running(void);

