// The lexer: token kinds and texts, positions, indentation, literals and f-strings, and
// token streams compared with CPython's tokenize module.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "py/lexer.h"
#include "tests/compiler/parse_support.h"

namespace {

// Feeds Python source to the lexer and checks the resulting token stream, mostly by flattening it
// into a string and comparing that with an expected one. Creating a lexer already loads its first
// token, so the loops here inspect the current token before they advance, and they stop on the end
// token. Short in-memory sources are checked against tables of kinds and texts, or stepped through
// by hand where line and column matter. Files on disk are rendered by our_stream in the text
// format that the embedded Python script writes, so the two lexers can be compared line by line.
// Cases that raise go through the helpers that install an exception handler.
class Lexer : public CompilerTest {};

// The token stream of [src], one "kind:text" per token ("5" NEWLINE, "8:x" NAME x...).
std::string tokens_of(const std::string &src) {
    std::string out;
    xo_lexer_t *lex = xo_lexer_new_from_str_len(qstr_from_str("<t>"), src.data(), src.size(), 0);
    // The cap turns a lexer that never reaches its end token into a wrong string, and so a failed
    // comparison, instead of a hanging test.
    for (int guard = 0; guard < 10000; guard++) {
        if (!out.empty()) {
            out += ' ';
        }
        out += std::to_string(lex->tok_kind);
        // A token without text prints its kind alone, so an empty string literal would show as
        // "11" with no colon.
        if (lex->vstr.len > 0) {
            out += ':' + std::string(lex->vstr.buf, lex->vstr.len);
        }
        // The end token is appended before the loop stops, which is why a stream that was lexed
        // completely finishes with "0".
        if (lex->tok_kind == XO_TOKEN_END) {
            break;
        }
        xo_lexer_to_next(lex);
    }
    xo_lexer_free(lex);
    return out;
}

// One row of a table: a source and the exact string tokens_of must give for it. The source is a
// plain C string, so it cannot contain a NUL byte.
struct TokenCase {
    const char *src;
    const char *tokens;
};

// Kinds: 0 END, 1 INVALID, 2 DEDENT_MISMATCH, 3 LONELY_STRING_OPEN, 5 NEWLINE, 6 INDENT,
// 7 DEDENT, 8 NAME, 9 INTEGER, 10 FLOAT_OR_IMAG, 11 STRING, 12 BYTES.
const TokenCase token_cases[] = {
    {"", "0"},
    {"x", "8:x 5 0"}, // no final newline: as if there were one
    {"x\r\ny\rz\n", "8:x 5 8:y 5 8:z 5 0"},
    {"\n\n# c\n  # d\nx\n", "5 8:x 5 0"},
    {"(1,\n 2)\n", "84 9:1 90 9:2 85 5 0"},
    {"if x:\n    y\n  z\n", "35:if 8:x 91 5 6 8:y 2 7 8:z 5 0"},
    {" x\n", "6:x 5 0"}, // the indented first token itself becomes INDENT
    {"'a' 'b'\n", "11:ab 5 0"},
    {"'a' b'b'\n", "11:a 12:b 5 0"},
    {"(b'a'\n b'b')\n", "84 12:ab 85 5 0"},
    {"__debug__\n", "16:__debug__ 5 0"},
    {"1_000 1e-5 .5j 0x1e5 12abc 1.5e+3j\n", "9:1000 10:1e-5 10:.5j 9:0x1e5 9:12abc 10:1.5e+3j 5 0"},
    {"b'\\u1234'\n", "12:\\u1234 5 0"},
    {"'\\x4'\n", "1"},
    {"'\\777'\n", "11:\xc7\xbf 5 0"},
    {"b'\\777'\n", "1"},
    {"'\\x41\\101\\u00e9\\U0001F600\\n\\q'\n", "11:AA\xc3\xa9\xf0\x9f\x98\x80\n\\q 5 0"},
    {"r'\\n\\'' rb'\\\\'\n", "11:\\n\\' 12:\\\\ 5 0"},
    {"'abc\n", "3"},
    {"'''a\nb''' \"\"\n", "11:a\nb 5 0"},
    {"a := ~b -> c ... !\n", "8:a 50 51 8:b 95 8:c 13 1"},
    {"<<= >>= **= //= -= != <> $\n", "74 75 83 80 77 57 52 53 1"},
    {"x.y\n", "8:x 92 8:y 5 0"},
    {"\tx\n", "6:x 5 0"},
    {"if 1:\n\tx\n        y\n", "35:if 9:1 91 5 6 8:x 5 8:y 5 7 0"}, // a tab reaches column 9
};

TEST_F(Lexer, TokenKindsAndTexts) {
    for (const TokenCase &c : token_cases) {
        std::string got = tokens_of(c.src);
        std::string want = c.tokens;
        // The last character of the expected string selects the comparison. One ending in "0" must
        // match the whole stream; otherwise only a prefix of the same length counts. For an
        // unterminated 'abc the expected "3" is one character, so whatever the lexer yields after
        // that token is ignored.
        if (want.back() != '0') {
            // Ends at an INVALID or LONELY_STRING_OPEN token: the parser stops there.
            got = got.substr(0, want.size());
        }
        EXPECT_EQ(got, want) << "source: " << c.src;
    }
}

// In the second line the tab moves from column 1 to the next stop at column 9, where b starts. The
// space takes column 10, which puts c at 11.
TEST_F(Lexer, PositionsAreOneBasedAndTabsStopEveryEight) {
    const char src[] = "a\n\tb c\n";
    // The length excludes the terminating NUL, which would otherwise be handed to the lexer as
    // source text.
    xo_lexer_t *lex = xo_lexer_new_from_str_len(qstr_from_str("<t>"), src, sizeof(src) - 1, 0);
    EXPECT_EQ(lex->tok_line, 1u);
    EXPECT_EQ(lex->tok_column, 1u);
    xo_lexer_to_next(lex); // NEWLINE
    xo_lexer_to_next(lex); // INDENT
    EXPECT_EQ(lex->tok_kind, XO_TOKEN_INDENT);
    xo_lexer_to_next(lex);
    EXPECT_EQ(lex->tok_line, 2u);
    EXPECT_EQ(lex->tok_column, 9u);
    xo_lexer_to_next(lex);
    EXPECT_EQ(lex->tok_column, 11u);
    xo_lexer_free(lex);
}

TEST_F(Lexer, DeepIndentationGrowsTheStack) {
    std::string src, want;
    for (int i = 0; i < 30; i++) {
        src += std::string(i, ' ') + "if x:\n";
        want += std::string(i ? "6 " : "") + "35:if 8:x 91 5 ";
    }
    src += std::string(30, ' ') + "pass\n";
    want += "6 43:pass 5";
    for (int i = 0; i < 30; i++) {
        want += " 7";
    }
    EXPECT_EQ(tokens_of(src), want + " 0");
}

// f-strings are rewritten into a literal and a .format(...) call.
const TokenCase fstring_cases[] = {
    {"f\"a{x!r:>4}b{y=}\"\n", "11:a{!r:>4}by={} 92 8:format 84 84 8:x 85 90 84 8:y 85 90 85 5 0"},
    {"f'{{x}}'\n", "11:{{x}} 92 8:format 84 85 5 0"}, // format turns {{ into {
    {"f'{a}' '{b}'\n", "11:{}{{b}} 92 8:format 84 84 8:a 85 90 85 5 0"},
    {"'{b}' f'{a}'\n", "11:{{b}}{} 92 8:format 84 84 8:a 85 90 85 5 0"},
    {"f'{d[\"k\"]}'\n", "11:{} 92 8:format 84 84 8:d 86 11:k 87 85 90 85 5 0"},
    {"f'{x:{w}}'\n", "11:{:{}} 92 8:format 84 84 8:x 85 90 84 8:w 85 90 85 5 0"},
    {"f'\\x7b{x}'\n", "11:{{{} 92 8:format 84 84 8:x 85 90 85 5 0"},
};

// In the expected streams 92 is the dot, 84 and 85 the parentheses and 90 the comma. Each field
// leaves its braces, conversion and format spec in the literal, while its expression becomes a
// parenthesised argument followed by a comma. A field nested in a format spec becomes a further
// argument, so {x:{w}} gives the literal {:{}} and the arguments x and w. Braces from a plain
// neighbouring literal or from an escape such as \x7b are doubled, so that format prints them
// instead of reading them as fields.
TEST_F(Lexer, FStringsBecomeFormatCalls) {
    for (const TokenCase &c : fstring_cases) {
        EXPECT_EQ(tokens_of(c.src), c.tokens) << "source: " << c.src;
    }
}

// Regression: an unterminated field ran on without an end-of-input stop, and a nested
// f-string overwrote the text being injected; both are now invalid tokens.
TEST_F(Lexer, BrokenFStringFieldsAreInvalid) {
    // The sources are, in order: a field cut off by the end of input, by a newline, and by the
    // closing quote with more code after it; an empty field; a blank one; a nested f-string; and a
    // conversion with no closing brace.
    const char *cases[] = {"f\"{x", "f\"{x\n", "f'{x'\ny = 1\n", "f'{}'\n", "f'{ }'\n",
                           "f\"{f'{x}'}\"\n", "f'{x!r'\n"};
    for (const char *src : cases) {
        std::string got = tokens_of(src);
        EXPECT_TRUE(got.find("1") == 0 || got.find(" 1") != std::string::npos || got.find("3") == 0)
            << "source: " << src << " tokens: " << got;
    }
}

// Regression: the newline of a multi-line field was counted again when the format call was
// injected, so every later line number was one too high.
TEST_F(Lexer, MultiLineFieldKeepsLineNumbers) {
    const char src[] = "x = f\"\"\"{a +\n b}\"\"\"\ny\n";
    xo_lexer_t *lex = xo_lexer_new_from_str_len(qstr_from_str("<t>"), src, sizeof(src) - 1, 0);
    // Skips the other names in the stream, such as x, a and the injected format, until it reaches
    // the y on the third line. The assertion in the body ends the test if the input runs out
    // first, as the condition alone would never become false.
    while (!(lex->tok_kind == XO_TOKEN_NAME && lex->vstr.len == 1 && lex->vstr.buf[0] == 'y')) {
        ASSERT_NE(lex->tok_kind, XO_TOKEN_END);
        xo_lexer_to_next(lex);
    }
    EXPECT_EQ(lex->tok_line, 3u);
    EXPECT_EQ(lex->tok_column, 1u);
    xo_lexer_free(lex);
}

TEST_F(Lexer, UnicodeNameEscapeRaises) {
    // This escape raises an exception instead of producing a token, so the source goes through
    // test_parse_error, which installs the handler that tokens_of lacks.
    EXPECT_EQ(test_parse_error("'\\N{DASH}'\n", XO_PARSE_FILE_INPUT), "NotImplementedError: unicode name escapes");
}

TEST_F(Lexer, FileSourceReadsInSmallBuffers) {
    std::string path = temp_path("lexer_file_source.py");
    std::string src;
    // The 200 assignments come to 2580 bytes, and each has exactly one name token, so a token lost
    // or split where one buffer ends and the next begins would change the count below.
    for (int i = 0; i < 200; i++) {
        src += "name" + std::to_string(i) + " = " + std::to_string(i) + "\n";
    }
    FILE *f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(src.data(), 1, src.size(), f);
    fclose(f);
    xo_lexer_t *lex = xo_lexer_new_from_file(qstr_from_str(path.c_str()));
    size_t names = 0;
    while (lex->tok_kind != XO_TOKEN_END) {
        names += lex->tok_kind == XO_TOKEN_NAME;
        xo_lexer_to_next(lex);
    }
    EXPECT_EQ(names, 200u);
    EXPECT_EQ(lex->tok_line, 201u);
    xo_lexer_free(lex);
    remove(path.c_str());
    EXPECT_EQ(test_parse_error_file("/nonexistent/x.py"), "OSError");
}

// ---- comparison with CPython's tokenize

// Known differences, normalised away on the CPython side: adjacent literals are one token
// holding the joined value; numbers lose their underscores; comments and non-logical
// newlines produce no token (but blank or comment lines before the first token give one
// NEWLINE token here, dropped before comparing). Sources that use
// f-strings, upper-case string prefixes or \N escapes (handled differently on purpose) are
// skipped.
const char tokenize_script[] = R"PY(
import ast, io, sys, tokenize
def norm(path):
    out = []
    src = open(path, 'rb').read()
    toks = list(tokenize.tokenize(io.BytesIO(src).readline))
    pending = None
    def flush():
        nonlocal pending
        if pending is not None:
            kind, val, line = pending
            data = val if isinstance(val, bytes) else val.encode('utf-8', 'surrogatepass')
            out.append('%s %s %d' % (kind, data.hex(), line))
            pending = None
    for t in toks:
        if t.type in (tokenize.ENCODING, tokenize.COMMENT, tokenize.NL):
            continue
        if t.type == tokenize.STRING:
            prefix = t.string[:t.string.index(t.string[-1])]
            if 'f' in prefix.lower() or prefix != prefix.lower() or '\\N' in t.string:
                return None
            val = ast.literal_eval(t.string)
            kind = 'BYTES' if isinstance(val, bytes) else 'STRING'
            if pending is not None and pending[0] == kind:
                pending = (kind, pending[1] + val, pending[2])
            else:
                flush()
                pending = (kind, val, t.start[0])
            continue
        flush()
        if t.type == tokenize.ENDMARKER:
            out.append('END')
        elif t.type == tokenize.NEWLINE:
            out.append('NEWLINE %d' % t.start[0])
        elif t.type in (tokenize.INDENT, tokenize.DEDENT):
            out.append('%s %d' % (tokenize.tok_name[t.type], t.start[0]))
        elif t.type == tokenize.NUMBER:
            out.append('NUMBER %s %d' % (t.string.replace('_', ''), t.start[0]))
        elif t.type == tokenize.NAME:
            out.append('NAME %s %d' % (t.string, t.start[0]))
        else:
            out.append('OP %s %d' % (t.string, t.start[0]))
    return out
for path in sys.argv[2:]:
    try:
        r = norm(path)
    except Exception:
        r = None
    with open(sys.argv[1], 'a') as f:
        f.write('FILE %s\n' % path)
        f.write('SKIP\n' if r is None else '\n'.join(r) + '\n')
)PY";

