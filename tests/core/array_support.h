// Shared pieces of the array, struct and stream tests: the interpreter fixture of the VM
// tests with the array, struct and io names in every program's namespace (imported the
// same way for CPython), and a comparison of a program's output with CPython's.
// Include it from exactly one file of a test program.
#pragma once

#include "py/modio.h"
#include "py/objarray.h"
#include "shared-bindings/struct/struct.h"
#include "tests/vm/vm_support.h"

namespace atest {

// What CPython needs to see the same names.
inline const char *kImports =
    "from struct import *\n"
    "from array import array\n"
    "from io import StringIO, BytesIO\n";

class ArrayTest : public vmtest::VmTest {
protected:
    // Every entry of the module dict [globals] but __name__ goes into [ns].
    static void add_names(xo_obj_dict_t *ns, const xo_obj_dict_t *globals) {
        for (size_t i = 0; i < globals->map.used; i++) {
            xo_map_elem_t *e = &globals->map.table[i];
            if (e->key != XO_OBJ_NEW_QSTR(XO_QSTR___name__)) {
                xo_obj_dict_store(ns, e->key, e->value);
            }
        }
    }

    xo_obj_dict_t *lib_namespace() {
        xo_obj_dict_t *ns = new_namespace();
        add_names(ns, &xo_module_struct_globals);
        add_names(ns, &xo_module_array_globals);
        add_names(ns, &xo_module_io_globals);
        return ns;
    }

    std::string run_lib(const std::string &src) {
        return run(src, lib_namespace());
    }

    // The output of [src] here must equal CPython's.
    void expect_like_cpython(const std::string &src) {
        std::string ours = run_lib(src);
        std::string theirs = cpython(std::string(kImports) + src);
        ASSERT_FALSE(theirs.empty()) << src;
        EXPECT_EQ(ours, theirs) << src;
    }
};

}  // namespace atest
