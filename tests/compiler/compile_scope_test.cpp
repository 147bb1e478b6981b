// The compiler's scopes: local numbering, closures and cells, and class bodies between a
// function and its methods.

#include "tests/compiler/compile_tree.h"

using ctree::compile;
using ctree::ops;

// A method reads the enclosing function's variable even when the class body binds the same
// name: class bodies are not visible to their methods (the class keeps its own binding in
// its namespace and only passes the function's cell on).
TEST(CompileScope, ClassBindingDoesNotHideEnclosingFunctionVariable) {
    std::string d = compile(
        "(funcdef f - - (suite_block_stmts"
        "  (expr_stmt x 1)"
        "  (classdef C - (suite_block_stmts"
        "    (expr_stmt x 2)"
        "    (funcdef m self - (return_stmt x))))"
        "  (return_stmt C)))");
    EXPECT_EQ(ops(d, "m"), "LOAD_DEREF 0\nRETURN_VALUE\n") << d;
    EXPECT_EQ(ops(d, "C"),
              "LOAD_NAME __name__\nSTORE_NAME __module__\nLOAD_CONST_STRING C\nSTORE_NAME __qualname__\n"
              "LOAD_CONST_SMALL_INT 2\nSTORE_NAME x\nLOAD_FAST 0\nMAKE_CLOSURE 0 cells=1\nSTORE_NAME m\n"
              "LOAD_CONST_NONE\nRETURN_VALUE\n")
        << d;
    EXPECT_EQ(ops(d, "f"),
              "LOAD_CONST_SMALL_INT 1\nSTORE_DEREF 1\nLOAD_BUILD_CLASS\nLOAD_FAST 1\nMAKE_CLOSURE 0 cells=1\n"
              "LOAD_CONST_STRING C\nCALL_FUNCTION n=2 nkw=0\nSTORE_FAST 0\nLOAD_FAST 0\nRETURN_VALUE\n")
        << d;
}

// A class body that only reads the name still sees the function's variable (as a cell).
TEST(CompileScope, ClassBodyReadsEnclosingFunctionVariable) {
    std::string d = compile(
        "(funcdef f - - (suite_block_stmts"
        "  (expr_stmt x 1)"
        "  (classdef C - (expr_stmt y x))))");
    EXPECT_NE(ops(d, "C").find("LOAD_DEREF 0\nSTORE_NAME y\n"), std::string::npos) << d;
}

// Numbering: a 0, b 1, d 2, c 3, args 4, kw 5; the prelude lists a b d c, one positional
// default, the keyword-only default dict, and the *args/**kwargs/kw-defaults flags.
TEST(CompileScope, ParameterNumbering) {
    std::string d = compile(
        "(funcdef f (typedargslist a (typedargslist_name b - 1) (typedargslist_star (tfpdef args -)) c"
        "  (typedargslist_name d - 2) (typedargslist_dbl_star kw -)) - (suite_block_stmts"
        "  (expr_stmt (testlist_star_expr a b c d args kw) -)))");
    EXPECT_NE(d.find("fun f\n  prelude: da 81 c8 c0 40 0a 03 04 05 01 06\n"
                     "  n_state=12 n_exc_stack=0 flags=0x0e n_pos=2 n_kwonly=2 n_def=1 n_info=5 n_cell=0\n"
                     "  args: a b d c\n"),
              std::string::npos)
        << d;
    EXPECT_EQ(ops(d, "<module>"),
              "LOAD_CONST_SMALL_INT 1\nBUILD_TUPLE 1\nBUILD_MAP 0\nLOAD_CONST_SMALL_INT 2\nLOAD_CONST_STRING d\n"
              "STORE_MAP\nMAKE_FUNCTION_DEFARGS 0\nSTORE_NAME f\nLOAD_CONST_NONE\nRETURN_VALUE\n")
        << d;
}

