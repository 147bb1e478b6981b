// tarnlight-run FILE.py: runs one program file on the interpreter and exits with its status.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "py/gc.h"
#include "py/modbuiltins.h"
#include "py/objdict.h"
#include "py/objexcept.h"
#include "py/objlist.h"
#include "py/objstr.h"
#include "py/print.h"
#include "py/pystack.h"
#include "py/runtime.h"
#include "py/stackctrl.h"
#include "py/state.h"
#include "py/xoconfig.h"
#include "ports/zephyr-cp/host/vfs_host.h"
#include "shared/runtime/run_source.h"
#include "shared/runtime/sys_stdio.h"
#include "shared-module/getpass/__init__.h"

static void write_to(void *data, const char *str, size_t len) {
    std::fwrite(str, 1, len, (FILE *)data);
}

static void program_output(const char *str, size_t len) {
    std::fwrite(str, 1, len, stdout);
}

// input() reads the program's stdin, one line at a time.
static int program_input(vstr_t *line) {
    std::fflush(stdout);
    int c;
    while ((c = std::getchar()) != EOF && c != '\n') {
        vstr_add_byte(line, (byte)c);
    }
    return c == EOF ? 4 : 0;
}

// sys.stdin reads the program's stdin.
static int program_input_byte(void) {
    std::fflush(stdout);
    return std::getchar();
}

static size_t parse_size(const char *s) {
    char *end;
    size_t v = std::strtoul(s, &end, 0);
    if (*end == 'k' || *end == 'K') {
        v *= 1024;
    } else if (*end == 'm' || *end == 'M') {
        v *= 1024 * 1024;
    }
    return v;
}

// The whole file at [path] (NUL-terminated, [*len] bytes), or null when it can't be read.
// Reads until end of file, so a pipe or a terminal (/dev/stdin) works as well as a file.
static char *read_file(const char *path, size_t *len) {
    FILE *f = std::fopen(path, "rb");
    if (f == nullptr) {
        return nullptr;
    }
    size_t size = 0, room = 4096;
    char *buf = (char *)std::malloc(room);
    for (;;) {
        if (buf == nullptr) {
            std::fclose(f);
            return nullptr;
        }
        size += std::fread(buf + size, 1, room - size - 1, f);
        if (size < room - 1) {
            break;
        }
        room *= 2;
        char *bigger = (char *)std::realloc(buf, room);
        if (bigger == nullptr) {
            std::free(buf);
        }
        buf = bigger;
    }
    bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed) {
        std::free(buf);
        return nullptr;
    }
    buf[size] = '\0';
    *len = size;
    return buf;
}

// The exit status for the exception [exc] that ended the program, printing it to stderr:
// SystemExit ends quietly with its code (None 0, an int itself, anything else printed and
// 1), as Python's own interpreter does; any other exception prints its traceback.
static int exit_status(xo_obj_t exc) {
    xo_print_t err = {stderr, write_to};
    if (!xo_obj_exception_match(exc, &xo_type_SystemExit)) {
        xo_obj_print_exception(&err, exc);
        return 1;
    }
    xo_obj_t code = xo_obj_exception_get_value(exc);
    if (code == xo_const_none) {
        return 0;
    }
    if (xo_obj_is_small_int(code)) {
        return (int)xo_obj_small_int_value(code);
    }
    xo_obj_print_helper(&err, code, PRINT_STR);
    xo_print_str(&err, "\n");
    return 1;
}

int main(int argc, char **argv) {
    const char *path = nullptr;
    // Ordinary programs (and the benchmark suite) fit in these; --heap and --pystack change them.
    size_t heap_size = 16 * 1024 * 1024, pystack_size = 32 * 1024;
    bool dis = false;
    int first_program_arg = argc;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--heap") == 0 && i + 1 < argc) {
            heap_size = parse_size(argv[++i]);
        } else if (std::strcmp(argv[i], "--pystack") == 0 && i + 1 < argc) {
            pystack_size = parse_size(argv[++i]);
        } else if (std::strcmp(argv[i], "--dis") == 0) {
            dis = true;
        } else {
            path = argv[i];
            first_program_arg = i;
            break;  // the rest are the program's own arguments
        }
    }
    if (path == nullptr) {
        std::fprintf(stderr, "usage: tarnlight-run [--heap SIZE] [--pystack SIZE] [--dis] FILE.py [ARG...]\n");
        return 2;
    }
    size_t len;
    char *src = read_file(path, &len);
    if (src == nullptr) {
        std::fprintf(stderr, "tarnlight-run: can't open %s: %s\n", path, std::strerror(errno));
        return 2;
    }
    xo_stack_ctrl_init();
    xo_stack_set_limit(256 * 1024);
    void *heap = std::malloc(heap_size);
    void *pystack = std::malloc(pystack_size);
    gc_init(heap, (char *)heap + heap_size);
    xo_init();
    xo_pystack_init(pystack, (char *)pystack + pystack_size);

    xo_print_console_redirect = program_output;
    // The host's own tree is the program's filesystem: host paths work as they are.
    xo_vfs_host_mount_root();
    xo_builtin_input_redirect = program_input;
    sys_stdio_input_redirect = program_input_byte;
    shared_module_getpass_input_redirect = program_input_byte;
    // sys.argv is the program and its arguments; modules are found beside the program.
    for (int i = first_program_arg; i < argc; ++i) {
        xo_obj_list_append((xo_obj_t)&XO_STATE_VM(xo_sys_argv_obj), xo_obj_new_str(argv[i], std::strlen(argv[i])));
    }
    const char *slash = std::strrchr(path, '/');
    xo_obj_t dir = slash == nullptr ? XO_OBJ_NEW_QSTR(XO_QSTR_) : xo_obj_new_str(path, (size_t)(slash - path));
    XO_STATE_VM(sys_mutable)[XO_SYS_MUTABLE_PATH] = xo_obj_new_list(1, &dir);

    xo_print_t out = {stdout, write_to};
    xo_obj_t exc = xo_run_source(src, len, qstr_from_str(path), &XO_STATE_VM(dict_main), dis ? &out : nullptr);
    std::fflush(stdout);
    int status = exc == XO_OBJ_NULL ? 0 : exit_status(exc);
    gc_deinit();
    std::free(pystack);
    std::free(heap);
    std::free(src);
    return status;
}
