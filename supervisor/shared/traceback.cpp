// The previous traceback, printed twice: once to learn its length, once into its block.
#include "supervisor/shared/traceback.h"

#include "py/misc.h"
#include "py/objexcept.h"
#include "py/print.h"
#include "py/state.h"
#include "supervisor/port_heap.h"

// Keeps at most one text in a supervisor-heap block owned here; each supervisor_keep_traceback()
// call frees the old block, so a pointer from the getter lasts only until the next call.
static char *prev_traceback_string;

const char *supervisor_get_previous_traceback(void) { return prev_traceback_string; }

static void count_bytes(void *data, const char *str, size_t len) {
    (void)str;
    *(size_t *)data += len;
}

static void add_to_vstr(void *data, const char *str, size_t len) { vstr_add_strn((vstr_t *)data, str, len); }

void supervisor_keep_traceback(xo_obj_t exception) {
    port_free(prev_traceback_string);
    // Cleared before the early returns below, which would otherwise leave a pointer to the freed
    // block.
    prev_traceback_string = nullptr;
    if (exception == XO_OBJ_NULL || exception == (xo_obj_t)&XO_STATE_VM(xo_reload_exception)) {
        return;
    }
    size_t n = 0;
    xo_print_t counter = {&n, count_bytes};
    xo_obj_print_exception(&counter, exception);
    // The extra byte is for the terminator: 40 printed bytes take a block of 41.
    char *text = (char *)port_malloc(n + 1, false);
    if (text == nullptr) {
        return;
    }
    vstr_t vstr;
    vstr_init_fixed_buf(&vstr, n + 1, text);
    xo_print_t into = {&vstr, add_to_vstr};
    xo_obj_print_exception(&into, exception);
    text[vstr.len] = '\0';
    prev_traceback_string = text;
}
