// What every file object of a mounted filesystem shares: its printed form and its methods.
#pragma once

#include "py/obj.h"

// Prints a file object as "<io.%q %p>": its type's name and its address.
void xo_vfs_file_print(const xo_print_t *print, xo_obj_t self, xo_print_kind_t kind);

// The methods of file objects, all over the type's stream record: read, readinto,
// readline, readlines, write, flush, close, seek, tell, __del__ (closes), __enter__ and
// __exit__ (closes).
extern const xo_obj_dict_t xo_vfs_file_locals_dict;
