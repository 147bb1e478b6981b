// Faults mended in the compiler, each pinned by the code it must (or must not) produce:
// for-range over a rebound range, packed call and unpack counts, the OrderedDict display
// form, and the 16-bit limits of the format.

#include "tests/compiler/compile_tree.h"

#include <string>

using ctree::compile;
using ctree::ops;

namespace {

const char *kForRangeBody = "(for_stmt i (atom_expr_normal range (trailer_paren 3)) (expr_stmt (atom_expr_normal f (trailer_paren i)) -) -)";

std::string in_function(const std::string &params, const std::string &body) {
    return "(funcdef g " + params + " - (suite_block_stmts " + body + "))";
}

}  // namespace

// for i in range(3) counts without an iterator; once range is a parameter, assigned or
// imported in that scope (or assigned at module level), the general loop is used.
TEST(CompileFault, ForRangeSkippedWhenRangeRebound) {
    std::string plain = compile(in_function("-", kForRangeBody).c_str());
    EXPECT_EQ(ops(plain, "g").find("GET_ITER_STACK"), std::string::npos) << plain;
    EXPECT_NE(ops(plain, "g").find("BINARY_OP 0"), std::string::npos) << plain;  // i < 3

    const std::string rebinds[] = {
        in_function("range", kForRangeBody),
        in_function("-", std::string("(expr_stmt range list) ") + kForRangeBody),
        in_function("-", std::string("(import_from myrange (import_as_name xrange range)) ") + kForRangeBody),
        in_function("-", std::string("(import_name (dotted_as_name mymod range)) ") + kForRangeBody),
    };
    for (const std::string &src : rebinds) {
        std::string d = compile(src.c_str());
        EXPECT_NE(ops(d, "g").find("GET_ITER_STACK"), std::string::npos) << src << "\n" << d;
        EXPECT_NE(ops(d, "g").find("FOR_ITER"), std::string::npos) << d;
    }
    std::string module_rebind = compile(("(file_input_2 (expr_stmt range list) " + in_function("-", kForRangeBody) + ")").c_str());
    EXPECT_NE(ops(module_rebind, "g").find("GET_ITER_STACK"), std::string::npos) << module_rebind;
}

// The counting form itself: range(10, 0, -2) tests with "more than"; a variable step uses
// the general loop.
TEST(CompileFault, ForRangeShapes) {
    std::string d = compile(in_function("-",
        "(for_stmt i (atom_expr_normal range (trailer_paren (arglist 10 0 -2))) (pass_stmt) -)").c_str());
    EXPECT_EQ(ops(d, "g"),
              "LOAD_CONST_SMALL_INT 10\nJUMP 7\nDUP_TOP\nSTORE_FAST 0\nLOAD_CONST_SMALL_INT -2\nBINARY_OP 14\n"
              "DUP_TOP\nLOAD_CONST_SMALL_INT 0\nBINARY_OP 1\nPOP_JUMP_IF_TRUE 3\nPOP_TOP\nLOAD_CONST_NONE\n"
              "RETURN_VALUE\n")
        << d;
    std::string v = compile(in_function("n",
        "(for_stmt i (atom_expr_normal range (trailer_paren (arglist 0 10 n))) (pass_stmt) -)").c_str());
    EXPECT_NE(ops(v, "g").find("GET_ITER_STACK"), std::string::npos) << v;
}

// Calls pack the positional and keyword counts into 8 bits each, unpack-extended the counts
// before and after the star: 256 or more is a compile error, never a corrupt operand.
TEST(CompileFault, TooManyArgs) {
    auto call = [](int n_pos, int n_kw) {
        std::string s = "(expr_stmt (atom_expr_normal f (trailer_paren (arglist";
        for (int i = 0; i < n_pos; ++i) {
            s += " 1";
        }
        for (int i = 0; i < n_kw; ++i) {
            s += " (argument k" + std::to_string(i) + " 2)";
        }
        return s + "))) -)";
    };
    EXPECT_NE(compile(call(255, 0).c_str()).find("CALL_FUNCTION n=255 nkw=0"), std::string::npos);
    EXPECT_EQ(compile(call(256, 0).c_str()), "error: too many args line 1");
    EXPECT_NE(compile(call(1, 255).c_str()).find("CALL_FUNCTION n=1 nkw=255"), std::string::npos);
    EXPECT_EQ(compile(call(0, 256).c_str()), "error: too many args line 1");
    EXPECT_EQ(compile(call(300, 300).c_str()), "error: too many args line 1");

    auto unpack = [](int before, int after) {
        std::string s = "(expr_stmt (testlist_star_expr";
        for (int i = 0; i < before; ++i) {
            s += " a" + std::to_string(i);
        }
        s += " (star_expr rest)";
        for (int i = 0; i < after; ++i) {
            s += " b" + std::to_string(i);
        }
        return s + ") x)";
    };
    EXPECT_NE(compile(unpack(255, 255).c_str()).find("UNPACK_EX before=255 after=255"), std::string::npos);
    EXPECT_EQ(compile(unpack(256, 0).c_str()), "error: too many args line 1");
    EXPECT_EQ(compile(unpack(0, 256).c_str()), "error: too many args line 1");
    // Without a star the count is a plain number.
    std::string many = "(expr_stmt (testlist_star_expr";
    for (int i = 0; i < 300; ++i) {
        many += " a" + std::to_string(i);
    }
    EXPECT_NE(compile((many + ") x)").c_str()).find("UNPACK_SEQUENCE 300"), std::string::npos);
}

