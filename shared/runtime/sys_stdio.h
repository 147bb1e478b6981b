// The standard streams sys.stdin, sys.stdout and sys.stderr over the console.
#pragma once

#include "py/obj.h"

// A console stream: fd 0 reads, fd 1 and 2 write.
typedef struct _sys_stdio_obj_t {
    xo_obj_base_t base;
    int fd;
} sys_stdio_obj_t;

extern const sys_stdio_obj_t xo_sys_stdin_obj;
extern const sys_stdio_obj_t xo_sys_stdout_obj;
extern const sys_stdio_obj_t xo_sys_stderr_obj;

// When set, sys.stdin reads its bytes here instead of from the console (host tools that run
// programs without a board console); a negative result is the end of the input.
extern int (*sys_stdio_input_redirect)(void);
