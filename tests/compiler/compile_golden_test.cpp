// Golden dumps of compiled code where the encoding is subtle (exception blocks with an
// `as` name, else and finally; break and continue leaving blocks; the line table), and the
// code shapes the compiler promises (two-target swap, chained assignment, `not in`, star
// bitmaps, class keywords).
#include "tests/compiler/compile_tree.h"

#include "py/state.h"

using ctree::compile;
using ctree::ops;

// try: f() / except ValueError as e: g(e) / except: h() / else: i() / finally: j()
TEST(CompileGolden, TryExceptElseFinally) {
    std::string d = compile(
        "(try_stmt:1 (expr_stmt:2 (atom_expr_normal f (trailer_paren -)) -)"
        " (try_stmt_except_and_more"
        "  (try_stmt_except_list"
        "   (try_stmt_except:3 (try_stmt_as_name ValueError e) (expr_stmt:4 (atom_expr_normal g (trailer_paren e)) -))"
        "   (try_stmt_except:5 - (expr_stmt:6 (atom_expr_normal h (trailer_paren -)) -)))"
        "  (expr_stmt:8 (atom_expr_normal i (trailer_paren -)) -)"
        "  (try_stmt_finally (expr_stmt:10 (atom_expr_normal j (trailer_paren -)) -))))");
    EXPECT_EQ(d,
              "fun <module>\n"
              "  prelude: ac 02 0c 01 24 51 51 48 46\n"
              "  n_state=6 n_exc_stack=3 flags=0x00 n_pos=0 n_kwonly=0 n_def=0 n_info=6 n_cell=0\n"
              "  args:\n"
              "  cells:\n"
              "  lines: 1@0 2@4 4@21 6@38 8@46 10@52\n"
              "  0000: 49 32           SETUP_FINALLY 52\n"
              "  0002: 48 07           SETUP_EXCEPT 11\n"
              "  0004: 11 02           LOAD_NAME f\n"
              "  0006: 34 00           CALL_FUNCTION n=0 nkw=0\n"
              "  0008: 59              POP_TOP\n"
              "  0009: 4a 23           POP_EXCEPT_JUMP 46\n"
              "  0011: 57              DUP_TOP\n"
              "  0012: 11 03           LOAD_NAME ValueError\n"
              "  0014: df              BINARY_OP 8\n"
              "  0015: 44 54           POP_JUMP_IF_FALSE 37\n"
              "  0017: 16 04           STORE_NAME e\n"
              "  0019: 49 08           SETUP_FINALLY 29\n"
              "  0021: 11 05           LOAD_NAME g\n"
              "  0023: 11 04           LOAD_NAME e\n"
              "  0025: 34 01           CALL_FUNCTION n=1 nkw=0\n"
              "  0027: 59              POP_TOP\n"
              "  0028: 51              LOAD_CONST_NONE\n"
              "  0029: 51              LOAD_CONST_NONE\n"
              "  0030: 16 04           STORE_NAME e\n"
              "  0032: 19 04           DELETE_NAME e\n"
              "  0034: 5d              END_FINALLY\n"
              "  0035: 4a 0e           POP_EXCEPT_JUMP 51\n"
              "  0037: 59              POP_TOP\n"
              "  0038: 11 06           LOAD_NAME h\n"
              "  0040: 34 00           CALL_FUNCTION n=0 nkw=0\n"
              "  0042: 59              POP_TOP\n"
              "  0043: 4a 06           POP_EXCEPT_JUMP 51\n"
              "  0045: 5d              END_FINALLY\n"
              "  0046: 11 07           LOAD_NAME i\n"
              "  0048: 34 00           CALL_FUNCTION n=0 nkw=0\n"
              "  0050: 59              POP_TOP\n"
              "  0051: 51              LOAD_CONST_NONE\n"
              "  0052: 11 08           LOAD_NAME j\n"
              "  0054: 34 00           CALL_FUNCTION n=0 nkw=0\n"
              "  0056: 59              POP_TOP\n"
              "  0057: 5d              END_FINALLY\n"
              "  0058: 51              LOAD_CONST_NONE\n"
              "  0059: 63              RETURN_VALUE\n");
}

