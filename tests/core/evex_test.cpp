// Source compiled at run time: parse-compile-execute into given namespaces (restored on
// every exit), code objects made by compile() and run later, and interactive single input
// that echoes expression values through builtins._.
#include <gtest/gtest.h>

#include "py/builtinevex.h"
#include "py/runtime_exec.h"
#include "py/objdict.h"
#include "py/objexcept.h"
#include "py/objstr.h"
#include "py/runtime.h"
#include "py/state.h"
#include "runtime_support.h"

namespace {

// Runs source text through xo_parse_compile_execute, and through the compile and eval builtins,
// then checks the result and where names were stored. Each test wraps its source in a lexer and
// makes fresh dicts to act as globals and locals. The VM holds the current namespaces as shared
// state that a run swaps, so most tests end by checking that both point at dict_main again.
class Evex : public rtest::Runtime {
protected:
    xo_lexer_t *lexer(const char *src) {
        return xo_lexer_new_from_str_len(XO_QSTR__lt_string_gt_, src, std::strlen(src), 0);
    }
    xo_obj_dict_t *dict() { return (xo_obj_dict_t *)xo_obj_new_dict(0); }
    // Keys are qstr objects, so the C string is interned first to get the key that compiled code
    // uses for the same name.
    static xo_obj_t get(xo_obj_dict_t *d, const char *name) {
        return xo_obj_dict_get((xo_obj_t)d, XO_OBJ_NEW_QSTR(qstr_from_str(name)));
    }
    void expect_main_namespaces() {
        EXPECT_EQ(xo_globals_get(), &XO_STATE_VM(dict_main));
        EXPECT_EQ(xo_locals_get(), &XO_STATE_VM(dict_main));
    }
};

TEST_F(Evex, FileInputRunsInTheGivenNamespaces) {
    xo_obj_dict_t *g = dict(), *l = dict();
    xo_obj_dict_store((xo_obj_t)g, XO_OBJ_NEW_QSTR(qstr_from_str("a")), xo_obj_new_small_int(2));
    // The name a exists only in g, so reading it falls back from locals to globals. b becomes 2 *
    // 3 = 6, and range(6) fills c with 0 to 5.
    xo_obj_t r = xo_parse_compile_execute(lexer("b = a * 3\nc = [i for i in range(b)]"), XO_PARSE_FILE_INPUT, g, l);
    EXPECT_EQ(r, xo_const_none);
    EXPECT_EQ(get(l, "b"), xo_obj_new_small_int(6));
    EXPECT_EQ(rtest::text_of(get(l, "c")), "[0, 1, 2, 3, 4, 5]");
    // Stores go to the locals dict only. The raw map lookup reports a missing key as nullptr,
    // which is the expected outcome here.
    EXPECT_EQ(xo_map_lookup(&g->map, XO_OBJ_NEW_QSTR(qstr_from_str("b")), XO_MAP_LOOKUP), nullptr);
    expect_main_namespaces();
}

TEST_F(Evex, EvalInputReturnsTheValue) {
    xo_obj_dict_t *g = dict();
    xo_obj_dict_store((xo_obj_t)g, XO_OBJ_NEW_QSTR(qstr_from_str("a")), xo_obj_new_small_int(6));
    xo_obj_t r = xo_parse_compile_execute(lexer("a * 7"), XO_PARSE_EVAL_INPUT, g, g);
    EXPECT_EQ(r, xo_obj_new_small_int(42));
    expect_main_namespaces();
}

TEST_F(Evex, NamespacesComeBackWhenTheCodeRaises) {
    xo_obj_dict_t *g = dict();
    xo_obj_t exc = rtest::raised_by([&] {
        xo_parse_compile_execute(lexer("x = 1\nraise ValueError('v')"), XO_PARSE_FILE_INPUT, g, g);
    });
    ASSERT_NE(exc, XO_OBJ_NULL);
    EXPECT_TRUE(xo_obj_exception_match(exc, &xo_type_ValueError));
    // The first statement ran before the raise, and its effect stays in g: restoring the
    // namespaces does not undo stores.
    EXPECT_EQ(get(g, "x"), xo_obj_new_small_int(1));
    expect_main_namespaces();
}

TEST_F(Evex, SyntaxErrorNamesTheSource) {
    xo_obj_t exc = rtest::raised_by([&] {
        // A break outside a loop is refused while compiling, so x = 1 on the line before it never
        // runs.
        xo_parse_compile_execute(lexer("x = 1\nbreak"), XO_PARSE_FILE_INPUT, dict(), nullptr);
    });
    ASSERT_NE(exc, XO_OBJ_NULL);
    EXPECT_TRUE(xo_obj_exception_match(exc, &xo_type_SyntaxError));
    size_t n = 0, *values = nullptr;
    xo_obj_exception_get_traceback(exc, &n, &values);
    ASSERT_GE(n, 3u);
    EXPECT_EQ(values[0], (size_t)XO_QSTR__lt_string_gt_);
    EXPECT_EQ(values[1], 2u);
    expect_main_namespaces();
}

TEST_F(Evex, NullGlobalsCompilesWithoutRunning) {
    // Running this would raise ZeroDivisionError; with null globals the compiled function comes
    // back uncalled.
    xo_obj_t fun = xo_parse_compile_execute(lexer("1 / 0"), XO_PARSE_FILE_INPUT, nullptr, nullptr);
    EXPECT_TRUE(xo_obj_is_callable(fun));
    expect_main_namespaces();
}

TEST_F(Evex, CodeObjectsRunInTheNamespaceOfEachRun) {
    xo_obj_t src = xo_obj_new_str("k * 2", 5);
    // Positional order is source, file name, mode. The code is compiled once, outside the loop,
    // and carries no value for k.
    xo_obj_t args[3] = {src, XO_OBJ_NEW_QSTR(qstr_from_str("f")), XO_OBJ_NEW_QSTR(XO_QSTR_eval)};
    xo_obj_t code = xo_call_function_n_kw((xo_obj_t)&xo_builtin_compile_obj, 3, 0, args);
    EXPECT_TRUE(xo_obj_type_is(code, &xo_type_code));
    for (int k : {3, 20}) {
        xo_obj_dict_t *g = dict();
        xo_obj_dict_store((xo_obj_t)g, XO_OBJ_NEW_QSTR(qstr_from_str("k")), xo_obj_new_small_int(k));
        // The dict given with each call supplies k, so the same code object yields 6 for k = 3 and
        // 40 for k = 20.
        xo_obj_t eargs[2] = {code, (xo_obj_t)g};
        EXPECT_EQ(xo_call_function_n_kw((xo_obj_t)&xo_builtin_eval_obj, 2, 0, eargs), xo_obj_new_small_int(2 * k));
    }
    expect_main_namespaces();
}

TEST_F(Evex, SingleInputEchoesThroughUnderscore) {
    xo_obj_dict_t *g = dict();
    xo_parse_compile_execute(lexer("40 + 2\n"), XO_PARSE_SINGLE_INPUT, g, g);
    // Fetched after the first echo, because the override dict may still be null before something
    // is stored in builtins.
    xo_obj_dict_t *override_dict = XO_STATE_VM(xo_module_builtins_override_dict);
    ASSERT_NE(override_dict, nullptr);
    EXPECT_EQ(get(override_dict, "_"), xo_obj_new_small_int(42));
    // None is not echoed and leaves _ alone.
    xo_parse_compile_execute(lexer("None\n"), XO_PARSE_SINGLE_INPUT, g, g);
    EXPECT_EQ(get(override_dict, "_"), xo_obj_new_small_int(42));
}

}  // namespace
