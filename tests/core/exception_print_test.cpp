// Printing exceptions: the print slot's kinds, OSError messages, tracebacks with limits,
// and cause/context chains, compared with CPython 3.11 where the two agree.
#include "tests/core/exception_support.h"

#include <cstdio>

#include "py/xoerrno.h"

namespace {

using exctest::Interp;
using exctest::str;
using exctest::text_of;
using exctest::traceback_of;

// Pins down the text that exceptions print, partly against literal strings and partly against what
// a real Python 3 interpreter prints for an equivalent script. Tests build exceptions on the
// fixture's heap, append traceback entries innermost first, and link chains by writing cause and
// context straight into the native records. Printing goes through the capturing sink, and the
// result has its line ends made plain before it meets the child process's output. The line numbers
// in the hand-built entries must stay in step with the script texts, since both sides have to
// print the same File lines.
xo_obj_t exc1(const xo_obj_type_t *type, xo_obj_t arg) {
    return xo_obj_new_exception_args(type, 1, &arg);
}

xo_obj_t exc2(const xo_obj_type_t *type, xo_obj_t a, xo_obj_t b) {
    xo_obj_t args[2] = {a, b};
    return xo_obj_new_exception_args(type, 2, args);
}

// Our text with the console's line ends made plain, as CPython writes them.
std::string plain(std::string s) {
    // Erasing one character at the match drops only the carriage return, so "a\r\nb" becomes
    // "a\nb". Every pass shortens the string, so the loop ends, and a carriage return without a
    // line feed after it stays.
    for (size_t i; (i = s.find("\r\n")) != std::string::npos;) {
        s.erase(i, 1);
    }
    return s;
}

// What CPython 3.11 prints for [script] (run as the file t.py, which does not exist on
// disk, so no source lines appear under the File lines).
std::string cpython(const char *script) {
    // mkstemp writes the chosen name over the X's, so this has to be a writable array, and the
    // same name then serves to run and to remove the file.
    char path[] = "/tmp/exctestXXXXXX";
    int fd = mkstemp(path);
    EXPECT_GE(fd, 0);
    FILE *f = fdopen(fd, "w");
    // The script is pasted into a raw triple-quoted string, so it must not contain three single
    // quotes itself. Passing sys and traceback in as globals spares the script import lines, which
    // would shift its line numbers.
    fprintf(f, "import sys, traceback\nsrc = r'''%s'''\nexec(compile(src, 't.py', 'exec'), {'sys': sys, 'traceback': traceback})\n", script);
    // Closing flushes the buffered text to the file, which must happen before the interpreter
    // opens it.
    fclose(f);
    std::string cmd = std::string("/usr/bin/python3 ") + path;
    FILE *p = popen(cmd.c_str(), "r");
    std::string out;
    char buf[512];
    size_t n;
    // The pipe is read to its end before pclose waits for the child, which could otherwise block
    // on a full pipe. The buffer has no terminator, hence the append by length.
    while ((n = fread(buf, 1, sizeof(buf), p)) > 0) {
        out.append(buf, n);
    }
    // A script that fails to compile or exits with an error gives a nonzero status, so it shows up
    // here and not only as a puzzling text mismatch.
    EXPECT_EQ(pclose(p), 0);
    remove(path);
    return out;
}

// ---- The print slot ---------------------------------------------------------------------

TEST_F(Interp, PrintKindsOfAnException) {
    // The str form depends on the argument count: none gives an empty text, one gives the bare
    // argument, and two give the tuple with its strings quoted. The repr keeps the comma of a
    // one-element tuple, and PRINT_EXC keeps the colon and space even when the text is empty.
    struct {
        xo_obj_t exc;
        const char *repr, *str, *exc_text;
    } cases[] = {
        {exc1(&xo_type_ValueError, str("x")), "ValueError('x',)", "x", "ValueError: x"},
        {xo_obj_new_exception(&xo_type_ValueError), "ValueError()", "", "ValueError: "},
        {exc2(&xo_type_TypeError, str("a"), xo_obj_new_small_int(1)), "TypeError('a', 1)", "('a', 1)",
         "TypeError: ('a', 1)"},
        {exc1(&xo_type_KeyError, str("k")), "KeyError('k',)", "k", "KeyError: k"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.repr);
        EXPECT_EQ(text_of(c.exc, PRINT_REPR), c.repr);
        EXPECT_EQ(text_of(c.exc, PRINT_STR), c.str);
        EXPECT_EQ(text_of(c.exc, PRINT_EXC), c.exc_text);
    }
}

// With the subclass flag the name is left out but the ": " before the text stays, so a caller that
// has just written its own name gets "Name: m". The casts are needed because or-ing two enum
// values gives an int in C++.
TEST_F(Interp, SubclassPrintingLeavesTheNameToTheDerivedClass) {
    xo_obj_t e = exc1(&xo_type_OSError, str("m"));
    EXPECT_EQ(text_of(e, (xo_print_kind_t)(PRINT_EXC | PRINT_EXC_SUBCLASS)), ": m");
    EXPECT_EQ(text_of(e, (xo_print_kind_t)(PRINT_STR | PRINT_EXC_SUBCLASS)), "m");
    EXPECT_EQ(text_of(e, (xo_print_kind_t)(PRINT_REPR | PRINT_EXC_SUBCLASS)), "('m',)");
}

TEST_F(Interp, OSErrorMessagesUseTheErrorNumberTable) {
    // A number found in the table prints as "[Errno N]" with its text, or with just its name as
    // for EAGAIN, and a second argument follows after a colon. An unknown number such as 99 prints
    // like an ordinary single argument.
    struct {
        xo_obj_t exc;
        const char *text;
    } cases[] = {
        {exc1(&xo_type_OSError, xo_obj_new_small_int(XO_ENOENT)), "[Errno 2] No such file/directory"},
        {exc2(&xo_type_OSError, xo_obj_new_small_int(XO_ENOENT), str("x")), "[Errno 2] No such file/directory: x"},
        {exc1(&xo_type_OSError, xo_obj_new_small_int(99)), "99"},
        {exc1(&xo_type_OSError, xo_obj_new_small_int(XO_EAGAIN)), "[Errno 11] EAGAIN"},
        {exc1(&xo_type_OSError, xo_obj_new_small_int(XO_EROFS)), "[Errno 30] Read-only filesystem"},
        // Only the exact type, and only one or two arguments, get the errno form.
        {exc1(&xo_type_TimeoutError, xo_obj_new_small_int(XO_ETIMEDOUT)), "116"},
        {exc1(&xo_type_OSError, str("2")), "2"},
    };
    for (auto &c : cases) {
        EXPECT_EQ(text_of(c.exc, PRINT_STR), c.text);
    }
    // Three arguments fall back to the plain tuple form, where the number stays a bare 2 and the
    // strings are quoted.
    xo_obj_t args3[3] = {xo_obj_new_small_int(XO_ENOENT), str("x"), str("f")};
    EXPECT_EQ(text_of(xo_obj_new_exception_args(&xo_type_OSError, 3, args3), PRINT_STR), "(2, 'x', 'f')");
}

// ---- Tracebacks ---------------------------------------------------------------------------

// ValueError('bad') raised in f (line 3) called from the module (line 5) of t.py.
xo_obj_t raised_in_f() {
    xo_obj_t e = exc1(&xo_type_ValueError, str("bad"));
    qstr file = qstr_from_str("t.py");
    xo_obj_exception_add_traceback(e, file, 3, qstr_from_str("f"));
    xo_obj_exception_add_traceback(e, file, 5, XO_QSTR__lt_module_gt_);
    return e;
}

TEST_F(Interp, UncaughtExceptionPrintsTracebackThenTypeAndText) {
    EXPECT_EQ(traceback_of(raised_in_f()),
              "Traceback (most recent call last):\r\n"
              "  File \"t.py\", line 5, in <module>\r\n"
              "  File \"t.py\", line 3, in f\r\n"
              "ValueError: bad\n");
    EXPECT_EQ(plain(traceback_of(raised_in_f())), cpython(R"(
def f():
    raise ValueError('bad')
try:
    f()
except Exception as e:
    traceback.print_exception(e, file=sys.stdout)
)"));
}

// Without a block name there is no ", in" part, and the line ends in a plain "\n" where named
// entries end in "\r\n".
TEST_F(Interp, EntryWithoutBlockNameEndsTheLine) {
    xo_obj_t e = exc1(&xo_type_SyntaxError, str("invalid syntax"));
    xo_obj_exception_add_traceback(e, qstr_from_str("code.py"), 12, XO_QSTRnull);
    EXPECT_EQ(traceback_of(e),
              "Traceback (most recent call last):\r\n"
              "  File \"code.py\", line 12\n"
              "SyntaxError: invalid syntax\n");
}

TEST_F(Interp, NoEntriesNoHeading) {
    EXPECT_EQ(traceback_of(exc1(&xo_type_RuntimeError, str("r"))), "RuntimeError: r\n");
}

// Four entries, as CPython records them for kFourDeep.
const char kFourDeep[] = R"(def a():
    b()
def b():
    c()
def c():
    raise ValueError('deep')
try:
    a()
except Exception as e:
    traceback.print_exception(e, limit=%d, file=sys.stdout)
)";

xo_obj_t four_deep() {
    xo_obj_t e = exc1(&xo_type_ValueError, str("deep"));
    qstr file = qstr_from_str("t.py");
    xo_obj_exception_add_traceback(e, file, 6, qstr_from_str("c"));
    xo_obj_exception_add_traceback(e, file, 4, qstr_from_str("b"));
    xo_obj_exception_add_traceback(e, file, 2, qstr_from_str("a"));
    xo_obj_exception_add_traceback(e, file, 8, XO_QSTR__lt_module_gt_);
    return e;
}

// The File lines printed with [limit], as their one-digit line numbers in order.
std::string lines_printed(xo_obj_t e, xo_int_t limit) {
    std::string text = traceback_of(e, limit), lines;
    // The text searched for is 7 characters long, so the digit sits at at + 7 and the same step
    // moves past the match. Only the first digit is taken, so line numbers above 9 would be
    // misread.
    for (size_t at = 0; (at = text.find(", line ", at)) != std::string::npos; at += 7) {
        lines += text[at + 7];
    }
    return lines;
}

// A positive limit counts from the outermost entry, so 2 gives "82", and a negative one from the
// innermost, so -2 gives "46". Zero means no limit, and a limit beyond the four entries prints
// them all.
TEST_F(Interp, LimitSelectsOutermostOrInnermostEntriesPrintedOuterToInner) {
    xo_obj_t e = four_deep();
    struct {
        xo_int_t limit;
        const char *lines;
    } cases[] = {
        {0, "8246"}, {1, "8"}, {2, "82"}, {4, "8246"}, {9, "8246"},
        // Regression: negative limits printed the innermost entries newest first (6, 4)
        // under the "most recent call last" heading.
        {-1, "6"}, {-2, "46"}, {-3, "246"}, {-9, "8246"},
    };
    for (auto &c : cases) {
        EXPECT_EQ(lines_printed(e, c.limit), c.lines) << "limit " << c.limit;
    }
}

TEST_F(Interp, LimitsMatchCPython) {
    xo_obj_t e = four_deep();
    for (int limit : {2, -2, -1}) {
        // sizeof already counts the terminator and the two characters of "%d", so the 8 extra
        // bytes leave ample room for a limit such as -2.
        char script[sizeof(kFourDeep) + 8];
        snprintf(script, sizeof(script), kFourDeep, limit);
        EXPECT_EQ(plain(traceback_of(e, limit)), cpython(script)) << "limit " << limit;
    }
}

// ---- Chains --------------------------------------------------------------------------------

// The chain of kChainScript: RuntimeError('a') raised in g (line 7, g called at line 9)
// while handling ValueError('b') raised in f (line 2, called at line 5); with [from] it is
// `raise ... from v`.
const char kChainScript[] = R"(def f():
    raise ValueError('b')
def g():
    try:
        f()
    except ValueError as v:
        raise RuntimeError('a')%s
try:
    g()
except Exception as e:
    traceback.print_exception(e, file=sys.stdout, chain=%s)
)";