// for x in y: if x: break / try: continue / finally: z() / else: w()
// A break straight out of the loop drops the iterator (four pop-tops); a continue out of
// the finally block unwinds one block (no iterator bit); code after it is dropped.
TEST(CompileGolden, BreakContinueThroughBlocks) {
    std::string d = compile(
        "(for_stmt:1 x y (suite_block_stmts"
        "  (if_stmt:2 x (break_stmt:3) - -)"
        "  (try_stmt:4 (continue_stmt:5) (try_stmt_finally (expr_stmt:7 (atom_expr_normal z (trailer_paren -)) -))))"
        " (expr_stmt:9 (atom_expr_normal w (trailer_paren -)) -))");
    EXPECT_EQ(ops(d),
              "LOAD_NAME y\nGET_ITER_STACK\nFOR_ITER 30\nSTORE_NAME x\nLOAD_NAME x\nPOP_JUMP_IF_FALSE 17\n"
              "POP_TOP\nPOP_TOP\nPOP_TOP\nPOP_TOP\nJUMP 35\n"
              "SETUP_FINALLY 22\nUNWIND_JUMP 3 depth=1\nLOAD_NAME z\nCALL_FUNCTION n=0 nkw=0\nPOP_TOP\nEND_FINALLY\n"
              "JUMP 3\nLOAD_NAME w\nCALL_FUNCTION n=0 nkw=0\nPOP_TOP\nLOAD_CONST_NONE\nRETURN_VALUE\n")
        << d;
    EXPECT_NE(d.find("n_exc_stack=1"), std::string::npos) << d;
    EXPECT_NE(d.find("lines: 1@0 2@7 3@11 4@17 5@19 7@22 9@30\n"), std::string::npos) << d;

    // break out of a try inside a for loop: depth 1 with the iterator bit.
    std::string b = compile("(for_stmt x y (try_stmt (break_stmt) (try_stmt_finally (pass_stmt))) -)");
    EXPECT_NE(ops(b).find("UNWIND_JUMP 15 depth=1 for\n"), std::string::npos) << b;
}

// with a as b, c: d
TEST(CompileGolden, WithItems) {
    std::string d = compile("(with_stmt (with_stmt_list (with_item a b) c) (expr_stmt d -))");
    EXPECT_EQ(ops(d), "LOAD_NAME a\nSETUP_WITH 18\nSTORE_NAME b\nLOAD_NAME c\nSETUP_WITH 15\nPOP_TOP\nLOAD_NAME d\n"
                      "POP_TOP\nLOAD_CONST_NONE\nWITH_CLEANUP\nEND_FINALLY\nLOAD_CONST_NONE\nWITH_CLEANUP\n"
                      "END_FINALLY\nLOAD_CONST_NONE\nRETURN_VALUE\n") << d;
    EXPECT_NE(d.find("n_exc_stack=2"), std::string::npos) << d;
}

