// The errno module: the board's error numbers by name, errno.errorcode, and the texts that
// OSError messages show for them.
#pragma once

#include <cstddef>

#include "py/obj.h"
#include "py/qstr.h"

// The module's globals: __name__, every error name bound to its number, and `errorcode`
// (a dict from each number to its name as a str).
extern const xo_obj_dict_t xo_module_errno_globals;
// errno.errorcode.
extern const xo_obj_dict_t xo_module_errno_errorcode;

// The text for the error number [errno_val] (a small int): a description for the common
// numbers when it fits [len] bytes of [buf] (written there), else the number's name
// ("EAGAIN"), or null for anything else, including values that are not small ints.
const char *xo_common_errno_to_str(xo_obj_t errno_val, char *buf, size_t len);
// The name of the error number [errno_val] (a small int) as a qstr, or XO_QSTRnull.
qstr xo_errno_to_str(xo_obj_t errno_val);
