// Helpers of the value tests: the program entry, a fresh interpreter over a test heap, and
// running code under a handler to see what it raised. Include it from exactly one file of a
// test program.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "py/gc.h"
#include "py/nlr.h"
#include "py/obj.h"
#include "py/objexcept.h"
#include "py/objstr.h"
#include "py/qstr.h"
#include "py/stackctrl.h"
#include "py/state.h"

namespace vtest {

inline char *main_stack_top;

// A fresh interpreter for each test: zeroed state, a heap over [heap_bytes] of malloc
// memory, the read-only interned strings.
class Interp : public ::testing::Test {
protected:
    virtual size_t heap_bytes() const { return 256 * 1024; }

    void SetUp() override {
        xo_state_clear();
        xo_state_ctx.thread.stack_top = main_stack_top;
        xo_stack_set_limit(512 * 1024);
        heap_ = static_cast<uint8_t *>(std::malloc(heap_bytes()));
        gc_init(heap_, heap_ + heap_bytes());
        qstr_init();
    }

    void TearDown() override {
        EXPECT_EQ(XO_STATE_THREAD(nlr_top), nullptr) << "a handler was left registered";
        gc_deinit();
        qstr_reset();
        std::free(heap_);
    }

    uint8_t *heap_ = nullptr;
};

}  // namespace vtest

int main(int argc, char **argv) {
    xo_stack_ctrl_init();
    vtest::main_stack_top = xo_state_ctx.thread.stack_top;
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

// What a call raised: its type (null when it returned) and its message.
struct Raised {
    const xo_obj_type_t *type = nullptr;
    std::string message;
};

// The message text of the exception [exc] (its first argument, a str).
inline std::string exception_message(xo_obj_t exc) {
    xo_obj_t value = xo_obj_exception_get_value(exc);
    if (!xo_obj_is_str(value)) {
        return "";
    }
    size_t len;
    const byte *data = xo_obj_str_get_data_no_check(value, &len);
    return std::string((const char *)data, len);
}

// Runs [f] under a handler. [f] must not hold destructor-bearing objects itself.
template <typename F>
__attribute__((noinline)) Raised raised_by(F f) {
    Raised r;
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        f();
        nlr_pop();
        return r;
    }
    r.type = xo_obj_get_type(nlr.ret_val);
    r.message = exception_message(nlr.ret_val);
    return r;
}