// The promised shapes, one statement each.
TEST(CompileGolden, StatementShapes) {
    const struct {
        const char *tree;
        const char *code;
    } cases[] = {
        // a, b = b, a: no tuple
        {"(expr_stmt (testlist_star_expr a b) (testlist_star_expr b a))",
         "LOAD_NAME b\nLOAD_NAME a\nROT_TWO\nSTORE_NAME a\nSTORE_NAME b\n"},
        // x = y = []: the list once
        {"(expr_stmt x (expr_stmt_assign_list y (atom_bracket -)))",
         "BUILD_LIST 0\nDUP_TOP\nSTORE_NAME x\nSTORE_NAME y\n"},
        // x not in y
        {"(expr_stmt (comparison x (comp_op_not_in) y) -)",
         "LOAD_NAME x\nLOAD_NAME y\nBINARY_OP 6\nUNARY_OP 3\nPOP_TOP\n"},
        // x is not y
        {"(expr_stmt (comparison x (comp_op_is (comp_op_is_not)) y) -)",
         "LOAD_NAME x\nLOAD_NAME y\nBINARY_OP 7\nUNARY_OP 3\nPOP_TOP\n"},
        // a < b < c
        {"(expr_stmt (comparison a @OP_LESS b @OP_LESS c) -)",
         "LOAD_NAME a\nLOAD_NAME b\nDUP_TOP\nROT_THREE\nBINARY_OP 0\nJUMP_IF_FALSE_OR_POP 14\nLOAD_NAME c\n"
         "BINARY_OP 0\nJUMP 16\nROT_TWO\nPOP_TOP\nPOP_TOP\n"},
        // f(*a, *b, c=1, **d): star bitmap 0b11
        {"(expr_stmt (atom_expr_normal f (trailer_paren (arglist (arglist_star a) (arglist_star b) (argument c 1) (arglist_dbl_star d)))) -)",
         "LOAD_NAME f\nLOAD_NAME a\nLOAD_NAME b\nLOAD_CONST_STRING c\nLOAD_CONST_SMALL_INT 1\nLOAD_NULL\nLOAD_NAME d\n"
         "LOAD_CONST_SMALL_INT 3\nCALL_FUNCTION_VAR_KW n=2 nkw=2\nPOP_TOP\n"},
        // obj.m(1): method call without a bound method
        {"(expr_stmt (atom_expr_normal obj (atom_expr_trailers (trailer_period m) (trailer_paren 1))) -)",
         "LOAD_NAME obj\nLOAD_METHOD m\nLOAD_CONST_SMALL_INT 1\nCALL_METHOD n=1 nkw=0\nPOP_TOP\n"},
        // class C(Base, metaclass=M): pass
        {"(classdef C (arglist Base (argument metaclass M)) (pass_stmt))",
         "LOAD_BUILD_CLASS\nMAKE_FUNCTION 0\nLOAD_CONST_STRING C\nLOAD_NAME Base\nLOAD_CONST_STRING metaclass\n"
         "LOAD_NAME M\nCALL_FUNCTION n=3 nkw=1\nSTORE_NAME C\n"},
        // while True: f() -- no jump to a test, no test
        {"(while_stmt @KW_TRUE (expr_stmt (atom_expr_normal f (trailer_paren -)) -) -)",
         "LOAD_NAME f\nCALL_FUNCTION n=0 nkw=0\nPOP_TOP\nJUMP 0\n"},
        // del (a, b)
        {"(del_stmt (atom_paren (testlist_comp a b)))", "DELETE_NAME a\nDELETE_NAME b\n"},
        // del x.y, x[0]
        {"(del_stmt (exprlist (atom_expr_normal x (trailer_period y)) (atom_expr_normal x (trailer_bracket 0))))",
         "LOAD_NAME x\nLOAD_NULL\nROT_TWO\nSTORE_ATTR y\nLOAD_NAME x\nLOAD_CONST_SMALL_INT 0\nLOAD_NULL\nROT_THREE\n"
         "STORE_SUBSCR\n"},
        // x[1:2] += 3
        {"(expr_stmt (atom_expr_normal x (trailer_bracket (subscript_2 1 (subscript_3 2)))) (expr_stmt_augassign @DEL_PLUS_EQUAL 3))",
         "LOAD_NAME x\nLOAD_CONST_SMALL_INT 1\nLOAD_CONST_SMALL_INT 2\nBUILD_SLICE 2\nDUP_TOP_TWO\nLOAD_SUBSCR\n"
         "LOAD_CONST_SMALL_INT 3\nBINARY_OP 14\nROT_THREE\nSTORE_SUBSCR\n"},
        // import a.b.c / import a.b as d
        {"(import_name (dotted_as_names (dotted_name a b c) (dotted_as_name (dotted_name a b) d)))",
         "LOAD_CONST_SMALL_INT 0\nLOAD_CONST_NONE\nIMPORT_NAME a.b.c\nSTORE_NAME a\nLOAD_CONST_SMALL_INT 0\n"
         "LOAD_CONST_NONE\nIMPORT_NAME a.b\nLOAD_ATTR b\nSTORE_NAME d\n"},
        // from ..m import x as y, z
        {"(import_from (import_from_2b (one_or_more_period_or_ellipsis @DEL_PERIOD @DEL_PERIOD) m)"
         " (import_as_names (import_as_name x y) (import_as_name z -)))",
         "LOAD_CONST_SMALL_INT 2\nLOAD_CONST_STRING x\nLOAD_CONST_STRING z\nBUILD_TUPLE 2\nIMPORT_NAME m\n"
         "IMPORT_FROM x\nSTORE_NAME y\nIMPORT_FROM z\nSTORE_NAME z\nPOP_TOP\n"},
        // from m import *
        {"(import_from m @OP_STAR)",
         "LOAD_CONST_SMALL_INT 0\nLOAD_CONST_STRING *\nBUILD_TUPLE 1\nIMPORT_NAME m\nIMPORT_STAR\n"},
        // assert x, 'm'
        {"(assert_stmt x 'm')",
         "LOAD_NAME x\nPOP_JUMP_IF_TRUE 11\nLOAD_GLOBAL AssertionError\nLOAD_CONST_STRING m\n"
         "CALL_FUNCTION n=1 nkw=0\nRAISE_OBJ\n"},
        // x if c else y
        {"(expr_stmt (test_if_expr x (test_if_else c y)) -)",
         "LOAD_NAME c\nPOP_JUMP_IF_FALSE 8\nLOAD_NAME x\nJUMP 10\nLOAD_NAME y\nPOP_TOP\n"},
        // if a or b: f()
        {"(if_stmt (or_test a b) (expr_stmt (atom_expr_normal f (trailer_paren -)) -) - -)",
         "LOAD_NAME a\nPOP_JUMP_IF_TRUE 8\nLOAD_NAME b\nPOP_JUMP_IF_FALSE 13\nLOAD_NAME f\nCALL_FUNCTION n=0 nkw=0\n"
         "POP_TOP\n"},
        // {1: 2, 3: 4}, {5, 6}
        {"(expr_stmt (testlist_star_expr (atom_brace (dictorsetmaker (dictorsetmaker_item 1 2) (dictorsetmaker_list (dictorsetmaker_item 3 4))))"
         " (atom_brace (dictorsetmaker 5 (dictorsetmaker_list 6)))) -)",
         "BUILD_MAP 2\nLOAD_CONST_SMALL_INT 2\nLOAD_CONST_SMALL_INT 1\nSTORE_MAP\nLOAD_CONST_SMALL_INT 4\n"
         "LOAD_CONST_SMALL_INT 3\nSTORE_MAP\nLOAD_CONST_SMALL_INT 5\nLOAD_CONST_SMALL_INT 6\nBUILD_SET 2\n"
         "BUILD_TUPLE 2\nPOP_TOP\n"},
    };
    for (const auto &c : cases) {
        std::string d = compile(c.tree);
        EXPECT_EQ(ops(d, "<module>"), std::string(c.code) + "LOAD_CONST_NONE\nRETURN_VALUE\n") << c.tree << "\n" << d;
    }
}