// OrderedDict({...}) fills a fresh OrderedDict straight from the display only where the name
// can be the imported class; a parameter or local of that name gets the ordinary call.
// (The dict-store instruction must still check at run time that its target is a dict, for
// a module-level name rebound to something else: that check belongs to the interpreter.)
TEST(CompileFault, OrderedDictDisplayOnlyForTheGlobalName) {
    const char *display = "(atom_expr_normal OrderedDict (trailer_paren (atom_brace (dictorsetmaker_item 1 2))))";
    std::string m = compile((std::string("(expr_stmt ") + display + " -)").c_str());
    EXPECT_EQ(ops(m), "LOAD_NAME OrderedDict\nCALL_FUNCTION n=0 nkw=0\nLOAD_CONST_SMALL_INT 2\n"
                      "LOAD_CONST_SMALL_INT 1\nSTORE_MAP\nPOP_TOP\nLOAD_CONST_NONE\nRETURN_VALUE\n") << m;
    std::string p = compile(in_function("OrderedDict", std::string("(return_stmt ") + display + ")").c_str());
    EXPECT_EQ(ops(p, "g"), "LOAD_FAST 0\nBUILD_MAP 1\nLOAD_CONST_SMALL_INT 2\nLOAD_CONST_SMALL_INT 1\nSTORE_MAP\n"
                           "CALL_FUNCTION n=1 nkw=0\nRETURN_VALUE\n") << p;
    std::string l = compile(in_function("-", std::string("(expr_stmt OrderedDict dict) (return_stmt ") + display + ")").c_str());
    EXPECT_NE(ops(l, "g").find("CALL_FUNCTION n=1 nkw=0"), std::string::npos) << l;
    // A set display is not a dict display: an ordinary call.
    std::string s = compile("(expr_stmt (atom_expr_normal OrderedDict (trailer_paren (atom_brace (dictorsetmaker 1 (dictorsetmaker_list 2))))) -)");
    EXPECT_NE(ops(s).find("BUILD_SET 2\nCALL_FUNCTION n=1 nkw=0"), std::string::npos) << s;
}

// 16-bit limits: labels, the frame size and the module's interned-string table; 8-bit
// cell numbers. Passing one is a clear compile error.
TEST(CompileFault, FormatLimits) {
    // 16384 if statements take two labels each: 32768 labels in one scope.
    std::string ifs = "(funcdef g - - (suite_block_stmts";
    for (int i = 0; i < 16384; ++i) {
        ifs += " (if_stmt x (pass_stmt) - -)";
    }
    EXPECT_EQ(compile((ifs + "))").c_str()), "error: function too big line 1");

    // One local and a value stack of 65535: 65536 state slots.
    std::string big = "(funcdef g - - (expr_stmt v (testlist_star_expr";
    for (int i = 0; i < 65535; ++i) {
        big += " a";
    }
    EXPECT_EQ(compile((big + ")))").c_str()), "error: function too big line 1");
    big = "(funcdef g - - (expr_stmt v (testlist_star_expr";
    for (int i = 0; i < 65534; ++i) {
        big += " a";
    }
    std::string ok = compile((big + ")))").c_str());
    EXPECT_NE(ok.find("BUILD_TUPLE 65534"), std::string::npos) << ok.substr(0, 300);

    // A cell numbered above 255.
    std::string cells = "(funcdef g - - (suite_block_stmts";
    for (int i = 0; i < 256; ++i) {
        cells += " (expr_stmt w" + std::to_string(i) + " 0)";
    }
    cells += " (expr_stmt z 0) (funcdef h - - (return_stmt z))))";
    EXPECT_EQ(compile(cells.c_str()), "error: function too big line 1");

    // More interned strings than the 16-bit module table holds.
    std::string names = "(file_input_2";
    for (int i = 0; i < 66000; ++i) {
        names += " (expr_stmt (atom_expr_normal x (trailer_period n" + std::to_string(i) + ")) -)";
    }
    EXPECT_EQ(compile((names + ")").c_str()), "error: too many names in module line 1");
}
