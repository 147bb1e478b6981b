// Shared pieces of the exception tests: the program entry, a fresh interpreter state over a
// test heap, a print sink that captures text, and ways to run code under a handler.
// Include it from exactly one file of a test program.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "py/gc.h"
#include "py/nlr.h"
#include "py/objexcept.h"
#include "py/objtuple.h"
#include "py/qstr.h"
#include "py/runtime.h"
#include "py/stackctrl.h"
#include "py/state.h"

// The supervisor heap: these tests never let the heap grow beyond its first area.
void *port_malloc(size_t size, bool dma_capable) {
    (void)size;
    (void)dma_capable;
    return nullptr;
}
void port_free(void *ptr) { (void)ptr; }
size_t port_heap_get_largest_free_size(void) { return 0; }

namespace exctest {
// What reached the console (xo_plat_print) since the test began.
inline std::string console;
}  // namespace exctest

// The console output, collected for the tests to read (through the sinks' redirect, which
// wins whether or not the board's console layer is linked in).
inline void console_capture(const char *str, size_t len) { exctest::console.append(str, len); }

namespace exctest {

inline char *main_stack_top;

// Captured text of a print sink. Plain storage: a jump may leave the printing frames.
struct capture_t {
    char text[8192];
    size_t len;
};

inline void capture_strn(void *data, const char *str, size_t len) {
    capture_t *c = static_cast<capture_t *>(data);
    size_t room = sizeof(c->text) - 1 - c->len;
    if (len > room) {
        len = room;
    }
    memcpy(c->text + c->len, str, len);
    c->len += len;
    c->text[c->len] = '\0';
}

// Prints with [print_fn] into a fresh capture and returns the text.
template <typename F>
std::string captured(F print_fn) {
    static capture_t cap;
    cap.len = 0;
    cap.text[0] = '\0';
    xo_print_t print = {&cap, capture_strn};
    print_fn(&print);
    return std::string(cap.text, cap.len);
}

// The text of [o] printed with [kind].
inline std::string text_of(xo_obj_t o, xo_print_kind_t kind) {
    return captured([&](const xo_print_t *p) { xo_obj_print_helper(p, o, kind); });
}

// The traceback text of [exc] as an uncaught exception.
inline std::string traceback_of(xo_obj_t exc, xo_int_t limit = 0) {
    return captured([&](const xo_print_t *p) { xo_obj_print_exception_with_limit(p, exc, limit); });
}

// Runs [fn] (which must raise) under a handler and returns what it raised, or null when
// it returned normally.
template <typename F>
__attribute__((noinline)) xo_obj_t raised_by(F fn) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        fn();
        nlr_pop();
        return XO_OBJ_NULL;
    }
    return static_cast<xo_obj_t>(nlr.ret_val);
}

// A str value holding [text] (interned, which the heap keeps for the whole run).
inline xo_obj_t str(const char *text) {
    return xo_obj_new_qstr(qstr_from_str(text));
}

// A fresh interpreter: heap over a buffer of [heap_bytes], read-only interned strings,
// the preallocated exceptions prepared.
class Interp : public ::testing::Test {
protected:
    virtual size_t heap_bytes() const { return 64 * 1024; }

    void SetUp() override {
        std::memset(static_cast<void *>(&xo_state_ctx), 0, sizeof(xo_state_ctx));
        console.clear();
        xo_print_console_redirect = console_capture;
        xo_state_ctx.thread.stack_top = main_stack_top;
        xo_stack_set_limit(1024 * 1024);
        heap_ = static_cast<uint8_t *>(std::malloc(heap_bytes()));
        gc_init(heap_, heap_ + heap_bytes());
        qstr_init();
        xo_obj_exception_initialize0(&XO_STATE_VM(xo_kbd_exception), &xo_type_KeyboardInterrupt);
        xo_obj_exception_initialize0(&XO_STATE_VM(xo_reload_exception), &xo_type_ReloadException);
    }

    void TearDown() override {
        EXPECT_EQ(XO_STATE_THREAD(nlr_top), nullptr) << "a handler was left registered";
        qstr_reset();  // no pool of the freed heap stays reachable
        gc_deinit();
        std::free(heap_);
    }

    uint8_t *heap_ = nullptr;
};

}  // namespace exctest

int main(int argc, char **argv) {
    xo_stack_ctrl_init();
    exctest::main_stack_top = xo_state_ctx.thread.stack_top;
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