// [x * 2 for x in y if x]: the list, the loop over the iterator block, store-comp at 5.
TEST(CompileGolden, ListComprehension) {
    std::string d = compile(
        "(expr_stmt (atom_bracket (testlist_comp (term x @OP_STAR 2) (comp_for x y (comp_if x -)))) -)");
    EXPECT_EQ(ops(d, "<module>"), "MAKE_FUNCTION 0\nLOAD_NAME y\nCALL_FUNCTION n=1 nkw=0\nPOP_TOP\n"
                                  "LOAD_CONST_NONE\nRETURN_VALUE\n") << d;
    EXPECT_EQ(ops(d, "<listcomp>"),
              "BUILD_LIST 0\nLOAD_FAST 0\nGET_ITER_STACK\nFOR_ITER 17\nSTORE_FAST 1\nLOAD_FAST 1\n"
              "POP_JUMP_IF_FALSE 4\nLOAD_FAST 1\nLOAD_CONST_SMALL_INT 2\nBINARY_OP 29\nSTORE_COMP index=5 kind=0\n"
              "JUMP 4\nRETURN_VALUE\n")
        << d;
    // A generator expression: get-iterator in the caller, an iterator block, yield and pop.
    std::string g = compile("(expr_stmt (atom_paren (testlist_comp x (comp_for x y -))) -)");
    EXPECT_EQ(ops(g, "<module>"), "MAKE_FUNCTION 0\nLOAD_NAME y\nGET_ITER\nCALL_FUNCTION n=1 nkw=0\nPOP_TOP\n"
                                  "LOAD_CONST_NONE\nRETURN_VALUE\n") << g;
    EXPECT_EQ(ops(g, "<genexpr>"),
              "LOAD_NULL\nLOAD_FAST 0\nLOAD_NULL\nLOAD_NULL\nFOR_ITER 12\nSTORE_FAST 1\nLOAD_FAST 1\nYIELD_VALUE\n"
              "POP_TOP\nJUMP 4\nLOAD_CONST_NONE\nRETURN_VALUE\n")
        << g;
    EXPECT_NE(g.find("flags=0x01"), std::string::npos) << g;
}

