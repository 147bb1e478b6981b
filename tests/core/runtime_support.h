// Shared pieces of the runtime tests: a fresh interpreter made by xo_init over a test heap
// and Python stack, and the raised exception's type name and message as text.
// Include it from exactly one file of a test program.
#pragma once

#include "container_support.h"
#include "py/argcheck.h"
#include "py/pystack.h"
#include "tests/support/cpython.h"

namespace rtest {

using namespace ctest;

// An interpreter set up the way the supervisor does it: heap, then xo_init, then the Python
// stack of [pystack_words] words, followed by a guard area that must stay untouched.
class Runtime : public Interp {
protected:
    static constexpr size_t kGuardWords = 64;
    static constexpr uintptr_t kGuardWord = 0x5a5a5a5a;
    virtual size_t pystack_words() const { return 1024; }

    void SetUp() override {
        Interp::SetUp();
        xo_init();
        pystack_ = static_cast<xo_obj_t *>(std::malloc((pystack_words() + kGuardWords) * sizeof(xo_obj_t)));
        for (size_t i = 0; i < kGuardWords; i++) {
            pystack_[pystack_words() + i] = (xo_obj_t)kGuardWord;
        }
        xo_pystack_init(pystack_, pystack_ + pystack_words());
    }

    void TearDown() override {
        EXPECT_EQ(xo_pystack_usage(), 0u) << "Python stack not given back";
        EXPECT_TRUE(guard_intact()) << "a write ran past the Python stack";
        std::free(pystack_);
        Interp::TearDown();
    }

    bool guard_intact() const {
        for (size_t i = 0; i < kGuardWords; i++) {
            if (pystack_[pystack_words() + i] != (xo_obj_t)kGuardWord) {
                return false;
            }
        }
        return true;
    }

    xo_obj_t *pystack_ = nullptr;
};

}  // namespace rtest
