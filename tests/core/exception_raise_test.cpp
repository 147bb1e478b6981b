// The raise helpers: each delivers the right type and text by non-local return.
#include "tests/core/exception_support.h"

#include "py/xoerrno.h"
#include "supervisor/shared/translate/translate.h"

namespace {

using exctest::Interp;
using exctest::raised_by;
using exctest::text_of;

// Runs the raise helpers one by one from a table and checks what arrives at the handler. Each row
// pairs a call with the exact type and the full uncaught text expected from it, and the first test
// walks the rows through raised_by, which turns the non-local return into an ordinary result. A
// second test looks at the stored arguments instead of the printed text. To cover a new helper,
// add a row.
struct raise_case_t {
    const char *what;
    void (*raise)();
    const xo_obj_type_t *type;
    const char *text;  // the exception printed as an uncaught one prints it (PRINT_EXC)
};

// The lambdas capture nothing, which is what lets them convert to plain function pointers.
// Anything that needs the heap, such as exctest::str("x"), must be made inside the lambda, because
// the table is set up before the fixture has prepared the interpreter. The null rows expect an
// empty text after the colon, and the AttributeError row shows that a helper without varg passes
// "%s" through unformatted.
const raise_case_t kRaises[] = {
    {"msg", [] { xo_raise_msg(&xo_type_KeyError, XO_ERROR_TEXT("division by zero")); },
     &xo_type_KeyError, "KeyError: division by zero"},
    {"msg null", [] { xo_raise_msg(&xo_type_EOFError, nullptr); }, &xo_type_EOFError, "EOFError: "},
    {"msg_varg", [] { xo_raise_msg_varg(&xo_type_TypeError, XO_ERROR_TEXT("can't convert %s to int"), "thing"); },
     &xo_type_TypeError, "TypeError: can't convert thing to int"},
    {"msg_str", [] { xo_raise_msg_str(&xo_type_ImportError, "no module named 'x'"); },
     &xo_type_ImportError, "ImportError: no module named 'x'"},
    {"msg_str null", [] { xo_raise_msg_str(&xo_type_ImportError, nullptr); }, &xo_type_ImportError, "ImportError: "},
    {"ValueError", [] { xo_raise_ValueError(XO_ERROR_TEXT("division by zero")); },
     &xo_type_ValueError, "ValueError: division by zero"},
    {"ValueError_varg", [] { xo_raise_ValueError_varg(XO_ERROR_TEXT("%q must be of type %q or %q, not %q"),
                                                     XO_QSTR_args, XO_QSTR_tuple, XO_QSTR_None, XO_QSTR_int); },
     &xo_type_ValueError, "ValueError: args must be of type tuple or None, not int"},
    {"TypeError", [] { xo_raise_TypeError(nullptr); }, &xo_type_TypeError, "TypeError: "},
    {"TypeError_varg", [] { xo_raise_TypeError_varg(XO_ERROR_TEXT("%s"), "t"); }, &xo_type_TypeError, "TypeError: t"},
    {"AttributeError", [] { xo_raise_AttributeError(XO_ERROR_TEXT("%s")); }, &xo_type_AttributeError,
     "AttributeError: %s"},
    {"RuntimeError", [] { xo_raise_RuntimeError(XO_ERROR_TEXT("maximum recursion depth exceeded")); },
     &xo_type_RuntimeError, "RuntimeError: maximum recursion depth exceeded"},
    {"RuntimeError_varg", [] { xo_raise_RuntimeError_varg(XO_ERROR_TEXT("memory allocation failed, allocating %u bytes"), 12u); },
     &xo_type_RuntimeError, "RuntimeError: memory allocation failed, allocating 12 bytes"},
    {"IndexError", [] { xo_raise_IndexError(nullptr); }, &xo_type_IndexError, "IndexError: "},
    {"IndexError_varg", [] { xo_raise_IndexError_varg(XO_ERROR_TEXT("%s"), "i"); }, &xo_type_IndexError, "IndexError: i"},
    {"NotImplementedError", [] { xo_raise_NotImplementedError(nullptr); }, &xo_type_NotImplementedError,
     "NotImplementedError: "},
    {"NotImplementedError_varg", [] { xo_raise_NotImplementedError_varg(XO_ERROR_TEXT("%s"), "n"); },
     &xo_type_NotImplementedError, "NotImplementedError: n"},
    {"OverflowError_varg", [] { xo_raise_OverflowError_varg(XO_ERROR_TEXT("%s"), "o"); }, &xo_type_OverflowError,
     "OverflowError: o"},
    {"OSError_msg", [] { xo_raise_OSError_msg(XO_ERROR_TEXT("Permission denied")); }, &xo_type_OSError,
     "OSError: Permission denied"},
    {"OSError", [] { xo_raise_OSError(XO_ENOENT); }, &xo_type_OSError, "OSError: [Errno 2] No such file/directory"},
    {"OSError unknown", [] { xo_raise_OSError(99); }, &xo_type_OSError, "OSError: 99"},
    {"OSError name only", [] { xo_raise_OSError(XO_ETIMEDOUT); }, &xo_type_OSError, "OSError: [Errno 116] ETIMEDOUT"},
    {"OSError_errno_str", [] { xo_raise_OSError_errno_str(XO_EEXIST, exctest::str("x")); }, &xo_type_OSError,
     "OSError: [Errno 17] File exists: x"},
    {"type_arg", [] { xo_raise_type_arg(&xo_type_SystemExit, xo_obj_new_small_int(3)); }, &xo_type_SystemExit,
     "SystemExit: 3"},
    {"StopIteration", [] { xo_raise_StopIteration(xo_obj_new_small_int(5)); }, &xo_type_StopIteration,
     "StopIteration: 5"},
    {"StopIteration null", [] { xo_raise_StopIteration(XO_OBJ_NULL); }, &xo_type_StopIteration, "StopIteration: "},
    {"int conversion", [] { xo_raise_TypeError_int_conversion(xo_const_none); }, &xo_type_TypeError,
     "TypeError: can't convert NoneType to int"},
    {"ZeroDivisionError", [] { xo_raise_ZeroDivisionError(); }, &xo_type_ZeroDivisionError,
     "ZeroDivisionError: division by zero"},
    {"recursion", [] { xo_raise_recursion_depth(); }, &xo_type_RuntimeError,
     "RuntimeError: maximum recursion depth exceeded"},
    {"m_malloc_fail", [] { m_malloc_fail(1234); }, &xo_type_MemoryError,
     "MemoryError: memory allocation failed, allocating 1234 bytes"},
};

// All rows share one fixture and so one 64 KB heap, which is not renewed between them. Rows added
// here use up the same room as the earlier ones.
TEST_F(Interp, EveryRaiseHelperDeliversItsTypeAndText) {
    for (const raise_case_t &c : kRaises) {
        SCOPED_TRACE(c.what);
        xo_obj_t exc = raised_by(c.raise);
        // A null result means the helper returned normally. The check ends the whole test, so the
        // null is not used below, but the rows after it do not run either.
        ASSERT_NE(exc, XO_OBJ_NULL);
        // Comparing the type pointers demands the exact type, so a subclass of the expected one
        // would fail.
        EXPECT_EQ(xo_obj_get_type(exc), c.type);
        EXPECT_EQ(text_of(exc, PRINT_EXC), c.text);
        // The emergency object stands in when an exception cannot be allocated. Its type and text
        // could still look right, so only its address shows that the normal path was not taken.
        EXPECT_NE(exc, &XO_STATE_VM(xo_emergency_exception_obj)) << "the heap had room";
    }
}

// Printed text alone cannot tell the number 5 from the string "5", so this compares the kept
// values themselves.
TEST_F(Interp, RaiseArgumentsAreKeptAsValues) {
    xo_obj_t stop = raised_by([] { xo_raise_StopIteration(xo_obj_new_small_int(5)); });
    EXPECT_EQ(xo_obj_exception_get_value(stop), xo_obj_new_small_int(5));
    xo_obj_t os = raised_by([] { xo_raise_OSError(XO_EROFS); });
    xo_obj_exception_t *e = xo_obj_exception_get_native(os);
    // The length is asserted first because items[0] may only be read when there is an argument.
    ASSERT_EQ(e->args->len, 1u);
    // OSError keeps the bare number 30. The "[Errno 30]" wording is not stored among the arguments
    // but appears when the exception is printed.
    EXPECT_EQ(e->args->items[0], xo_obj_new_small_int(30));
}

}  // namespace