// async def f(): async with a as b: c / async for x in y: z / await w
TEST(CompileGolden, AsyncConstructs) {
    std::string d = compile(
        "(async_stmt (funcdef f - - (suite_block_stmts"
        "  (async_stmt (with_stmt (with_item a b) (expr_stmt c -)))"
        "  (async_stmt (for_stmt x y (expr_stmt z -) -))"
        "  (expr_stmt (atom_expr_await w -) -))))");
    EXPECT_NE(d.find("flags=0x11"), std::string::npos) << d;  // generator | async
    EXPECT_EQ(ops(d, "f"),
              // async with: enter
              "LOAD_GLOBAL a\nDUP_TOP\nLOAD_METHOD __aenter__\nCALL_METHOD n=0 nkw=0\n"
              "LOAD_METHOD __await__\nCALL_METHOD n=0 nkw=0\nLOAD_CONST_NONE\nYIELD_FROM\nSTORE_FAST 0\n"
              "SETUP_FINALLY 23\nLOAD_GLOBAL c\nPOP_TOP\n"
              // normal exit into the no-exception path; finally entry tests for an exception
              "LOAD_CONST_NONE\nROT_TWO\nJUMP 75\nDUP_TOP\nLOAD_GLOBAL BaseException\nBINARY_OP 8\n"
              "POP_JUMP_IF_FALSE 57\n"
              // exception: __aexit__(type, exc, None), suppress when true
              "DUP_TOP\nROT_THREE\nROT_TWO\nLOAD_METHOD __aexit__\nROT_THREE\nROT_THREE\nDUP_TOP\n"
              "LOAD_ATTR __class__\nROT_TWO\nLOAD_CONST_NONE\nCALL_METHOD n=3 nkw=0\nLOAD_METHOD __await__\n"
              "CALL_METHOD n=0 nkw=0\nLOAD_CONST_NONE\nYIELD_FROM\nPOP_JUMP_IF_TRUE 53\nJUMP 89\nPOP_TOP\n"
              "LOAD_CONST_NONE\nJUMP 89\n"
              // unwind: __aexit__(None, None, None), then resume
              "ROT_THREE\nROT_THREE\nLOAD_METHOD __aexit__\nLOAD_CONST_NONE\nLOAD_CONST_NONE\nLOAD_CONST_NONE\n"
              "CALL_METHOD n=3 nkw=0\nLOAD_METHOD __await__\nCALL_METHOD n=0 nkw=0\nLOAD_CONST_NONE\nYIELD_FROM\n"
              "POP_TOP\nJUMP 89\n"
              // normal exit
              "LOAD_METHOD __aexit__\nLOAD_CONST_NONE\nLOAD_CONST_NONE\nLOAD_CONST_NONE\nCALL_METHOD n=3 nkw=0\n"
              "LOAD_METHOD __await__\nCALL_METHOD n=0 nkw=0\nLOAD_CONST_NONE\nYIELD_FROM\nPOP_TOP\nEND_FINALLY\n"
              // async for
              "LOAD_GLOBAL y\nLOAD_METHOD __aiter__\nCALL_METHOD n=0 nkw=0\nSETUP_EXCEPT 112\nDUP_TOP\n"
              "LOAD_METHOD __anext__\nCALL_METHOD n=0 nkw=0\nLOAD_METHOD __await__\nCALL_METHOD n=0 nkw=0\n"
              "LOAD_CONST_NONE\nYIELD_FROM\nSTORE_FAST 1\nPOP_EXCEPT_JUMP 122\nDUP_TOP\n"
              "LOAD_GLOBAL StopAsyncIteration\nBINARY_OP 8\nPOP_JUMP_IF_FALSE 121\nPOP_TOP\nPOP_EXCEPT_JUMP 127\n"
              "END_FINALLY\nLOAD_GLOBAL z\nPOP_TOP\nJUMP 96\nPOP_TOP\n"
              // await w
              "LOAD_GLOBAL w\nLOAD_METHOD __await__\nCALL_METHOD n=0 nkw=0\nLOAD_CONST_NONE\nYIELD_FROM\nPOP_TOP\n"
              "LOAD_CONST_NONE\nRETURN_VALUE\n")
        << d;
}

