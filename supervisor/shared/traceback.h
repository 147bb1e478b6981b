// The previous traceback: the printed form of the last run's uncaught exception, kept in
// the supervisor heap across the soft reboot for supervisor.get_previous_traceback().
#pragma once

#include "py/obj.h"

// Replaces the kept text with the printed form of [exception]; null or the reload
// exception keeps nothing. No room in the supervisor heap keeps nothing either.
void supervisor_keep_traceback(xo_obj_t exception);

// The kept text, or null.
const char *supervisor_get_previous_traceback(void);
