// The program chosen for the next run (supervisor.set_next_code_file), kept across soft
// reboots in the supervisor heap.
#pragma once

#include <cstddef>
#include <cstdint>

enum : uint8_t {
    SUPERVISOR_NEXT_CODE_OPT_RELOAD_ON_SUCCESS = 0x01,
    SUPERVISOR_NEXT_CODE_OPT_RELOAD_ON_ERROR = 0x02,
    SUPERVISOR_NEXT_CODE_OPT_STICKY_ON_SUCCESS = 0x04,
    SUPERVISOR_NEXT_CODE_OPT_STICKY_ON_ERROR = 0x08,
    SUPERVISOR_NEXT_CODE_OPT_STICKY_ON_RELOAD = 0x10,
    SUPERVISOR_NEXT_CODE_OPT_NEWLY_SET = 0x20,
};

// One supervisor-heap block: this record, then the file name and the working directory as
// zero-terminated texts. An empty file name sets only the options.
struct supervisor_next_code_info_t {
    uint8_t options;
    const char *working_directory;  // null: stay where the run starts
    const char *filename;
};

// The current choice, or null.
extern supervisor_next_code_info_t *next_code_configuration;

// Frees the current choice.
void supervisor_next_code_clear(void);

// Replaces the choice with [filename] (may be empty), [working_directory] (may be null)
// and [options] (NEWLY_SET is added). Options 0 with an empty name only clears. Returns
// false, with the size it asked for in [*failed_size], when the supervisor heap cannot hold
// the block; the old choice is gone then too.
[[nodiscard]] bool supervisor_next_code_set(const char *filename, const char *working_directory, uint8_t options,
                                            size_t *failed_size);
