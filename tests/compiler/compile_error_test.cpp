// Every SyntaxError the compiler reports, each from a small tree, with the line of the
// offending node (or of the enclosing scope).
#include "tests/compiler/compile_tree.h"

using ctree::compile;

TEST(CompileError, Messages) {
    const struct {
        const char *tree;
        // Holds the message and its " line N" ending but not the "error: " prefix, which the loop
        // adds. A new row must match the text exactly.
        const char *error;
    } cases[] = {
        {"(funcdef:1 f (typedargslist (typedargslist_star -) (typedargslist_star -)) - (pass_stmt))", "invalid syntax line 1"},
        {"(funcdef f (typedargslist (typedargslist_dbl_star kw -) a) - (pass_stmt))", "invalid syntax line 1"},
        {"(funcdef f (typedargslist a a) - (pass_stmt))", "argument name reused line 1"},
        {"(funcdef f - - (suite_block_stmts (expr_stmt x 1) (global_stmt:3 x)))", "identifier redefined as global line 3"},
        {"(funcdef f - - (suite_block_stmts (expr_stmt x 1) (funcdef g - - (suite_block_stmts (expr_stmt x 2) (nonlocal_stmt:4 x)))))",
         "identifier redefined as nonlocal line 4"},
        {"(nonlocal_stmt:2 x)", "can't declare nonlocal in outer code line 2"},
        {"(file_input_2 (expr_stmt x 1) (funcdef f - - (nonlocal_stmt:3 x)))", "no binding for nonlocal found line 3"},
        {"(expr_stmt (atom_expr_normal f (trailer_paren -)) 1)", "can't assign to expression line 1"},
        {"(expr_stmt (atom_paren -) 1)", "can't assign to expression line 1"},
        {"(expr_stmt 5 (expr_stmt_augassign @DEL_PLUS_EQUAL 1))", "can't assign to expression line 1"},
        {"(expr_stmt (namedexpr_test (atom_expr_normal a (trailer_period b)) 1) -)", "can't assign to expression line 1"},
        {"(del_stmt (atom_expr_normal f (trailer_paren -)))", "can't delete expression line 1"},
        {"(del_stmt (atom_paren -))", "can't delete expression line 1"},
        {"(del_stmt (atom_bracket (testlist_comp a b)))", "can't delete expression line 1"},
        {"(expr_stmt (star_expr a) -)", "*x must be assignment target line 1"},
        {"(expr_stmt (testlist_star_expr (star_expr a) (star_expr b)) x)", "multiple *x in assignment line 1"},
        {"(break_stmt:7)", "'break'/'continue' outside loop line 7"},
        {"(continue_stmt)", "'break'/'continue' outside loop line 1"},
        {"(return_stmt:2 -)", "'return' outside function line 2"},
        {"(classdef C - (return_stmt:3 -))", "'return' outside function line 3"},
        {"(expr_stmt (yield_expr:4 -) -)", "'yield' outside function line 4"},
        {"(expr_stmt (atom_expr_await:5 x -) -)", "'await' outside function line 5"},
        {"(async_stmt (funcdef f - - (expr_stmt (yield_expr:2 (yield_arg_from x)) -)))", "'yield from' inside async function line 2"},
        {"(funcdef f - - (async_stmt:6 (for_stmt x y (pass_stmt) -)))", "async for/with outside async function line 6"},
        {"(funcdef f - - (import_from:2 m @OP_STAR))", "import * not at module level line 2"},
        {"(try_stmt (pass_stmt) (try_stmt_except_list (try_stmt_except:3 - (pass_stmt)) (try_stmt_except E (pass_stmt))))",
         "default 'except' must be last line 3"},
        {"(expr_stmt (atom_brace (dictorsetmaker (dictorsetmaker_item 1 2) (dictorsetmaker_list 3))) -)",
         "expecting key:value for dict line 1"},
        {"(expr_stmt (atom_brace (dictorsetmaker 1 (dictorsetmaker_list (dictorsetmaker_item 2 3)))) -)",
         "expecting just a value for set line 1"},
        {"(expr_stmt (atom_expr_normal f (trailer_paren (arglist (argument a 1) b))) -)", "positional arg after keyword arg line 1"},
        {"(expr_stmt (atom_expr_normal f (trailer_paren (arglist (arglist_dbl_star a) b))) -)", "positional arg after ** line 1"},
        {"(expr_stmt (atom_expr_normal f (trailer_paren (arglist (arglist_dbl_star a) (arglist_star b)))) -)", "* arg after ** line 1"},
        {"(expr_stmt (atom_expr_normal f (trailer_paren (arglist (argument 1 2)))) -)", "LHS of keyword arg must be an id line 1"},
        {"(funcdef f - - (return_stmt (atom_expr_normal super (trailer_paren -))))", "super() can't find self line 1"},
        {"(funcdef f (typedargslist (typedargslist_name a - 1) b) - (pass_stmt))", "non-default argument follows default argument line 1"},
        {"(decorated (decorator (dotted_name vesperine native) -) (funcdef f - - (pass_stmt)))", "invalid vesperine decorator line 1"},
        {"(decorated (decorator (dotted_name vesperine bytecode x) -) (funcdef f - - (pass_stmt)))", "invalid vesperine decorator line 1"},
    };
    // EXPECT_EQ does not stop the test, so one run lists all mismatching rows, and the streamed
    // tree tells which row failed.
    for (const auto &c : cases) {
        // The whole returned string is compared, so a tree that compiles and yields a dump fails
        // here too. Wrapping the prefix in std::string is needed because two C strings cannot be
        // joined with +.
        EXPECT_EQ(compile(c.tree), std::string("error: ") + c.error) << c.tree;
    }
}

// Only the first error is reported.
TEST(CompileError, FirstErrorWins) {
    EXPECT_EQ(compile("(file_input_2 (break_stmt:2) (return_stmt:3 -))"), "error: 'break'/'continue' outside loop line 2");
}

// The accepted forms next to the errors: keyword-only parameters without defaults after
// defaults, @vesperine.bytecode (not called), star arguments after keywords.
TEST(CompileError, AcceptedNeighbours) {
    // This is def f(a=1, *, b). Without the bare star, b gives the non-default argument error in
    // the table. Calling rfind with position 0 can only match at the start, so it is a prefix
    // test: npos means the result does not begin with "error", and the word may still occur later
    // in a dump.
    EXPECT_EQ(compile("(funcdef f (typedargslist (typedargslist_name a - 1) (typedargslist_star -) b) - (pass_stmt))").rfind("error", 0),
              std::string::npos);
    // The name must have exactly this form: the table rejects both another second part (native)
    // and a third part (bytecode x).
    std::string d = compile("(decorated (decorator (dotted_name vesperine bytecode) -) (funcdef f - - (pass_stmt)))");
    // The module code neither loads vesperine nor calls anything between making f and storing it,
    // so this decorator is handled during compilation. An ordinary decorator would add a load and
    // a CALL_FUNCTION.
    EXPECT_EQ(ctree::ops(d, "<module>"), "MAKE_FUNCTION 0\nSTORE_NAME f\nLOAD_CONST_NONE\nRETURN_VALUE\n") << d;
    // This is f(a=1, *b). The table rejects its two near relatives: a plain positional after a
    // keyword, and a star argument after a double star.
    EXPECT_EQ(compile("(expr_stmt (atom_expr_normal f (trailer_paren (arglist (argument a 1) (arglist_star b)))) -)").rfind("error", 0),
              std::string::npos);
}