// Interactive mode prints bare expressions at module level through __repl_print__.
TEST(CompileGolden, ReplPrintsExpressions) {
    EXPECT_EQ(ops(compile("(expr_stmt x -)", true)), "LOAD_NAME __repl_print__\nLOAD_NAME x\nCALL_FUNCTION n=1 nkw=0\n"
                                                     "POP_TOP\nLOAD_CONST_NONE\nRETURN_VALUE\n");
    EXPECT_EQ(ops(compile("(expr_stmt x -)")), "LOAD_NAME x\nPOP_TOP\nLOAD_CONST_NONE\nRETURN_VALUE\n");
    // A constant expression statement compiles to nothing outside interactive mode.
    EXPECT_EQ(ops(compile("(expr_stmt 5 -)")), "LOAD_CONST_NONE\nRETURN_VALUE\n");
}

// assert produces no code at optimisation level 1; level 3 writes no line entries.
TEST(CompileGolden, OptimisationLevels) {
    const char *src = "(file_input_2 (assert_stmt:2 x -) (expr_stmt:3 y -))";
    EXPECT_NE(ops(compile(src)).find("LOAD_GLOBAL AssertionError"), std::string::npos);
    XO_STATE_VM(xo_optimise_value) = 1;
    std::string one = compile(src);
    XO_STATE_VM(xo_optimise_value) = 3;
    std::string three = compile(src);
    XO_STATE_VM(xo_optimise_value) = 0;
    EXPECT_EQ(ops(one), "LOAD_NAME y\nPOP_TOP\nLOAD_CONST_NONE\nRETURN_VALUE\n") << one;
    EXPECT_NE(one.find("lines: 3@0\n"), std::string::npos) << one;
    EXPECT_NE(three.find("lines: 1@0\n"), std::string::npos) << three;
    EXPECT_NE(three.find("n_info=1 "), std::string::npos) << three;  // the name only
}

