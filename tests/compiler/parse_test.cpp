// The parser: tree shapes and simplification, constant folding, errors, acceptance
// against CPython's ast.parse, and robustness over the installed standard library.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/compiler/parse_support.h"

namespace {

// Adds nothing to CompilerTest; the name only groups the tests below under the suite "Parse".
class Parse : public CompilerTest {};

// Gives either the dump of the tree or, when the source is refused, the exception text with its
// line number, so both shapes and errors can be compared as plain strings.
std::string tree(const std::string &src, xo_parse_input_kind_t kind = XO_PARSE_FILE_INPUT) {
    return test_parse_tree(src, kind);
}

// The tree of one expression statement's value: "x = EXPR".
std::string value_of(const std::string &expr) {
    // The expression is wrapped in an assignment because a bare constant would be simplified away:
    // "1, 2" alone as a statement dumps as pass_stmt.
    std::string t = tree("x = " + expr + "\n");
    const std::string head = "expr_stmt(1) n=2\n  id(x)\n";
    // A parse error or an unforeseen shape comes back with a prefix, so the caller's comparison
    // fails and shows the actual text.
    if (t.rfind(head, 0) != 0) {
        return "unexpected: " + t;
    }
    // Strip the two-space indentation of the value subtree.
    std::string body = t.substr(head.size()), out;
    size_t pos = 0;
    // Each line loses its first two characters, deeper levels keeping their relative indent: "
    // const(1.5)\n" has its newline at 12, so 10 characters from position 2 are copied. The last
    // line must end in a newline too, since pos only moves past a newline that was found.
    while (pos < body.size()) {
        size_t eol = body.find('\n', pos);
        out += body.substr(pos + 2, eol - pos - 2) + "\n";
        pos = eol + 1;
    }
    return out;
}

// One row: the right-hand side of an assignment, and the dump of its subtree with the outer
// indentation removed.
struct FoldCase {
    const char *expr;
    const char *tree;
};

// Tuples fold only when every item is constant; lists stay as nodes. Operators follow Python's
// precedence: in "(1 << 4) | 3 ^ 1 & 3", 1 & 3 is 1, 3 ^ 1 is 2 and 16 | 2 is 18. An operation
// with no usable constant result, such as 1 / 0 or ~1.5, keeps its node. For "or" and "and", an
// operand that cannot decide the result is dropped and operands after a deciding one vanish: "x or
// 1 or y" loses y but keeps x, whose value is unknown.
const FoldCase fold_cases[] = {
    {"(x)", "id(x)\n"},
    {"(x,)", "atom_paren(1) n=1\n  testlist_comp(1) n=1\n    id(x)\n"},
    {"(1, 2)", "const((1, 2))\n"},
    {"(1, 2, 'a', None)", "const((1, 2, 'a', None))\n"},
    {"1, 2", "const((1, 2))\n"},
    {"(1,)", "const((1,))\n"},
    {"()", "atom_paren(1) n=1\n  NULL\n"},
    {"((1, 2), (3,), ())", "const(((1, 2), (3,), ()))\n"},
    {"1 + 2 * 3", "int(7)\n"},
    {"(1 << 4) | 3 ^ 1 & 3", "int(18)\n"},
    {"-1", "int(-1)\n"},
    {"~5", "int(-6)\n"},
    {"+-+2", "int(-2)\n"},
    {"7 // 2 - 7 % 3", "int(2)\n"},
    {"0.5 + 1", "const(1.5)\n"},
    {"2 ** 0.5", "const(1.4142132)\n"},
    {"2 ** -1", "const(0.5)\n"},
    {"-0.5", "const(-0.5)\n"},
    {"3 * 0.5 - 1", "const(0.5)\n"},
    {"2 ** 10", "int(1024)\n"},
    {"1 / 0", "term(1) n=3\n  int(1)\n  tok(68)\n  int(0)\n"},
    {"(-1) ** 0.5", "power(1) n=2\n  int(-1)\n  const(0.5)\n"},
    {"~1.5", "factor_2(1) n=2\n  tok(51)\n  const(1.5)\n"},
    {"1 + a", "arith_expr(1) n=3\n  int(1)\n  tok(63)\n  id(a)\n"},
    {"0 or x", "id(x)\n"},
    {"1 or x", "int(1)\n"},
    {"x or 0", "or_test(1) n=2\n  id(x)\n  int(0)\n"},
    {"x or 1 or y", "or_test(1) n=2\n  id(x)\n  int(1)\n"},
    {"1 and x", "id(x)\n"},
    {"0 and x", "int(0)\n"},
    {"not 0", "tok(16)\n"},
    {"not 'a'", "tok(14)\n"},
    {"not x", "not_test_2(1) n=1\n  id(x)\n"},
    {"errno.ENOENT", "int(2)\n"},
    {"errno.ETIMEDOUT", "int(116)\n"},
    {"errno.nothing", "atom_expr_normal(1) n=2\n  id(errno)\n  trailer_period(1) n=1\n    id(nothing)\n"},
    {"'a' 'b'", "str(ab)\n"},
    {"'a long string here'", "const('a long string here')\n"},
    {"b'x'", "const(b'x')\n"},
    {"...", "tok(13)\n"},
    {"[1, 2]", "atom_bracket(1) n=1\n  testlist_comp(1) n=2\n    int(1)\n    int(2)\n"},
    {"[1, 2, 3]", "atom_bracket(1) n=1\n  testlist_comp(1) n=3\n    int(1)\n    int(2)\n    int(3)\n"},
    {"(a, 2, 3)", "atom_paren(1) n=1\n  testlist_comp(1) n=3\n    id(a)\n    int(2)\n    int(3)\n"},
    {"a[1, 2]", "atom_expr_normal(1) n=2\n  id(a)\n  trailer_bracket(1) n=1\n    const((1, 2))\n"},
};

TEST_F(Parse, SimplifiesAndFoldsConstants) {
    for (const FoldCase &c : fold_cases) {
        // All rows share this one assertion, so the message must name the expression that failed.
        EXPECT_EQ(value_of(c.expr), c.tree) << "expression: " << c.expr;
    }
}

TEST_F(Parse, EmptyInputs) {
    EXPECT_EQ(tree(""), "file_input(1) n=1\n  NULL\n");
    // An empty file is a valid program, but eval input needs an expression.
    EXPECT_EQ(test_parse_error("", XO_PARSE_EVAL_INPUT), "SyntaxError: invalid syntax");
}

TEST_F(Parse, DocStringsVanishOutsideThePrompt) {
    // A statement that is only a constant has no effect in a file and becomes pass; single input
    // keeps it as an expression statement.
    EXPECT_EQ(tree("'doc'\n"), "pass_stmt(1) n=0\n");
    EXPECT_EQ(tree("'doc'\n", XO_PARSE_SINGLE_INPUT), "expr_stmt(1) n=2\n  str(doc)\n  NULL\n");
    EXPECT_EQ(tree("1, 2\n"), "pass_stmt(1) n=0\n");
    // A name is kept even though its value is unused, because looking it up can fail at run time.
    EXPECT_EQ(tree("x\n"), "expr_stmt(1) n=2\n  id(x)\n  NULL\n");
}

TEST_F(Parse, ConstDeclarations) {
    // The declaration stays as an ordinary assignment, and later uses of the name are replaced
    // before folding, so X + 1 becomes 5 + 1 = 6.
    EXPECT_EQ(tree("X = const(5)\ny = X + 1\n"),
        "file_input_2(1) n=2\n  expr_stmt(1) n=2\n    id(X)\n    int(5)\n  expr_stmt(2) n=2\n    id(y)\n    int(6)\n");
    // With a leading underscore the assignment itself goes too, leaving a pass statement, while
    // later uses still get the value.
    EXPECT_EQ(tree("_Y = const(2)\ny = _Y\n"),
        "file_input_2(1) n=2\n  pass_stmt(1) n=0\n  expr_stmt(2) n=2\n    id(y)\n    int(2)\n");
    EXPECT_EQ(tree("\nZ = const(f())\n"), "SyntaxError: not a constant line 2");
    // Chained and augmented assignments are not declarations.
    EXPECT_EQ(test_parse_error("A = B = const(1)\nC += const(1)\n", XO_PARSE_FILE_INPUT), "");
    // The 15 characters compared are just the root node's name and line, so this checks that
    // declaring a name twice still parses, not which value y receives.
    EXPECT_EQ(tree("X = const(1)\nX = const(2)\ny = X\n").substr(0, 15), "file_input_2(1)");
}

TEST_F(Parse, NodeShapesTheCompilerRelies) {
    // funcdef and classdef carry an extra empty slot for the scope record.
    EXPECT_EQ(tree("def f(a): pass\n"),
        "funcdef(1) n=5\n  id(f)\n  id(a)\n  NULL\n  pass_stmt(1) n=0\n  NULL\n");
    EXPECT_EQ(tree("class A: pass\n"), "classdef(1) n=4\n  id(A)\n  NULL\n  pass_stmt(1) n=0\n  NULL\n");
    // A chained comparison is one flat node with operands at even positions and operators at odd
    // ones, not nested pairs.
    EXPECT_EQ(tree("x < y <= z\n"),
        "expr_stmt(1) n=2\n  comparison(1) n=5\n    id(x)\n    tok(52)\n    id(y)\n    tok(55)\n    id(z)\n  NULL\n");
    // A comprehension is a two-item testlist_comp: the element, then a comp_for whose first two
    // slots are the target and the iterable.
    EXPECT_EQ(tree("x = [i for i in y]\n"),
        "expr_stmt(1) n=2\n  id(x)\n  atom_bracket(1) n=1\n    testlist_comp(1) n=2\n      id(i)\n"
        "      comp_for(1) n=4\n        id(i)\n        id(y)\n        NULL\n        NULL\n");
    // Without elif and else their slots are present but NULL, so the node keeps four children. The
    // suite carries the line of its first statement, 2, not that of the "if".
    EXPECT_EQ(tree("if x:\n    a\n    b\n"),
        "if_stmt(1) n=4\n  id(x)\n  suite_block_stmts(2) n=2\n    expr_stmt(2) n=2\n      id(a)\n      NULL\n"
        "    expr_stmt(3) n=2\n      id(b)\n      NULL\n  NULL\n  NULL\n");
}

TEST_F(Parse, ListAccessors) {
    xo_parse_node_t pn = XO_PARSE_NODE_NULL, *nodes;
    // The accessor hides the three forms a list can take: NULL counts as zero items, a node of the
    // given rule as its children, and any other node as a list of one, itself.
    EXPECT_EQ(xo_parse_node_extract_list(&pn, RULE_testlist, &nodes), 0u);
    pn = xo_parse_node_new_small_int(3);
    EXPECT_EQ(xo_parse_node_extract_list(&pn, RULE_testlist, &nodes), 1u);
    EXPECT_EQ(nodes[0], pn);
    EXPECT_TRUE(xo_parse_node_is_const_true(pn));
    EXPECT_TRUE(xo_parse_node_is_const_false(xo_parse_node_new_small_int(0)));
    EXPECT_TRUE(xo_parse_node_is_const_false(xo_parse_node_new_leaf(XO_PARSE_NODE_TOKEN, XO_TOKEN_KW_NONE)));
    // A name is neither constantly true nor constantly false, so both predicates must refuse it; a
    // false answer from one does not imply the other.
    EXPECT_FALSE(xo_parse_node_is_const_true(xo_parse_node_new_leaf(XO_PARSE_NODE_ID, qstr_from_str("x"))));
    EXPECT_FALSE(xo_parse_node_is_const_false(xo_parse_node_new_leaf(XO_PARSE_NODE_ID, qstr_from_str("x"))));
}

struct ErrorCase {
    const char *src;
    const char *error;
};

const ErrorCase error_cases[] = {
    {"x = 1 +\n", "SyntaxError: invalid syntax line 1"},
    {"x = (1,\n     2 +)\n", "SyntaxError: invalid syntax line 2"},
    {" x = 1\n", "IndentationError: unexpected indent line 1"},
    {"if x:\n    a\n  b\n", "IndentationError: unindent doesn't match any outer indent level line 2"}, // the NEWLINE token's line
    {"if x:\n    a\n        b\n", "IndentationError: unexpected indent line 3"},
    {"x = 'abc\n", "SyntaxError: invalid syntax line 1"},
    {"x = $\n", "SyntaxError: invalid syntax line 1"},
    {"x = f\"{y\n", "SyntaxError: invalid syntax line 1"},
    {"x = f\"{y", "SyntaxError: invalid syntax line 1"},
    {"x = f'{f\"{y}\"}'\n", "SyntaxError: invalid syntax line 1"},
    {"def f(a, /, b): pass\n", "SyntaxError: invalid syntax line 1"},
    {"match x:\n    case 1: pass\n", "SyntaxError: invalid syntax line 1"},
    {"x = {**d}\n", "SyntaxError: invalid syntax line 1"},
    {"\nx = 012\n", "SyntaxError: invalid syntax for integer with base 0 line 2"},
    {"x = 0x\n", "SyntaxError: invalid syntax for integer with base 16 line 1"},
    {"x = 12abc\n", "SyntaxError: invalid syntax for integer with base 10 line 1"},
    {"x = 1.2.3\n", "SyntaxError: invalid syntax for number line 1"},
};

TEST_F(Parse, ErrorsCarryTheTokenLine) {
    for (const ErrorCase &c : error_cases) {
        EXPECT_EQ(tree(c.src), c.error) << "source: " << c.src;
    }
}

// Regression: "{{" was stored as one "{", so str.format saw a field; braces of plain
// literals joined to an f-string became fields too.
TEST_F(Parse, FStringBraceEscapes) {
    // An f-string becomes a call of format on a plain string. Both braces of each pair must reach
    // that string, since format turns "{{x}}" into "{x}"; with no fields the argument list is
    // NULL.
    EXPECT_EQ(value_of("f'{{x}}'"),
        "atom_expr_normal(1) n=2\n  str({{x}})\n  atom_expr_trailers(1) n=2\n    trailer_period(1) n=1\n"
        "      id(format)\n    trailer_paren(1) n=1\n      NULL\n");
    // The field {a} turns into {}, while the braces of the plain literal are doubled so that
    // format prints them as they are. The 42 characters stop right after the string node, so the
    // arguments are not compared.
    EXPECT_EQ(value_of("f'{a}' '{b}'").substr(0, 42), "atom_expr_normal(1) n=2\n  str({}{{b}})\n  a");
}

// ---- acceptance against CPython

// Returns, for each source, whether CPython's ast.parse accepts it.
std::vector<bool> cpython_accepts(const std::vector<std::string> &sources) {
    std::string list = temp_path("parse_accept_list.txt"), out = temp_path("parse_accept_out.txt");
    FILE *f = fopen(list.c_str(), "wb");
    // Each source gets its own file, which avoids quoting newlines and quotes for the shell. The
    // script splits the list on whitespace, so the temporary paths must contain none.
    for (size_t i = 0; i < sources.size(); i++) {
        std::string path = temp_path("parse_accept_" + std::to_string(i) + ".py");
        FILE *g = fopen(path.c_str(), "wb");
        fwrite(sources[i].data(), 1, sources[i].size(), g);
        fclose(g);
        fprintf(f, "%s\n", path.c_str());
    }
    fclose(f);
    // One digit is printed per file in list order. IndentationError is a subclass of SyntaxError
    // and gives 0 as well; any other exception ends the script with a failing status. ast.parse
    // only builds the tree, so a "return" outside a function passes.
    std::string cmd = "/usr/bin/python3 -c 'import ast,sys\n"
                      "for p in open(sys.argv[1]).read().split():\n"
                      "  try: ast.parse(open(p,\"rb\").read()); print(1)\n"
                      "  except SyntaxError: print(0)' '" + list + "' > '" + out + "'";
    std::vector<bool> r;
    // An empty result signals that the script failed; the caller's size check turns that into a
    // test failure.
    if (system(cmd.c_str()) != 0) {
        return r;
    }
    f = fopen(out.c_str(), "rb");
    int c;
    while ((c = fgetc(f)) != EOF) {
        // Newlines between the digits are skipped, so entry i of the result belongs to source i.
        if (c == '0' || c == '1') {
            r.push_back(c == '1');
        }
    }
    fclose(f);
    remove(list.c_str());
    remove(out.c_str());
    for (size_t i = 0; i < sources.size(); i++) {
        remove(temp_path("parse_accept_" + std::to_string(i) + ".py").c_str());
    }
    return r;
}

// Entries become std::string up to their first NUL, so a zero byte has to be written as an escape
// for the Python source, as in b'\\x00'.
const char *const corpus[] = {
    "x = 1\n", "def f(a, b=1, *args, c, d=2, **kw): return a\n", "lambda: 0\n",
    "lambda x, *y, **z: x\n", "class A(B, metaclass=M):\n    x: int = 1\n    def m(self): ...\n",
    "@dec\n@dec2(1)\ndef f(): pass\n", "async def f():\n    async with a as b: await c\n    async for x in y: pass\n",
    "try:\n    pass\nexcept E as e:\n    raise X from e\nelse:\n    pass\nfinally:\n    pass\n",
    "with a as b, c as d: pass\n", "for x, *y in z: break\nelse: continue\n",
    "while (n := f()) > 0: n -= 1\n", "x = [y for y in z if y for w in v]\n", "x = {a: b for a, b in c}\n",
    "x = {a for a in b}\n", "x = (a for a in b)\n", "f(a for a in b)\n", "x = a if b else c\n",
    "x = a[1:2:3, ::, :]\n", "del a, b[0], c.d\n", "global a, b\n", "def f():\n    nonlocal x\n",
    "import a.b.c as d, e\n", "from . import (a, b as c,)\n", "from .. a import *\n", "from ...a import b\n",
    "assert x, 'msg'\n", "x = yield\n", "def g(): x = yield from y\n", "print(*a, **b)\n",
    "x = a @ b; x @= c\n", "x = not a in b and c is not d or e not in f\n", "x = ~a ** -b\n",
    "if a: pass\nelif b: pass\nelse: pass\n", "x = 0x1F + 0o17 + 0b11 + 1e10 + 1.5j + 1_000\n",
    "x = r'\\d' + b'\\x00' + rb'\\n' + u'x'\n", "x = '''a\nb''' \"c\"\n", "x = f'{a!r:>{w}} {b=}'\n",
    "x = [\n    1,\n    2,\n]\n", "x = \\\n  1\n", "x = a.b.c(d)[e].f\n", "x = (yield)\n",
    "def f(*, a): pass\n", "x, = y\n", "*a, b = c\n", "x = a < b < c\n", "x: int\n", "x = -1 ** 2\n",
    "class A: pass\nclass B(A): pass\n", "return\n", "if x:\n    # comment\n\n    pass\n",
    "x = ...\n", "x = {}\n", "x = {1, 2}\n", "x = {1: 2, 3: 4,}\n", "x = ()\n", "x = (1,)\n",
    // Not accepted (by either side, or only by CPython: the unsupported subset).
    "def f(a, /): pass\n", "match x:\n    case 1: pass\n", "x = {**d}\n", "x = {**d, 'a': 1}\n",
    "x = f'{f\"{y}\"}'\n", "x = 1 +\n", "def f(:\n", "x = (1\n", "if x:\npass\n", "a b\n",
    "x = [*a]\n", "print(f'{x}' f'{y}')\n", "x = 1if 1 else 2\n", "x = 'a' b'b'\n",
};

TEST_F(Parse, AcceptedSnippetsAreAcceptedByCPython) {
    std::vector<std::string> sources(std::begin(corpus), std::end(corpus));
    std::vector<bool> ok = cpython_accepts(sources);
    // Must stop the test here, because the loop indexes ok by source number.
    ASSERT_EQ(ok.size(), sources.size());
    size_t accepted = 0;
    for (size_t i = 0; i < sources.size(); i++) {
        std::string err = test_parse_error(sources[i], XO_PARSE_FILE_INPUT);
        // The check runs one way: whatever is accepted here CPython must accept too, while a
        // refusal only has to be a syntax or indentation error, because the supported language is
        // a subset.
        if (err.empty()) {
            accepted++;
            EXPECT_TRUE(ok[i]) << "we accept what CPython rejects: " << sources[i];
        } else {
            EXPECT_TRUE(err.rfind("SyntaxError", 0) == 0 || err.rfind("IndentationError", 0) == 0)
                << sources[i] << " -> " << err;
        }
    }
    // Without this floor a parser that refused everything would pass the loop above.
    EXPECT_GE(accepted, 55u);
}

// ---- robustness over the standard library

// Parses [path]; returns null or the exception raised. Anything else is a crash.
__attribute__((noinline)) void *parse_file(const char *path) {
    nlr_buf_t nlr;
    // nlr_push gives 0 when the handler is set up; a raise inside the block comes back here with a
    // nonzero value, and control goes to the return at the end.
    if (nlr_push(&nlr) == 0) {
        xo_lexer_t *lex = xo_lexer_new_from_file(qstr_from_str(path));
        xo_parse_tree_t t = xo_parse(lex, XO_PARSE_FILE_INPUT);
        xo_parse_tree_clear(&t);
        // The handler lives in this frame, so the normal path has to unregister it before
        // returning.
        nlr_pop();
        return nullptr;
    }
    return nlr.ret_val;
}

TEST_F(Parse, StandardLibrarySampleParsesOrRaisesSyntaxError) {
    // A fixed sample (every 5th file in sorted order); TL_PARSE_STDLIB_ALL=1 takes all.
    bool all = getenv("TL_PARSE_STDLIB_ALL") != nullptr;
    // The slice step picks the sample: with [::5], 1000 files give 200. Sorting makes the choice
    // the same on each run over the same installation.
    std::string cmd = std::string("/usr/bin/python3 -c 'import glob; fs=sorted(glob.glob(\"/usr/lib/python3.11/**/*.py\","
                                  " recursive=True)); print(\"\\n\".join(fs[::") + (all ? "1" : "5") + "]))'";
    FILE *ls = popen(cmd.c_str(), "r");
    ASSERT_NE(ls, nullptr);
    std::vector<std::string> files;
    char line[4096];
    while (fgets(line, sizeof(line), ls)) {
        std::string p(line);
        // fgets keeps the newline, which must go before the path can be opened.
        p.pop_back();
        files.push_back(p);
    }
    pclose(ls);
    // popen succeeds even when the command it starts fails, so a missing interpreter or library
    // directory shows up only as too few paths.
    ASSERT_GE(files.size(), 100u);
    size_t parsed = 0, syntax = 0;
    for (const std::string &p : files) {
        void *exc = parse_file(p.c_str());
        std::string r = exc == nullptr ? "" : test_exception_type(exc);
        if (r.empty()) {
            parsed++;
        } else {
            // Running out of memory or meeting an unsupported feature is an acceptable outcome for
            // a large real file. All of these count as rejected, not just syntax errors.
            EXPECT_TRUE(r == "SyntaxError" || r == "IndentationError" || r == "MemoryError"
                        || r == "NotImplementedError")
                << p << ": " << r;
            syntax++;
            if (all) {
                printf("  rejected %s: %s line %zu\n", p.c_str(), test_exception_text(exc).c_str(), test_exception_line(exc));
            }
        }
    }
    printf("standard library: %zu files, %zu parsed, %zu rejected\n", files.size(), parsed, syntax);
    // Guards against a parser that rejects nearly everything with a permitted exception; the
    // division rounds down, so 301 files need 150 parsed.
    EXPECT_GE(parsed, files.size() / 2);
}

} // namespace
