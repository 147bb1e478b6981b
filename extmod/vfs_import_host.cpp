// The import search over the host's own files, relative to the working directory. This is
// what the interpreter reads modules from until the board's mounted volumes take over.
#include "extmod/vfs.h"

#include <sys/stat.h>

xo_import_stat_t xo_vfs_import_stat(const char *path) {
    struct stat st;
    // An empty path is the current directory, as a mounted volume's root would be.
    if (stat(path[0] == '\0' ? "." : path, &st) != 0) {
        return XO_IMPORT_STAT_NO_EXIST;
    }
    return S_ISDIR(st.st_mode) ? XO_IMPORT_STAT_DIR : XO_IMPORT_STAT_FILE;
}
