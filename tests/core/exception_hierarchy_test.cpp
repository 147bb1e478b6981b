// The built-in exception types: names, parents, matching, and construction by make_new.
#include "tests/core/exception_support.h"

#include <cstdio>

namespace {

using exctest::Interp;

// Checks the built-in exception types against one table that gives each type its name and direct
// parent. The tests walk that table to check slots, to compare parents with a python3 process, and
// to follow parent chains through the matcher. The remaining tests construct exceptions through
// make_new and its wrapper and look at the native struct that results. A new exception type needs
// a row here, or the table-driven tests will not cover it.
struct type_case_t {
    const xo_obj_type_t *type;
    const char *name;
    const xo_obj_type_t *parent;  // null for the root
};

// The whole hierarchy. Where CPython 3.11 has the type, its __bases__ agree.
const type_case_t kTypes[] = {
    {&xo_type_BaseException, "BaseException", nullptr},
    {&xo_type_Exception, "Exception", &xo_type_BaseException},
    {&xo_type_GeneratorExit, "GeneratorExit", &xo_type_BaseException},
    {&xo_type_KeyboardInterrupt, "KeyboardInterrupt", &xo_type_BaseException},
    {&xo_type_ReloadException, "ReloadException", &xo_type_BaseException},
    {&xo_type_SystemExit, "SystemExit", &xo_type_BaseException},
    {&xo_type_ArithmeticError, "ArithmeticError", &xo_type_Exception},
    {&xo_type_AssertionError, "AssertionError", &xo_type_Exception},
    {&xo_type_AttributeError, "AttributeError", &xo_type_Exception},
    {&xo_type_EOFError, "EOFError", &xo_type_Exception},
    {&xo_type_ImportError, "ImportError", &xo_type_Exception},
    {&xo_type_LookupError, "LookupError", &xo_type_Exception},
    {&xo_type_MemoryError, "MemoryError", &xo_type_Exception},
    {&xo_type_NameError, "NameError", &xo_type_Exception},
    {&xo_type_OSError, "OSError", &xo_type_Exception},
    {&xo_type_RuntimeError, "RuntimeError", &xo_type_Exception},
    {&xo_type_StopAsyncIteration, "StopAsyncIteration", &xo_type_Exception},
    {&xo_type_StopIteration, "StopIteration", &xo_type_Exception},
    {&xo_type_SyntaxError, "SyntaxError", &xo_type_Exception},
    {&xo_type_TypeError, "TypeError", &xo_type_Exception},
    {&xo_type_ValueError, "ValueError", &xo_type_Exception},
    {&xo_type_Warning, "Warning", &xo_type_Exception},
    {&xo_type_OverflowError, "OverflowError", &xo_type_ArithmeticError},
    {&xo_type_ZeroDivisionError, "ZeroDivisionError", &xo_type_ArithmeticError},
    {&xo_type_IndexError, "IndexError", &xo_type_LookupError},
    {&xo_type_KeyError, "KeyError", &xo_type_LookupError},
    {&xo_type_ConnectionError, "ConnectionError", &xo_type_OSError},
    {&xo_type_TimeoutError, "TimeoutError", &xo_type_OSError},
    {&xo_type_BrokenPipeError, "BrokenPipeError", &xo_type_ConnectionError},
    {&xo_type_NotImplementedError, "NotImplementedError", &xo_type_RuntimeError},
    {&xo_type_IndentationError, "IndentationError", &xo_type_SyntaxError},
    {&xo_type_UnicodeError, "UnicodeError", &xo_type_ValueError},
    {&xo_type_FutureWarning, "FutureWarning", &xo_type_Warning},
};

// All types share the same make_new, print and attr functions and differ only in name and parent.
// A type with its own version of one of these would fail the identity checks.
TEST(ExceptionTypes, EveryTypeHasItsNameParentAndTheSharedSlots) {
    for (const type_case_t &c : kTypes) {
        SCOPED_TRACE(c.name);
        EXPECT_STREQ(qstr_str(c.type->name), c.name);
        EXPECT_EQ(c.type->base.type, &xo_type_type);
        ASSERT_TRUE(xo_type_has_slot(c.type, make_new));
        EXPECT_EQ(xo_type_get_slot(c.type, make_new), xo_obj_exception_make_new);
        ASSERT_TRUE(xo_type_has_slot(c.type, print));
        EXPECT_EQ(xo_type_get_slot(c.type, print), xo_obj_exception_print);
        ASSERT_TRUE(xo_type_has_slot(c.type, attr));
        EXPECT_EQ(xo_type_get_slot(c.type, attr), xo_obj_exception_attr);
        // The root has no parent slot at all, as opposed to a slot holding null, so code that
        // climbs the chain must ask xo_type_has_slot before it reads.
        if (c.parent == nullptr) {
            EXPECT_FALSE(xo_type_has_slot(c.type, parent));
        } else {
            ASSERT_TRUE(xo_type_has_slot(c.type, parent));
            EXPECT_EQ(xo_type_get_slot(c.type, parent), c.parent);
        }
        // The cast only satisfies the parameter type; the static type objects are const.
        EXPECT_TRUE(xo_obj_is_exception_type(const_cast<xo_obj_type_t *>(c.type)));
    }
}

// CPython 3.11 agrees on every parent of a type it also has.
TEST(ExceptionTypes, ParentsAgreeWithCPython) {
    // One script covers all the types, so python3 starts only once. It begins as a Python list
    // literal of quoted names, where the trailing comma is allowed.
    std::string script = "import builtins\nfor n in [";
    for (const type_case_t &c : kTypes) {
        script += std::string("'") + c.name + "',";
    }
    // Each name prints one line: the name, then its first base, or "-" if Python lacks the type or
    // its base is object. That keeps two words on every line for the scan below.
    script += "]:\n    t = getattr(builtins, n, None)\n"
              "    print(n, t.__bases__[0].__name__ if t and t.__bases__[0] is not object else '-')\n";
    // The script is passed to the shell inside double quotes, so its own strings have to use
    // single quotes.
    FILE *p = popen(("/usr/bin/python3 -c \"" + script + "\"").c_str(), "r");
    ASSERT_NE(p, nullptr);
    char name[64], parent[64];
    size_t checked = 0;
    // A width of 63 leaves room for the terminator in the 64-byte arrays. The loop ends at the
    // first line that does not give two words, normally at end of output.
    while (fscanf(p, "%63s %63s", name, parent) == 2) {
        for (const type_case_t &c : kTypes) {
            // A "-" is ambiguous: it is right for BaseException, whose parent is null here too,
            // but means an absent type if the table does name a parent. Only the second case is
            // skipped.
            if (strcmp(c.name, name) != 0 || (strcmp(parent, "-") == 0 && c.parent != nullptr)) {
                continue;  // absent from CPython (ReloadException) or not this type
            }
            EXPECT_STREQ(c.parent ? qstr_str(c.parent->name) : "-", parent) << name;
            checked++;
        }
    }
    // A non-zero status means that python3 could not be started or that the script failed.
    EXPECT_EQ(pclose(p), 0);
    // Exactly one type, ReloadException, is unknown to Python. The count also keeps the test from
    // passing when the script printed nothing or too little.
    EXPECT_EQ(checked, XO_ARRAY_SIZE(kTypes) - 1);
}

TEST(ExceptionTypes, MatchFollowsTheWholeParentChain) {
    for (const type_case_t &c : kTypes) {
        SCOPED_TRACE(c.name);
        // The type object itself is passed, not an instance; the matcher accepts both.
        xo_const_obj_t t = c.type;
        EXPECT_TRUE(xo_obj_exception_match(t, c.type));
        EXPECT_TRUE(xo_obj_exception_match(t, &xo_type_BaseException));
        // Climbs from the direct parent to the root. For BrokenPipeError the steps are
        // ConnectionError, OSError, Exception and BaseException, and each must match.
        for (const xo_obj_type_t *p = c.parent; p != nullptr;) {
            EXPECT_TRUE(xo_obj_exception_match(t, p)) << qstr_str(p->name);
            p = xo_type_has_slot(p, parent) ? static_cast<const xo_obj_type_t *>(xo_type_get_slot(p, parent))
                                            : nullptr;
        }
    }
    // Matching goes upwards only: a parent does not match its child, siblings do not match each
    // other, and KeyboardInterrupt sits beside Exception, not below it.
    EXPECT_FALSE(xo_obj_exception_match(&xo_type_Exception, &xo_type_ValueError));
    EXPECT_FALSE(xo_obj_exception_match(&xo_type_KeyboardInterrupt, &xo_type_Exception));
    EXPECT_FALSE(xo_obj_exception_match(&xo_type_KeyError, &xo_type_IndexError));
    EXPECT_TRUE(xo_obj_exception_match(&xo_type_BrokenPipeError, &xo_type_OSError));
}

TEST(ExceptionTypes, OtherTypesAreNotExceptionTypes) {
    // tuple and traceback are genuine types that do not descend from BaseException, whereas the
    // int 3 is no type at all. Both kinds have to be answered with false.
    EXPECT_FALSE(xo_obj_is_exception_type(const_cast<xo_obj_type_t *>(&xo_type_tuple)));
    EXPECT_FALSE(xo_obj_is_exception_type(const_cast<xo_obj_type_t *>(&xo_type_traceback)));
    EXPECT_FALSE(xo_obj_is_exception_type(xo_obj_new_small_int(3)));
    EXPECT_FALSE(xo_obj_is_exception_instance(xo_const_none));
}

TEST_F(Interp, MakeNewStoresTheArgumentsAsATupleAndStartsClean) {
    xo_obj_t args[2] = {exctest::str("x"), xo_obj_new_small_int(7)};
    // The counts are two positional arguments and no keywords. Calling the slot function directly
    // shows what constructing the type from a script would do.
    xo_obj_t o = xo_obj_exception_make_new(&xo_type_KeyError, 2, 0, args);
    ASSERT_TRUE(xo_obj_is_native_exception_instance(o));
    ASSERT_TRUE(xo_obj_is_exception_instance(o));
    // KeyError was constructed; LookupError matches because it is its parent.
    EXPECT_TRUE(xo_obj_exception_match(o, &xo_type_LookupError));
    xo_obj_exception_t *e = xo_obj_exception_get_native(o);
    // For a built-in type the object is itself the native exception, so get_native returns the
    // same pointer.
    EXPECT_EQ(e, o);
    EXPECT_EQ(e->base.type, &xo_type_KeyError);
    ASSERT_EQ(e->args->base.type, &xo_type_tuple);
    ASSERT_EQ(e->args->len, 2u);
    EXPECT_EQ(e->args->items[0], args[0]);
    EXPECT_EQ(e->args->items[1], args[1]);
    // A new exception points at the shared empty traceback, not at null, and cause and context
    // start out null.
    EXPECT_EQ(e->traceback, &xo_const_empty_traceback_obj);
    EXPECT_EQ(e->cause, nullptr);
    EXPECT_EQ(e->context, nullptr);
    EXPECT_FALSE(e->suppress_context);
    EXPECT_FALSE(e->marked);
    // The value of an exception is its first argument; the 7 is reachable only through args.
    EXPECT_EQ(xo_obj_exception_get_value(o), args[0]);
    // The result has to be an object of its own, not the single exception kept in the VM state,
    // which a later use could overwrite.
    EXPECT_NE(o, &XO_STATE_VM(xo_emergency_exception_obj));
}

TEST_F(Interp, NoArgumentsGiveTheEmptyTupleAndValueNone) {
    xo_obj_t o = xo_obj_new_exception(&xo_type_ValueError);
    // Without arguments no tuple is allocated: args points at the shared empty one, and the value
    // falls back to None.
    EXPECT_EQ(xo_obj_exception_get_native(o)->args, &xo_const_empty_tuple_obj);
    EXPECT_EQ(xo_obj_exception_get_value(o), xo_const_none);
}

TEST_F(Interp, MakeNewRefusesKeywords) {
    // A single keyword pair, name then value, with no positional arguments: the call amounts to
    // ValueError(value=1).
    xo_obj_t args[2] = {xo_obj_new_qstr(XO_QSTR_value), xo_obj_new_small_int(1)};
    xo_obj_t raised = exctest::raised_by([&] { xo_obj_exception_make_new(&xo_type_ValueError, 0, 1, args); });
    ASSERT_TRUE(xo_obj_is_exception_instance(raised));
    // The exact type is compared because the requested ValueError must not come out; what is
    // raised is a TypeError about the call.
    EXPECT_EQ(xo_obj_get_type(raised), &xo_type_TypeError);
    EXPECT_EQ(exctest::text_of(raised, PRINT_STR), "function doesn't take keyword arguments");
}

}  // namespace
