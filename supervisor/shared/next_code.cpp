// The next-program choice: one block in the supervisor heap.
#include "supervisor/shared/next_code.h"

#include <cstring>

#include "supervisor/port_heap.h"

// Keeps at most one choice, in a single heap block, so one port_free releases the record together
// with the texts its pointers lead into. Setting frees the old block, allocates and fills the new
// one, and publishes the pointer last.
supervisor_next_code_info_t *next_code_configuration;

void supervisor_next_code_clear(void) {
    if (next_code_configuration != nullptr) {
        port_free(next_code_configuration);
        next_code_configuration = nullptr;
    }
}

bool supervisor_next_code_set(const char *filename, const char *working_directory, uint8_t options,
                              size_t *failed_size) {
    // Neither argument may point into the current choice, which is freed here before the texts are
    // copied.
    supervisor_next_code_clear();
    if (options == 0 && filename[0] == '\0') {
        return true;
    }
    size_t name_len = std::strlen(filename);
    size_t dir_len = working_directory == nullptr ? 0 : std::strlen(working_directory);
    // "code.py" with "/lib" adds 8 + 5 bytes to the record; a null directory adds none.
    size_t size = sizeof(supervisor_next_code_info_t) + name_len + 1 + (working_directory ? dir_len + 1 : 0);
    auto *info = (supervisor_next_code_info_t *)port_malloc(size, false);
    if (info == nullptr) {
        *failed_size = size;
        return false;
    }
    char *text = (char *)(info + 1);
    std::memcpy(text, filename, name_len + 1);
    info->filename = text;
    info->working_directory = nullptr;
    if (working_directory != nullptr) {
        char *dir = text + name_len + 1;
        std::memcpy(dir, working_directory, dir_len + 1);
        info->working_directory = dir;
    }
    info->options = options | SUPERVISOR_NEXT_CODE_OPT_NEWLY_SET;
    next_code_configuration = info;
    return true;
}