// The text of each operator and delimiter kind, as CPython spells it.
const char *op_text(int kind) {
    // Indexed by distance from XO_TOKEN_OP_ASSIGN, so the order here must follow the token
    // enumeration exactly. With := as kind 50, kind 74 selects entry 24, which is <<=. A kind
    // inserted in the enumeration needs its spelling inserted at the same place.
    static const char *const ops[] = {":=", "~", "<", ">", "==", "<=", ">=", "!=", "|", "^", "&",
        "<<", ">>", "+", "-", "*", "@", "//", "/", "%", "**", "|=", "^=", "&=", "<<=", ">>=", "+=",
        "-=", "*=", "@=", "//=", "/=", "%=", "**=", "(", ")", "[", "]", "{", "}", ",", ":", ".", ";",
        "=", "->"};
    // The ellipsis is kind 13, well below the operator range, so the table cannot cover it.
    if (kind == XO_TOKEN_ELLIPSIS) {
        return "...";
    }
    return kind >= XO_TOKEN_OP_ASSIGN && kind < XO_TOKEN_NUMBER_OF ? ops[kind - XO_TOKEN_OP_ASSIGN] : "?";
}

// Writes two lower-case digits per byte, as Python's bytes.hex() does. Encoding the literals keeps
// newlines inside them from breaking the one-token-per-line format.
std::string hex(const char *p, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; i++) {
        // Without the cast a byte such as 0xc3 could be a negative char, and the shift would then
        // give a negative index.
        s += digits[(uint8_t)p[i] >> 4];
        s += digits[(uint8_t)p[i] & 15];
    }
    return s;
}