xo_obj_t chained(bool from) {
    qstr file = qstr_from_str("t.py");
    xo_obj_t v = exc1(&xo_type_ValueError, str("b"));
    xo_obj_exception_add_traceback(v, file, 2, qstr_from_str("f"));
    xo_obj_exception_add_traceback(v, file, 5, qstr_from_str("g"));
    xo_obj_t e = exc1(&xo_type_RuntimeError, str("a"));
    xo_obj_exception_add_traceback(e, file, 7, qstr_from_str("g"));
    xo_obj_exception_add_traceback(e, file, 9, XO_QSTR__lt_module_gt_);
    // The context is set in both forms, as Python does for a raise inside a handler. With from,
    // the cause is set as well and suppress_context makes the printer show the cause's heading
    // instead of the context's.
    xo_obj_exception_get_native(e)->context = xo_obj_exception_get_native(v);
    if (from) {
        xo_obj_exception_get_native(e)->cause = xo_obj_exception_get_native(v);
        xo_obj_exception_get_native(e)->suppress_context = true;
    }
    return e;
}

std::string chain_in_cpython(bool from, bool chain) {
    // The two inserts add up to 12 characters (" from v" and "False") in place of the 4 of the two
    // "%s", so the script grows by at most 8 and fits.
    char script[sizeof(kChainScript) + 16];
    snprintf(script, sizeof(script), kChainScript, from ? " from v" : "", chain ? "True" : "False");
    return cpython(script);
}