// Decorators are evaluated in source order and applied innermost first.
TEST(CompileGolden, Decorators) {
    std::string d = compile(
        "(decorated (decorators (decorator a -) (decorator (dotted_name b c) (trailer_paren 1))) (funcdef f - - (pass_stmt)))");
    EXPECT_EQ(ops(d, "<module>"), "LOAD_NAME a\nLOAD_NAME b\nLOAD_ATTR c\nLOAD_CONST_SMALL_INT 1\nCALL_FUNCTION n=1 nkw=0\n"
                                  "MAKE_FUNCTION 0\nCALL_FUNCTION n=1 nkw=0\nCALL_FUNCTION n=1 nkw=0\nSTORE_NAME f\n"
                                  "LOAD_CONST_NONE\nRETURN_VALUE\n") << d;
}

// lambda: yield x returns None, not the yielded value's result.
TEST(CompileGolden, GeneratorLambda) {
    std::string d = compile("(expr_stmt g (lambdef - (yield_expr x)))");
    EXPECT_EQ(ops(d, "<lambda>"), "LOAD_GLOBAL x\nYIELD_VALUE\nPOP_TOP\nLOAD_CONST_NONE\nRETURN_VALUE\n") << d;
    std::string p = compile("(expr_stmt g (lambdef a (arith_expr a @OP_PLUS 1)))");
    EXPECT_EQ(ops(p, "<lambda>"), "LOAD_FAST 0\nLOAD_CONST_SMALL_INT 1\nBINARY_OP 27\nRETURN_VALUE\n") << p;
}

// Constants: equal floats share a slot, 0.0 and -0.0 do not; the source name is qstr 0.
TEST(CompileGolden, ConstantTable) {
    xo_parse_tree_t t = ctree::tree("(expr_stmt (testlist_star_expr #1.5 #1.5 #0.0 #-0.0 #1.5) -)");
    xo_compiled_module_t cm;
    xo_compile_to_raw_code(&t, qstr_from_str("t.py"), false, &cm);
    ASSERT_EQ(cm.error, nullptr);
    EXPECT_EQ(cm.constants.qstr_table[0], qstr_from_str("t.py"));
    EXPECT_EQ(cm.n_obj, 3u);
    std::string s;
    xo_print_t print = {&s, ctree::append};
    xo_bytecode_print(&print, cm.rc, &cm.constants);
    EXPECT_EQ(ops(s), "LOAD_CONST_OBJ const[0]\nLOAD_CONST_OBJ const[0]\nLOAD_CONST_OBJ const[1]\n"
                      "LOAD_CONST_OBJ const[2]\nLOAD_CONST_OBJ const[0]\nBUILD_TUPLE 5\nPOP_TOP\nLOAD_CONST_NONE\n"
                      "RETURN_VALUE\n") << s;
    EXPECT_EQ(xo_obj_float_get(cm.constants.obj_table[0]), 1.5f);
}