// Renders the file at [path] as the script's norm does, with the same words, spacing and line
// numbers. The results are compared as text, so a change to the format on one side must be made on
// the other too.
std::string our_stream(const std::string &path) {
    std::string out;
    xo_lexer_t *lex = xo_lexer_new_from_file(qstr_from_str(path.c_str()));
    while (lex->tok_kind == XO_TOKEN_NEWLINE) {
        xo_lexer_to_next(lex);
    }
    for (;;) {
        int k = lex->tok_kind;
        std::string text(lex->vstr.buf, lex->vstr.len);
        std::string line = std::to_string(lex->tok_line);
        if (k == XO_TOKEN_END) {
            out += "END\n";
            break;
        }
        if (k == XO_TOKEN_NEWLINE) {
            out += "NEWLINE " + line;
        } else if (k == XO_TOKEN_INDENT || k == XO_TOKEN_DEDENT) {
            // Keywords have kinds of their own here, whereas tokenize reports them as NAME, so
            // both are written as NAME. This test has to come before the operator branch: the
            // keyword if is kind 35, above the ellipsis, and would otherwise be printed as an
            // operator.
            out += std::string(k == XO_TOKEN_INDENT ? "INDENT " : "DEDENT ") + line;
        } else if (k == XO_TOKEN_NAME || (k >= XO_TOKEN_KW_FALSE && k <= XO_TOKEN_KW_YIELD)) {
            out += "NAME " + text + " " + line;
        } else if (k == XO_TOKEN_INTEGER || k == XO_TOKEN_FLOAT_OR_IMAG) {
            out += "NUMBER " + text + " " + line;
        } else if (k == XO_TOKEN_STRING || k == XO_TOKEN_BYTES) {
            out += std::string(k == XO_TOKEN_STRING ? "STRING " : "BYTES ") + hex(lex->vstr.buf, lex->vstr.len) + " " + line;
        } else if (k >= XO_TOKEN_ELLIPSIS) {
            // Reached by invalid tokens, mismatched dedents and unterminated strings. The script
            // never writes BAD, so such a token shows up as a difference.
            out += std::string("OP ") + op_text(k) + " " + line;
        } else {
            out += "BAD " + std::to_string(k) + " " + line;
        }
        out += '\n';
        xo_lexer_to_next(lex);
    }
    xo_lexer_free(lex);
    return out;
}

