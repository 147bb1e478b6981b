// tarnlight-run FILE.py: runs one program file on the interpreter and exits with its status.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "py/gc.h"
#include "py/objdict.h"
#include "py/objexcept.h"
#include "py/objfun_native.h"
#include "py/pystack.h"
#include "py/runtime.h"
#include "py/stackctrl.h"
#include "py/state.h"
#include "py/xoconfig.h"
#include "shared/runtime/run_source.h"

static void write_to(void *data, const char *str, size_t len) {
    std::fwrite(str, 1, len, (FILE *)data);
}

// Until the builtins exist, programs run here get a plain print(*args): str of each
// argument, separated by spaces, then a newline.
static xo_obj_t run_print(size_t n_args, const xo_obj_t *args) {
    xo_print_t out = {stdout, write_to};
    for (size_t i = 0; i < n_args; ++i) {
        if (i > 0) {
            xo_print_str(&out, " ");
        }
        xo_obj_print_helper(&out, args[i], PRINT_STR);
    }
    xo_print_str(&out, "\n");
    return xo_const_none;
}
static XO_DEFINE_CONST_FUN_OBJ_VAR(run_print_obj, 0, run_print);

// The exception types programs name, until the builtins provide them.
static const xo_obj_type_t *const run_exception_types[] = {
    &xo_type_BaseException, &xo_type_Exception, &xo_type_ValueError, &xo_type_TypeError,
    &xo_type_KeyError, &xo_type_IndexError, &xo_type_RuntimeError, &xo_type_StopIteration,
    &xo_type_GeneratorExit, &xo_type_ZeroDivisionError, &xo_type_NameError,
    &xo_type_KeyboardInterrupt, &xo_type_AttributeError, &xo_type_AssertionError,
};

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

static char *read_file(const char *path, size_t *len) {
    FILE *f = std::fopen(path, "rb");
    if (f == nullptr) {
        return nullptr;
    }
    std::fseek(f, 0, SEEK_END);
    long n = std::ftell(f);
    std::fseek(f, 0, SEEK_SET);
    char *buf = (char *)std::malloc((size_t)n + 1);
    *len = std::fread(buf, 1, (size_t)n, f);
    std::fclose(f);
    return buf;
}

int main(int argc, char **argv) {
    const char *path = nullptr;
    size_t heap_size = 1024 * 1024, pystack_size = 32 * 1024;
    bool dis = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--heap") == 0 && i + 1 < argc) {
            heap_size = parse_size(argv[++i]);
        } else if (std::strcmp(argv[i], "--pystack") == 0 && i + 1 < argc) {
            pystack_size = parse_size(argv[++i]);
        } else if (std::strcmp(argv[i], "--dis") == 0) {
            dis = true;
        } else {
            path = argv[i];
        }
    }
    if (path == nullptr) {
        std::fprintf(stderr, "usage: tarnlight-run FILE.py [--heap SIZE] [--pystack SIZE] [--dis]\n");
        return 2;
    }
    size_t len;
    char *src = read_file(path, &len);
    if (src == nullptr) {
        std::fprintf(stderr, "tarnlight-run: can't open %s\n", path);
        return 2;
    }
    xo_stack_ctrl_init();
    xo_stack_set_limit(256 * 1024);
    void *heap = std::malloc(heap_size);
    void *pystack = std::malloc(pystack_size);
    gc_init(heap, (char *)heap + heap_size);
    xo_init();
    xo_pystack_init(pystack, (char *)pystack + pystack_size);

    xo_obj_dict_t *ns = xo_run_new_namespace(XO_QSTR___main__);
    xo_obj_dict_store(ns, XO_OBJ_NEW_QSTR(XO_QSTR_print), (xo_obj_t)&run_print_obj);
    for (const xo_obj_type_t *t : run_exception_types) {
        xo_obj_dict_store(ns, XO_OBJ_NEW_QSTR(t->name), (xo_obj_t)t);
    }
    xo_print_t out = {stdout, write_to};
    xo_obj_t exc = xo_run_source(src, len, qstr_from_str(path), ns, dis ? &out : nullptr);
    std::fflush(stdout);
    int status = 0;
    if (exc != XO_OBJ_NULL) {
        xo_print_t err = {stderr, write_to};
        xo_obj_print_exception(&err, exc);
        status = 1;
    }
    gc_deinit();
    std::free(pystack);
    std::free(heap);
    std::free(src);
    return status;
}