TEST_F(Interp, ChainedExceptionsPrintAsCPythonPrintsThem) {
    for (bool from : {false, true}) {
        for (bool chain : {true, false}) {
            SCOPED_TRACE(std::string(from ? "from" : "context") + (chain ? " chain" : " no chain"));
            std::string ours = plain(exctest::captured([&](const xo_print_t *p) {
                xo_obj_print_exception_chain(p, chained(from), 0, chain);
            }));
            EXPECT_EQ(ours, chain_in_cpython(from, chain));
        }
    }
}

TEST_F(Interp, ChainHeadingsAreTheSystemsTexts) {
    std::string text = traceback_of(chained(true));
    EXPECT_NE(text.find("ValueError: b\n\nThe above exception was the direct cause of the following "
                        "exception:\n\nTraceback (most recent call last):\r\n"),
              std::string::npos)
        << text;
    text = traceback_of(chained(false));
    EXPECT_NE(text.find("ValueError: b\n\nDuring handling of the above exception, another exception "
                        "occurred:\n\nTraceback"),
              std::string::npos)
        << text;
}

// Regression: a chain leading back to the exception being printed printed that exception
// twice, because the outermost one was not marked.
TEST_F(Interp, ChainCyclesPrintEachExceptionOnce) {
    struct {
        const char *what;
        bool cause;
        const char *script;
    } cases[] = {
        {"context", false, "a = ValueError('a'); b = TypeError('b')\n"
                           "a.__context__ = b; b.__context__ = a\n"
                           "traceback.print_exception(a, file=sys.stdout)\n"},
        {"cause", true, "a = ValueError('a'); b = TypeError('b')\n"
                        "a.__cause__ = b; b.__cause__ = a\n"
                        "traceback.print_exception(a, file=sys.stdout)\n"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        xo_obj_t a = exc1(&xo_type_ValueError, str("a"));
        xo_obj_t b = exc1(&xo_type_TypeError, str("b"));
        xo_obj_exception_t *na = xo_obj_exception_get_native(a), *nb = xo_obj_exception_get_native(b);
        if (c.cause) {
            na->cause = nb;
            nb->cause = na;
            // Assigning __cause__ in Python also sets __suppress_context__, so the hand-made
            // records must do the same to match.
            na->suppress_context = nb->suppress_context = true;
        } else {
            na->context = nb;
            nb->context = na;
        }
        std::string ours = plain(traceback_of(a));
        EXPECT_EQ(ours, cpython(c.script));
        // The first and last positions agree when the text occurs once. They would also agree if
        // it were missing altogether, which the comparison above catches.
        EXPECT_EQ(ours.find("ValueError: a"), ours.rfind("ValueError: a")) << ours;
        EXPECT_FALSE(na->marked);
        EXPECT_FALSE(nb->marked);
    }
}

// A chain too deep to print stops with the depth error, and leaves no exception marked
// (a mark left behind would cut every later print of that exception short).
TEST_F(Interp, AbandonedChainPrintLeavesNoMarks) {
    const size_t depth = 600;  // fits the test heap; printing needs far more than 16 KB of stack
    // The exceptions are reached through this block while the loop goes on allocating, and the
    // local pointer to it keeps the block itself visible to the collector.
    xo_obj_t *chain = static_cast<xo_obj_t *>(m_malloc(depth * sizeof(xo_obj_t)));
    for (size_t i = 0; i < depth; i++) {
        chain[i] = exc1(&xo_type_ValueError, xo_obj_new_small_int((xo_int_t)i));
        if (i > 0) {
            xo_obj_exception_get_native(chain[i])->context = xo_obj_exception_get_native(chain[i - 1]);
        }
    }
    // The small limit covers only the print. It is raised again before anything else is printed,
    // because text_of and the last traceback_of need normal stack room.
    xo_stack_set_limit(16 * 1024);
    xo_obj_t raised = exctest::raised_by([&] { traceback_of(chain[depth - 1]); });
    xo_stack_set_limit(1024 * 1024);
    ASSERT_NE(raised, XO_OBJ_NULL);
    EXPECT_EQ(text_of(raised, PRINT_EXC), "RuntimeError: maximum recursion depth exceeded");
    for (size_t i = 0; i < depth; i++) {
        ASSERT_FALSE(xo_obj_exception_get_native(chain[i])->marked) << i;
    }
    // Cutting the link leaves a chain of one, which prints without deep recursion. The last
    // exception was built with i = 599, hence its text.
    xo_obj_exception_get_native(chain[depth - 1])->context = nullptr;
    EXPECT_EQ(traceback_of(chain[depth - 1]), "ValueError: 599\n");
}

// This is the shortest possible cycle. Neither a second copy nor a chain heading may appear.
TEST_F(Interp, SelfContextPrintsOnce) {
    xo_obj_t a = exc1(&xo_type_ValueError, str("a"));
    xo_obj_exception_get_native(a)->context = xo_obj_exception_get_native(a);
    EXPECT_EQ(traceback_of(a), "ValueError: a\n");
}

}  // namespace
