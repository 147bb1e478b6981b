// Test support for the compiler and emitter tests: one interpreter for the whole program (a
// collected heap, the interned-string pools, the preallocated exceptions) and the program's
// main, which records the top of the machine stack for the collector.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "py/gc.h"
#include "py/objexcept.h"
#include "py/qstr.h"
#include "py/stackctrl.h"
#include "py/state.h"

namespace cenv {

inline char *main_stack_top;

class Interpreter : public ::testing::Environment {
  public:
    void SetUp() override {
        std::memset((void *)&xo_state_ctx, 0, sizeof(xo_state_ctx));
        xo_state_ctx.thread.stack_top = main_stack_top;
        xo_stack_set_limit(1024 * 1024);
        heap_ = static_cast<uint8_t *>(std::malloc(kHeapBytes));
        gc_init(heap_, heap_ + kHeapBytes);
        qstr_init();
        xo_obj_exception_initialize0(&XO_STATE_VM(xo_kbd_exception), &xo_type_KeyboardInterrupt);
        xo_obj_exception_initialize0(&XO_STATE_VM(xo_reload_exception), &xo_type_ReloadException);
    }
    void TearDown() override {
        gc_deinit();
        std::free(heap_);
    }

  private:
    // Room for the largest test modules (tens of thousands of names and nodes).
    static constexpr size_t kHeapBytes = 96 * 1024 * 1024;
    uint8_t *heap_ = nullptr;
};

}  // namespace cenv

int main(int argc, char **argv) {
    xo_stack_ctrl_init();
    cenv::main_stack_top = xo_state_ctx.thread.stack_top;
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new cenv::Interpreter);
    return RUN_ALL_TESTS();
}