// From source through the lexer and parser: a closure over a parameter and a local, with
// the prelude (defaults, cells) and the line table.
TEST(CompileSource, ClosureGolden) {
    std::string d = ctree::compile_src(
        "def f(a, b=2):\n"
        "    x = a\n"
        "    def g():\n"
        "        return x + b\n"
        "    return g\n");
    EXPECT_EQ(d,
              "fun <module>\n"
              "  prelude: 08 02 01\n"
              "  n_state=2 n_exc_stack=0 flags=0x00 n_pos=0 n_kwonly=0 n_def=0 n_info=1 n_cell=0\n"
              "  args:\n"
              "  cells:\n"
              "  lines: 1@0\n"
              "  0000: 82              LOAD_CONST_SMALL_INT 2\n"
              "  0001: 2a 01           BUILD_TUPLE 1\n"
              "  0003: 53              LOAD_NULL\n"
              "  0004: 33 00           MAKE_FUNCTION_DEFARGS 0\n"
              "  0006: 16 02           STORE_NAME f\n"
              "  0008: 51              LOAD_CONST_NONE\n"
              "  0009: 63              RETURN_VALUE\n"
              "fun f\n"
              "  prelude: aa 01 8c 01 02 03 04 20 23 46 01 03\n"
              "  n_state=6 n_exc_stack=0 flags=0x00 n_pos=2 n_kwonly=0 n_def=1 n_info=6 n_cell=2\n"
              "  args: a b\n"
              "  cells: 1 3\n"
              "  lines: 2@0 3@3 5@9\n"
              "  0000: b0              LOAD_FAST 0\n"
              "  0001: 27 03           STORE_DEREF 3\n"
              "  0003: b1              LOAD_FAST 1\n"
              "  0004: b3              LOAD_FAST 3\n"
              "  0005: 20 00 02        MAKE_CLOSURE 0 cells=2\n"
              "  0008: c2              STORE_FAST 2\n"
              "  0009: b2              LOAD_FAST 2\n"
              "  0010: 63              RETURN_VALUE\n"
              "fun g\n"
              "  prelude: 1a 08 05 06 06 60\n"
              "  n_state=4 n_exc_stack=0 flags=0x00 n_pos=2 n_kwonly=0 n_def=0 n_info=4 n_cell=0\n"
              "  args: * *\n"
              "  cells:\n"
              "  lines: 4@0\n"
              "  0000: 25 01           LOAD_DEREF 1\n"
              "  0002: 25 00           LOAD_DEREF 0\n"
              "  0004: f2              BINARY_OP 27\n"
              "  0005: 63              RETURN_VALUE\n");
}

// The mended scope and loop faults, from real source.
TEST(CompileSource, FaultsFromSource) {
    std::string d = ctree::compile_src(
        "def f():\n"
        "    x = 1\n"
        "    class C:\n"
        "        x = 2\n"
        "        def m(self):\n"
        "            return x\n"
        "    return C\n");
    EXPECT_EQ(ops(d, "m"), "LOAD_DEREF 0\nRETURN_VALUE\n") << d;
    std::string r = ctree::compile_src("def g(range):\n    for i in range(3):\n        pass\n");
    EXPECT_NE(ops(r, "g").find("GET_ITER_STACK"), std::string::npos) << r;
    std::string down = ctree::compile_src("def g():\n    for i in range(10, 0, -2):\n        pass\n");
    EXPECT_NE(ops(down, "g").find("BINARY_OP 1\nPOP_JUMP_IF_TRUE"), std::string::npos) << down;
    EXPECT_EQ(ops(down, "g").find("GET_ITER"), std::string::npos) << down;
    std::string calls = "f(";
    for (int i = 0; i < 256; ++i) {
        calls += "1,";
    }
    EXPECT_EQ(ctree::compile_src(calls + ")\n"), "error: too many args line 1");
}

// Equal constants share a slot module-wide; a float, a tuple and a long string each once.
TEST(CompileSource, SharedConstants) {
    std::string d = ctree::compile_src(
        "a = 1.5\n"
        "b = ('a long string constant', 2.5)\n"
        "def f():\n"
        "    return [1.5, ('a long string constant', 2.5), 'a long string constant', -0.0, 0.0]\n");
    EXPECT_EQ(ops(d, "<module>"), "LOAD_CONST_OBJ const[0]\nSTORE_NAME a\nLOAD_CONST_OBJ const[1]\nSTORE_NAME b\n"
                                  "MAKE_FUNCTION 0\nSTORE_NAME f\nLOAD_CONST_NONE\nRETURN_VALUE\n") << d;
    EXPECT_EQ(ops(d, "f"), "LOAD_CONST_OBJ const[0]\nLOAD_CONST_OBJ const[1]\nLOAD_CONST_OBJ const[2]\n"
                           "LOAD_CONST_OBJ const[3]\nLOAD_CONST_OBJ const[4]\nBUILD_LIST 5\nRETURN_VALUE\n") << d;
}
