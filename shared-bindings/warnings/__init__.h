// The warnings module: warn() and the one global filter simplefilter() sets.
#pragma once

#include "py/objmodule.h"

// The filter's actions (one byte of the interpreter state; 0 at power-up).
typedef enum : uint8_t {
    WARNINGS_DEFAULT = 0,
    WARNINGS_ERROR = 1,
    WARNINGS_IGNORE = 2,
    WARNINGS_ALWAYS = 3,
    WARNINGS_MODULE = 4,
    WARNINGS_ONCE = 5,
} warnings_action_t;

// Prints "<category>: <message>" to the console, raises category(message) or does nothing,
// as the filter says. [category] must be Warning or a subclass (TypeError "%q must be a
// subclass of %q" otherwise).
void common_hal_warnings_warn(const char *message, const xo_obj_type_t *category);
// Sets the filter; "error", "ignore" and "always" are the texts simplefilter takes.
void common_hal_warnings_simplefilter(warnings_action_t action);

extern const xo_obj_module_t xo_module_warnings;
