// The runner and the REPLs: every file, REPL line and tool upload is compiled and run here.
#pragma once

#include <cstdint>

#include "py/obj.h"
#include "py/misc.h"

// How a run ended. return_code: 0 ok, PYEXEC_RESULT_ERROR, PYEXEC_RESULT_INTERRUPTED, or
// PYEXEC_RESULT_EXIT | exit value, or PYEXEC_RESULT_RELOAD.
typedef struct {
    int return_code;
    xo_obj_t exception;      // the uncaught exception, or null
    int exception_line;      // innermost traceback line, -1 if none, 0 before a run
    char exception_filename[33];
} pyexec_result_t;

constexpr int PYEXEC_RESULT_ERROR = 1;
constexpr int PYEXEC_RESULT_INTERRUPTED = 130;
constexpr int PYEXEC_RESULT_EXIT = 0x100;
constexpr int PYEXEC_RESULT_RELOAD = 0x800;

typedef enum { PYEXEC_MODE_FRIENDLY_REPL = 0, PYEXEC_MODE_RAW_REPL = 1 } pyexec_mode_kind_t;
// Which REPL is active; survives soft reboots.
extern pyexec_mode_kind_t pyexec_mode_kind;

constexpr unsigned PYEXEC_FLAG_PRINT_EOF = 0x01;
constexpr unsigned PYEXEC_FLAG_ALLOW_DEBUGGING = 0x02;
constexpr unsigned PYEXEC_FLAG_IS_REPL = 0x04;
constexpr unsigned PYEXEC_FLAG_SOURCE_IS_VSTR = 0x10;
constexpr unsigned PYEXEC_FLAG_SOURCE_IS_FILENAME = 0x20;
constexpr unsigned PYEXEC_FLAG_SOURCE_IS_READER = 0x40;
constexpr unsigned PYEXEC_FLAG_NO_INTERRUPT = 0x80;

// Input kinds of parse_compile_execute.
typedef enum { PYEXEC_INPUT_SINGLE = 0, PYEXEC_INPUT_FILE = 1 } pyexec_input_kind_t;

// Compiles and runs [source] (a vstr_t, a reader or a file name, as [exec_flags] says) as
// [input_kind]. Returns the result code; fills [result] when not null.
int parse_compile_execute(const void *source, pyexec_input_kind_t input_kind, unsigned exec_flags,
                          pyexec_result_t *result);

// Runs the file [filename] (file input). Returns the result code and fills [result].
int pyexec_file(const char *filename, pyexec_result_t *result);

// The friendly REPL (prompts, line editor, paste mode) and the raw REPL for host tools.
// Each returns 0 to switch REPL kind, or a code with PYEXEC_RESULT_EXIT or
// PYEXEC_RESULT_RELOAD for a soft reboot.
int pyexec_friendly_repl(void);
int pyexec_raw_repl(void);

// The banner line (without line end), shown by the friendly REPL and boot_out.txt.
extern const char pyexec_banner[];