// A closure over a parameter keeps the parameter's number (the cell is made at call time)
// and the inner function names its free-variable slot "*".
TEST(CompileScope, ClosureOverParameter) {
    std::string d = compile(
        "(funcdef f a - (suite_block_stmts"
        "  (funcdef g - - (return_stmt a))"
        "  (return_stmt g)))");
    EXPECT_NE(d.find("fun f\n  prelude: 11 05 02 03 00\n"), std::string::npos) << d;
    EXPECT_NE(d.find("  args: a\n  cells: 0\n"), std::string::npos) << d;
    EXPECT_EQ(ops(d, "f"), "LOAD_FAST 0\nMAKE_CLOSURE 0 cells=1\nSTORE_FAST 1\nLOAD_FAST 1\nRETURN_VALUE\n") << d;
    EXPECT_NE(d.find("fun g\n  prelude: 09 04 04 05\n"), std::string::npos) << d;
    EXPECT_EQ(ops(d, "g"), "LOAD_DEREF 0\nRETURN_VALUE\n") << d;
}

// Module names go through the name dictionary, function locals are fast, a name only read
// in a function is a global; nonlocal reaches the enclosing function's cell.
TEST(CompileScope, NameForms) {
    std::string d = compile(
        "(file_input_2"
        "  (expr_stmt x 1)"
        "  (funcdef f - - (suite_block_stmts"
        "    (expr_stmt y x)"
        "    (funcdef g - - (suite_block_stmts (nonlocal_stmt y) (expr_stmt y 2)))"
        "    (return_stmt y))))");
    EXPECT_EQ(ops(d, "<module>"), "LOAD_CONST_SMALL_INT 1\nSTORE_NAME x\nMAKE_FUNCTION 0\nSTORE_NAME f\n"
                                  "LOAD_CONST_NONE\nRETURN_VALUE\n") << d;
    EXPECT_EQ(ops(d, "f"), "LOAD_GLOBAL x\nSTORE_DEREF 1\nLOAD_FAST 1\nMAKE_CLOSURE 0 cells=1\nSTORE_FAST 0\n"
                           "LOAD_DEREF 1\nRETURN_VALUE\n") << d;
    EXPECT_EQ(ops(d, "g"), "LOAD_CONST_SMALL_INT 2\nSTORE_DEREF 0\nLOAD_CONST_NONE\nRETURN_VALUE\n") << d;
}

// [y := f(x) for x in data] inside a function makes y a variable of the function.
TEST(CompileScope, AssignmentExpressionInComprehension) {
    std::string d = compile(
        "(funcdef h data - (suite_block_stmts"
        "  (expr_stmt (atom_bracket (testlist_comp"
        "     (namedexpr_test y (atom_expr_normal f (trailer_paren x)))"
        "     (comp_for x data -))) -)"
        "  (return_stmt y)))");
    std::string comp = ops(d, "<listcomp>");
    EXPECT_NE(comp.find("STORE_DEREF"), std::string::npos) << d;
    EXPECT_NE(ops(d, "h").find("LOAD_DEREF"), std::string::npos) << d;
    EXPECT_EQ(ops(d, "h").find("LOAD_GLOBAL y"), std::string::npos) << d;
}

// A class whose method calls super() returns its __class__ cell from the body.
TEST(CompileScope, SuperCapturesClassCell) {
    std::string d = compile(
        "(classdef C - (funcdef m self - (return_stmt"
        "  (atom_expr_normal super (atom_expr_trailers (trailer_paren -) (trailer_period m) (trailer_paren -))))))");
    EXPECT_EQ(ops(d, "m"), "LOAD_GLOBAL super\nLOAD_DEREF 0\nLOAD_FAST 1\nLOAD_SUPER_METHOD m\n"
                           "CALL_METHOD n=0 nkw=0\nRETURN_VALUE\n") << d;
    std::string c = ops(d, "C");
    EXPECT_NE(c.find("LOAD_FAST 0\nRETURN_VALUE\n"), std::string::npos) << d;
    EXPECT_NE(c.find("MAKE_CLOSURE 0 cells=1"), std::string::npos) << d;
}