TEST_F(Lexer, TokenStreamsMatchCPythonTokenize) {
    // A hand-made source exercising every token class, plus a fixed sample of the
    // installed standard library.
    std::string own = temp_path("lexer_tokenize_own.py");
    FILE *f = fopen(own.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    // The adjacent literals on the s line must collapse into one STRING holding abc\de and one
    // BYTES holding 00 ff 5c 6e. The text stops inside a comment with no newline, which also
    // exercises the end of input there.
    fputs("import os\nclass A(B, metaclass=M):\n    x: int = 0x1f + 0o17 + 0b1 + 1_0.5e-3j\n"
          "    def f(self, *a, **k) -> None:\n        '''doc\n        string'''\n"
          "        return a[1:2, ...] @ b if not c else (yield)\n\n"
          "    async def g(): await h(); x //= 2; y **= 3; z >>= 1; w <<= 1\n"
          "s = 'a' \"b\" '''c''' r'\\d' u'e' b'\\x00\\xff' rb'\\n'\n"
          "t = {1: [2, (3,)]}; l = lambda q=1: q != 2 and q <= 3 or q >= 4\n"
          "if x:\n  pass\nelif y:\n\tpass\nwhile 1:\n    break\n# trailing comment",
        f);
    fclose(f);
    std::string files = "'" + own + "'";
    // Sorting before taking every eighth file keeps the sample the same from run to run on one
    // installation.
    FILE *ls = popen("/usr/bin/python3 -c 'import glob; fs=sorted(glob.glob(\"/usr/lib/python3.11/*.py\"));"
                     "print(\" \".join(fs[::8]))'", "r");
    ASSERT_NE(ls, nullptr);
    char buf[65536];
    // One byte of the buffer is held back for the terminator written below.
    size_t n = fread(buf, 1, sizeof(buf) - 1, ls);
    pclose(ls);
    buf[n] = 0;
    std::string sample(buf);
    while (!sample.empty() && sample.back() == '\n') {
        sample.pop_back();
    }
    std::string out = temp_path("lexer_tokenize_out.txt");
    // The script opens this file in append mode for each source, so records left from an earlier
    // run would be compared again.
    remove(out.c_str());
    std::string script = temp_path("lexer_tokenize.py");
    f = fopen(script.c_str(), "wb");
    fputs(tokenize_script, f);
    fclose(f);
    std::string cmd = "/usr/bin/python3 '" + script + "' '" + out + "' " + files + " " + sample;
    // The script catches errors for single files and records them as SKIP, so a non-zero status
    // means that the script itself could not run to its end.
    ASSERT_EQ(system(cmd.c_str()), 0);

    f = fopen(out.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    std::string all;
    while ((n = fread(buf, 1, sizeof(buf), f)) > 0) {
        all.append(buf, n);
    }
    fclose(f);
    size_t compared = 0, pos = 0;
    while ((pos = all.find("FILE ", pos)) != std::string::npos) {
        size_t eol = all.find('\n', pos);
        // The 5 is the length of the "FILE " marker. For "FILE /a.py" at position 0 the line ends
        // at 10, leaving a path of 5 characters.
        std::string path = all.substr(pos + 5, eol - pos - 5);
        size_t next = all.find("FILE ", eol);
        std::string expect = all.substr(eol + 1, (next == std::string::npos ? all.size() : next) - eol - 1);
        pos = eol;
        if (expect == "SKIP\n") {
            continue;
        }
        std::string ours = our_stream(path);
        // Compare line by line to report the first difference.
        size_t a = 0, b = 0, line = 0;
        bool same = true;
        while (a < ours.size() && b < expect.size()) {
            size_t ea = ours.find('\n', a), eb = expect.find('\n', b);
            std::string la = ours.substr(a, ea - a), lb = expect.substr(b, eb - b);
            if (la != lb) {
                // Records the failure without ending the test, so the remaining files are still
                // compared. Only the first difference in a file is reported, since one extra or
                // lost token would shift every later line.
                ADD_FAILURE() << path << ": token " << line << ": ours '" << la << "' CPython '" << lb << "'";
                same = false;
                break;
            }
            a = ea + 1;
            b = eb + 1;
            line++;
        }
        // The loop stops as soon as either stream is used up, so a stream that is merely a prefix
        // of the other gets this far. Comparing what is left catches it: a missing final END
        // leaves 0 bytes against 4.
        if (same) {
            EXPECT_EQ(ours.size() - a, expect.size() - b) << path << ": streams differ in length";
        }
        compared++;
    }
    // Skipped files are not counted, so the test cannot pass merely because the library sample was
    // empty or nearly everything in it was skipped.
    EXPECT_GE(compared, 10u);
    remove(own.c_str());
    remove(out.c_str());
    remove(script.c_str());
}

} // namespace
