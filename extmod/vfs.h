// The virtual filesystem as the import system sees it.
#pragma once

// What a path names, for the import search.
typedef enum {
    XO_IMPORT_STAT_NO_EXIST = 0,
    XO_IMPORT_STAT_DIR = 1,
    XO_IMPORT_STAT_FILE = 2,
} xo_import_stat_t;

// Whether [path] (zero-terminated) names nothing, a directory or a file. Never raises.
xo_import_stat_t xo_vfs_import_stat(const char *path);
