// Shared pieces of the interpreter tests: a fresh interpreter with a Python stack, a
// namespace with the few names the programs use (print into a buffer, tname, the exception
// types), and a runner that returns what a program printed, with its uncaught exception.
// Include it from exactly one file of a test program.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "py/objdict.h"
#include "py/objexcept.h"
#include "py/objfun_native.h"
#include "py/pystack.h"
#include "py/runtime.h"
#include "shared/runtime/run_source.h"
#include "tests/core/value_test_support.h"
#include "tests/support/cpython.h"

namespace vmtest {

// What the program printed; appended to by its print().
inline std::string printed;

inline void append_out(void *data, const char *str, size_t len) {
    static_cast<std::string *>(data)->append(str, len);
}

inline xo_obj_t test_print(size_t n_args, const xo_obj_t *args) {
    xo_print_t out = {&printed, append_out};
    for (size_t i = 0; i < n_args; ++i) {
        if (i > 0) {
            xo_print_str(&out, " ");
        }
        xo_obj_print_helper(&out, args[i], PRINT_STR);
    }
    xo_print_str(&out, "\n");
    return xo_const_none;
}
inline XO_DEFINE_CONST_FUN_OBJ_VAR(test_print_obj, 0, test_print);

// tname(x): the name of x's type.
inline xo_obj_t test_tname(xo_obj_t x) {
    return XO_OBJ_NEW_QSTR(xo_obj_get_type(x)->name);
}
inline XO_DEFINE_CONST_FUN_OBJ_1(test_tname_obj, test_tname);

// The same names for CPython.
inline const char *kCpythonPrelude = "def tname(x): return type(x).__name__\n";

inline const xo_obj_type_t *const kExceptionTypes[] = {
    &xo_type_BaseException, &xo_type_Exception, &xo_type_ValueError, &xo_type_TypeError,
    &xo_type_KeyError, &xo_type_IndexError, &xo_type_RuntimeError, &xo_type_StopIteration,
    &xo_type_GeneratorExit, &xo_type_ZeroDivisionError, &xo_type_NameError,
    &xo_type_KeyboardInterrupt, &xo_type_AttributeError,
};

class VmTest : public vtest::Interp {
protected:
    size_t heap_bytes() const override { return 2 * 1024 * 1024; }
    virtual size_t pystack_bytes() const { return 64 * 1024; }

    void SetUp() override {
        Interp::SetUp();
        xo_init();
        pystack_ = std::malloc(pystack_bytes());
        xo_pystack_init(pystack_, (char *)pystack_ + pystack_bytes());
        printed.clear();
    }

    void TearDown() override {
        EXPECT_EQ(xo_pystack_usage(), 0u) << "a frame was left on the Python stack";
        std::free(pystack_);
        Interp::TearDown();
    }

    // A fresh namespace with print, tname and the exception types.
    xo_obj_dict_t *new_namespace() {
        xo_obj_dict_t *ns = xo_run_new_namespace(XO_QSTR___main__);
        xo_obj_dict_store(ns, XO_OBJ_NEW_QSTR(XO_QSTR_print), (xo_obj_t)&test_print_obj);
        xo_obj_dict_store(ns, XO_OBJ_NEW_QSTR(qstr_from_str("tname")), (xo_obj_t)&test_tname_obj);
        for (const xo_obj_type_t *t : kExceptionTypes) {
            xo_obj_dict_store(ns, XO_OBJ_NEW_QSTR(t->name), (xo_obj_t)t);
        }
        return ns;
    }

    // Runs [src] in [ns] (a fresh namespace when null); returns what it printed, followed
    // by "! Type: message" when an exception escaped.
    std::string run(const std::string &src, xo_obj_dict_t *ns = nullptr) {
        printed.clear();
        if (ns == nullptr) {
            ns = new_namespace();
        }
        xo_obj_t exc = xo_run_source(src.data(), src.size(), qstr_from_str("t.py"), ns);
        std::string out = printed;
        if (exc != XO_OBJ_NULL) {
            out += "! " + std::string(qstr_str(xo_obj_get_type(exc)->name));
            std::string msg = exception_message(exc);
            if (!msg.empty()) {
                out += ": " + msg;
            }
            out += "\n";
        }
        return out;
    }

    // What CPython prints for [src] (with the same prelude).
    static std::string cpython(const std::string &src) {
        return cpython_run(std::string(kCpythonPrelude) + src);
    }

    void *pystack_ = nullptr;
};

}  // namespace vmtest
