// The interactive prompt's helpers: when typed input needs another line, name completion
// with its candidate list, and help()'s column layout.
#include <gtest/gtest.h>

#include <string>

#include "py/builtinhelp.h"
#include "py/objmodule.h"
#include "py/objdict.h"
#include "py/repl.h"
#include "py/runtime_exec.h"
#include "py/objexcept.h"
#include "py/state.h"
#include "runtime_support.h"

namespace {

struct continuation_case {
    const char *text;
    bool more;
};

const continuation_case continuation_cases[] = {
    {"", false},
    {"x = 1", false},
    {"for i in range(3):", true},
    {"x = (1,", true},
    {"x = [1, [2]", true},
    {"x = {1: 2", true},
    {"x = (1, 2)", false},
    {"'''abc", true},
    {"\"\"\"abc", true},
    {"'''abc'''", false},
    {"\"\"\"a'''b", true},       // a triple quote of the other kind does not close it
    {"'a('", false},             // brackets inside strings do not count
    {"\"(\" + '['", false},
    {"x = '\\'('", false},       // an escaped quote does not end the string
    {"s = 'abc' \\", true},
    {"def f():\n    return 1", true},
    {"def f():\n    return 1\n", false},  // the empty line ends the block
    {"class C:\n    pass\n    ", true},
    {"@decorator", true},
    {"async def f():", true},
    {"with a as b:", true},
    {"try:", true},
    {"while(x):", true},
    {"iffy = 1", false},         // a keyword only counts as a whole word
    {"classes = []", false},
    {"format(x)", false},
    {"if x: y = (1,\n2)", true},  // a compound statement still needs its empty line
    {"f()  # see (1", false},   // comments hold no brackets or quotes
    {"x = 1  # '''", false},
    {"x = [1,  # (\n2]", false},
    {"x = '#('", false},         // a hash inside a string is no comment
    {"x = (1,  # )", true},
    {"def f():  # ok\n", false},
};

TEST(ReplContinue, FollowsQuotesBracketsAndCompoundStatements) {
    for (const continuation_case &c : continuation_cases) {
        EXPECT_EQ(xo_repl_continue_with_input(c.text), c.more) << '"' << c.text << '"';
    }
}

class ReplComplete : public rtest::Runtime {
protected:
    // Printed text goes to plain memory: the fixture lives outside the collected heap, where
    // a builder's buffer would be invisible to the collector.
    static void append(void *data, const char *str, size_t len) {
        static_cast<std::string *>(data)->append(str, len);
    }

    void define(const char *name, xo_obj_t value) {
        xo_obj_dict_store(&XO_STATE_VM(dict_main), XO_OBJ_NEW_QSTR(qstr_from_str(name)), value);
    }

    // The text completion of [text] inserts, or "<list>" when it printed candidates.
    std::string complete(const char *text) {
        const char *completion = nullptr;
        size_t n = xo_repl_autocomplete(text, std::strlen(text), &print_, &completion);
        if (n == (size_t)-1) {
            return "<list>";
        }
        return std::string(completion == nullptr ? "" : completion, n);
    }

    std::string printed() const { return out_; }

