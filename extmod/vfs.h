// The virtual filesystem as the import system sees it.
#pragma once

#include <cstddef>

#include "py/obj.h"

// What a path names, for the import search.
typedef enum {
    XO_IMPORT_STAT_NO_EXIST = 0,
    XO_IMPORT_STAT_DIR = 1,
    XO_IMPORT_STAT_FILE = 2,
} xo_import_stat_t;

// Whether [path] (zero-terminated) names nothing, a directory or a file. Never raises.
xo_import_stat_t xo_vfs_import_stat(const char *path);

// A mount: a path prefix and the filesystem object mounted there. The table
// (`vfs_mount_table` in the interpreter state) is a singly linked list, newest mount
// first, so the internal drive's entry "/" is last. `str` is the absolute mount path
// without a trailing "/" (except for the root), `len` its length; a len of 0 marks a
// record that is not mounted.
typedef struct _xo_vfs_mount_t {
    const char *str;
    size_t len;
    xo_obj_t obj;
    struct _xo_vfs_mount_t *next;
} xo_vfs_mount_t;