    std::string out_;
    xo_print_t print_ = {&out_, append};
};

TEST_F(ReplComplete, InsertsTheSingleCandidateOrTheCommonPart) {
    define("longname_alpha", xo_obj_new_small_int(1));
    define("longname_beta", xo_obj_new_small_int(2));
    define("d", xo_obj_new_dict(0));
    EXPECT_EQ(complete("longn"), "ame_");
    EXPECT_EQ(complete("x = longname_a"), "lpha");
    EXPECT_EQ(complete("print(longname_b"), "eta");
    EXPECT_EQ(complete("d.ke"), "ys");
    EXPECT_EQ(complete("d.po"), "p");  // pop and popitem share "pop"
    EXPECT_EQ(complete("zzq"), "");
    EXPECT_EQ(complete("nosuch.ke"), "");
    EXPECT_EQ(printed(), "");
}

TEST_F(ReplComplete, CompletesTheImportKeywordAtTheStartOfALine) {
    EXPECT_EQ(complete("i"), "mport ");
    EXPECT_EQ(complete("impo"), "rt ");
    EXPECT_EQ(complete("import"), " ");
    EXPECT_EQ(complete("x = impo"), "");  // not the first thing on the line
}

TEST_F(ReplComplete, AfterImportCompletesModuleNames) {
    EXPECT_EQ(complete("import sy"), "s");
    EXPECT_EQ(complete("import tracebac"), "k");
    EXPECT_EQ(complete("import zzq"), "");
    EXPECT_EQ(complete("import __ma"), "in__");
}

TEST_F(ReplComplete, FollowsModuleAttributes) {
    define("sys", (xo_obj_t)&xo_module_sys);
    EXPECT_EQ(complete("sys.pa"), "th");
    EXPECT_EQ(complete("x = sys.vers"), "ion");  // version and version_info
    EXPECT_EQ(complete("sys.version_"), "info");
    EXPECT_EQ(complete("sys.nosuch.a"), "");
}

// Completion probes attributes; a probe hides the lookup's ordinary errors but never the
// user's interrupt, a reload request or exhaustion.
TEST_F(ReplComplete, ProbesLetInterruptReloadAndMemoryErrorThrough) {
    const char *src =
        "class Probe:\n"
        "    def __init__(self, exc):\n"
        "        self.exc = exc\n"
        "    def __getattr__(self, name):\n"
        "        if name.startswith('zz'):\n"
        "            raise self.exc\n"
        "        raise AttributeError(name)\n"
        "quiet = Probe(ValueError('v'))\n"
        "ki = Probe(KeyboardInterrupt())\n"
        "mem = Probe(MemoryError())\n";
    xo_obj_dict_t *main = &XO_STATE_VM(dict_main);
    xo_parse_compile_execute(xo_lexer_new_from_str_len(XO_QSTR__lt_string_gt_, src, std::strlen(src), 0),
                             XO_PARSE_FILE_INPUT, main, main);
    qstr_from_str("zz_probe_name");  // an interned name the probes will try
    EXPECT_EQ(complete("quiet.zz_"), "");
    const struct {
        const char *text;
        const xo_obj_type_t *raised;
    } cases[] = {{"ki.zz_", &xo_type_KeyboardInterrupt}, {"mem.zz_", &xo_type_MemoryError}};
    for (const auto &c : cases) {
        xo_obj_t exc = rtest::raised_by([&] { complete(c.text); });
        ASSERT_NE(exc, XO_OBJ_NULL) << c.text;
        EXPECT_TRUE(xo_obj_exception_match(exc, c.raised)) << c.text;
    }
    EXPECT_EQ(XO_STATE_THREAD(warnings_action), 0);  // restored after the probe raised
}

TEST_F(ReplComplete, ListsCandidatesOnSixteenColumnSlots) {
    define("longname_alpha", xo_obj_new_small_int(1));
    define("longname_beta", xo_obj_new_small_int(2));
    EXPECT_EQ(complete("longname_"), "<list>");
    EXPECT_EQ(printed(), "\nlongname_alpha  longname_beta\n");
}

TEST_F(ReplComplete, ListWrapsBeforeSixtyFourColumns) {
    const char *names[] = {"wrap_aaaaaaaaa", "wrap_bbbbbbbbb", "wrap_ccccccccc", "wrap_ddddddddd",
                           "wrap_eeeeeeeeeeeeeeee"};
    for (const char *name : names) {
        define(name, xo_const_none);
    }
    EXPECT_EQ(complete("wrap_"), "<list>");
    std::string pad(2, ' ');
    EXPECT_EQ(printed(), "\nwrap_aaaaaaaaa" + pad + "wrap_bbbbbbbbb" + pad + "wrap_ccccccccc" + pad +
                             "wrap_ddddddddd\nwrap_eeeeeeeeeeeeeeee\n");
}

TEST_F(ReplComplete, EmptyPartialListsThePublicAttributes) {
    define("d", xo_obj_new_dict(0));
    EXPECT_EQ(complete("d."), "<list>");
    std::string list = printed();
    EXPECT_NE(list.find("keys"), std::string::npos) << list;
    EXPECT_NE(list.find("popitem"), std::string::npos) << list;
    EXPECT_EQ(list.find("__"), std::string::npos) << list;
}

class HelpColumns : public rtest::Runtime {};

TEST_F(HelpColumns, FillsFourColumnsColumnFirst) {
    const char *texts[] = {"a", "bb", "ccc", "d", "e", "f", "a_name_of_19_chars_", "h", "i"};
    qstr names[9];
    for (size_t i = 0; i < 9; i++) {
        names[i] = qstr_from_str(texts[i]);
    }
    vstr_t out;
    xo_print_t print;
    vstr_init_print(&out, 64, &print);
    xo_builtin_help_print_columns(&print, names, 9);
    // Three rows: items i, i + 3, i + 6; each but the last of its row padded to 18, and a
    // name longer than that to the next multiple.
    std::string want = "a" + std::string(17, ' ') + "d" + std::string(17, ' ') + "a_name_of_19_chars_\n" +
                       "bb" + std::string(16, ' ') + "e" + std::string(17, ' ') + "h\n" +
                       "ccc" + std::string(15, ' ') + "f" + std::string(17, ' ') + "i\n";
    EXPECT_EQ(std::string(out.buf, out.len), want);
}

TEST_F(HelpColumns, LongNamePadsToTheNextSlot) {
    qstr names[2] = {qstr_from_str("a_name_of_19_chars_"), qstr_from_str("b")};
    vstr_t out;
    xo_print_t print;
    vstr_init_print(&out, 64, &print);
    xo_builtin_help_print_columns(&print, names, 2);
    EXPECT_EQ(std::string(out.buf, out.len), "a_name_of_19_chars_" + std::string(17, ' ') + "b\n");
}

}  // namespace
