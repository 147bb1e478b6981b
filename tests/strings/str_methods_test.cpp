// str and bytes methods, subscription, iteration and both formatting languages, against
// CPython 3.11 on ASCII inputs; the system's deliberate differences and the mended faults
// have their own expected values.
#include "../core/container_support.h"
#include "../support/cpython.h"

#include "py/objstr.h"
#include "py/unicode.h"

using namespace ctest;

namespace {

// A value written as text: "s:..." str, "b:..." bytes, "i:N" int, "f:X" float, "n" None,
// "T" True, "t:a|b" a tuple of strs.
xo_obj_t make_val(const char *enc) {
    // Skips the letter and the colon. The one-letter codes have no body, so for them this points
    // just past the terminator and must not be read; the branches that handle them leave it alone.
    const char *body = enc + 2;
    switch (enc[0]) {
        case 's':
            return xo_obj_new_str(body, strlen(body));
        case 'b':
            // The length comes from strlen, so an encoded value cannot contain a zero byte.
            return xo_obj_new_bytes((const byte *)body, strlen(body));
        case 'i':
            return xo_obj_new_int(atoi(body));
        case 'f':
            // Parsed in single precision, while CPython reads the same digits as a double. A float
            // case can therefore agree only if its format prints few enough digits to hide the
            // difference.
            return xo_obj_new_float(strtof(body, nullptr));
        case 'T':
            return xo_const_true;
        case 't': {
            xo_obj_t items[4];
            size_t n = 0;
            const char *p = body;
            // Cuts at each bar: "x|a" gives "x", moves past the bar, finds no further one and
            // stops with two items. The array holds four, so items beyond the fourth would be left
            // out of the tuple.
            while (n < 4) {
                const char *bar = strchr(p, '|');
                size_t l = bar ? (size_t)(bar - p) : strlen(p);
                items[n++] = xo_obj_new_str(p, l);
                if (!bar) {
                    break;
                }
                p = bar + 1;
            }
            return xo_obj_new_tuple(n, items);
        }
        // Covers "n" and any unknown letter. py_lit falls back to None in the same way, so both
        // sides of a comparison see the same value.
        default:
            return xo_const_none;
    }
}

// The Python literal of an encoded value.
std::string py_lit(const char *enc) {
    // Both characters are tested before the skip, so a one-letter code yields an empty body
    // instead of an offset behind its terminator.
    std::string body = enc[0] && enc[1] ? enc + 2 : "";
    auto quoted = [](const std::string &s) {
        std::string q = "'";
        for (char c : s) {
            // char may be signed, in which case byte 0xab would be negative: it would pass the
            // "below 32" test but be widened to ffffffab when printed. The unsigned copy gives
            // \xab.
            unsigned char u = (unsigned char)c;
            if (c == '\'' || c == '\\') {
                q += '\\';
                q += c;
            } else if (u < 32 || u >= 127) {
                // The escape needs five bytes: backslash, x, two digits and the terminator.
                char esc[8];
                snprintf(esc, sizeof esc, "\\x%02x", u);
                q += esc;
            } else {
                q += c;
            }
        }
        return q + "'";
    };
    switch (enc[0]) {
        case 's': return quoted(body);
        // The same escapes serve both types, but in a str literal \xc3 names one character and not
        // one UTF-8 byte. Only for bytes do values from 128 up mean the same on both sides, so str
        // texts beyond ASCII belong in own_cases.
        case 'b': return "b" + quoted(body);
        case 'i': case 'f': return body;
        case 'T': return "True";
        case 't': {
            std::string out = "(";
            size_t start = 0;
            for (;;) {
                size_t bar = body.find('|', start);
                // The comma after each item keeps a single item a tuple: ('a',) and not ('a'). For
                // the last item the bar is npos, and the oversized length that results is cut by
                // substr at the end of the text.
                out += quoted(body.substr(start, bar - start)) + ",";
                if (bar == std::string::npos) break;
                start = bar + 1;
            }
            return out + ")";
        }
        default: return "None";
    }
}

// Plain storage for what a case printed: a raise may jump over the frames that fill it.
char result_buf[4096];

// What calling [method] on [self] with up to 3 arguments gives: the repr, or "!" and the
// exception's type name.
std::string run_method(const char *self, const char *method, const char *const *args) {
    // Cleared first, so that a call that fails cannot show the text of the case before it.
    result_buf[0] = '\0';
    xo_obj_t exc = raised_by([&] {
        xo_obj_t a[3];
        size_t n = 0;
        // Missing arguments are null and end the list. A case with all three has no null after
        // them, which is why the count is tested first.
        while (n < 3 && args[n] != nullptr) {
            a[n] = make_val(args[n]);
            n++;
        }
        xo_obj_t res = call_method_kw(make_val(self), qstr_from_str(method), n, a, 0, nullptr);
        std::string t = text_of(res);
        // The copy is made inside the guarded call because the string dies with the lambda. Text
        // longer than 4095 characters is cut.
        snprintf(result_buf, sizeof result_buf, "%s", t.c_str());
    });
    if (exc != XO_OBJ_NULL) {
        // The same form as the Python script prints for an exception, so a raise is compared like
        // any other result. The message is not part of it; ErrorMessages covers the wording.
        return std::string("!") + qstr_str(xo_obj_get_type(exc)->name);
    }
    return result_buf;
}

// Does for the % operator what run_method does for methods, with the same result form. With
// as_tuple false the first argument becomes the right-hand side as it is, so there must be one;
// otherwise the arguments are wrapped in a tuple even if there is only one.
std::string run_modulo(const char *pattern, const char *const *args, bool as_tuple) {
    result_buf[0] = '\0';
    xo_obj_t exc = raised_by([&] {
        xo_obj_t a[3];
        size_t n = 0;
        while (n < 3 && args[n] != nullptr) {
            a[n] = make_val(args[n]);
            n++;
        }
        xo_obj_t rhs = as_tuple ? xo_obj_new_tuple(n, a) : a[0];
        xo_obj_t res = xo_obj_str_binary_op(XO_BINARY_OP_MODULO, make_val(pattern), rhs);
        std::string t = text_of(res);
        snprintf(result_buf, sizeof result_buf, "%s", t.c_str());
    });
    if (exc != XO_OBJ_NULL) {
        return std::string("!") + qstr_str(xo_obj_get_type(exc)->name);
    }
    return result_buf;
}

// One call in encoded form. Entries left out of args are null through aggregate initialisation, so
// {} means no arguments.
struct method_case {
    const char *self;
    const char *method;
    const char *args[3];
};

// Each row is used twice: make_val builds objects from it for the system, and py_lit writes it as
// source for CPython. No expected value is stored, and a result belongs to its row purely by
// position. For example, the second row becomes 'hello world'.find('o',5), and both sides must
// print 7.
const method_case method_cases[] = {
    {"s:hello world", "find", {"s:o"}},
    {"s:hello world", "find", {"s:o", "i:5"}},
    {"s:hello world", "find", {"s:o", "i:5", "i:7"}},
    {"s:hello world", "find", {"s:o", "i:-4"}},
    {"s:hello world", "find", {"s:zz"}},
    {"s:abc", "find", {"s:"}},
    {"s:abc", "rfind", {"s:"}},
    {"s:abcabc", "rfind", {"s:b"}},
    {"s:abcabc", "rfind", {"s:b", "i:0", "i:4"}},
    {"s:abc", "find", {"s:c", "i:5", "i:1"}},
    {"s:abcabc", "index", {"s:c"}},
    {"s:abcabc", "rindex", {"s:a"}},
    {"s:abc", "index", {"s:z"}},
    {"s:abc", "rindex", {"s:z"}},
    {"s:abc", "find", {"b:a"}},
    {"b:abc", "find", {"s:a"}},
    {"b:hello", "find", {"b:l"}},
    {"s:aaaa", "count", {"s:aa"}},
    {"s:abc", "count", {"s:"}},
    {"s:abcabca", "count", {"s:a", "i:1"}},
    {"s:abcabca", "count", {"s:a", "i:1", "i:-1"}},
    {"b:abab", "count", {"b:ab"}},
    {"s:a b  c ", "split", {}},
    {"s:  a b  c ", "split", {"n", "i:1"}},
    {"s: a b c", "split", {"n", "i:0"}},
    {"s:,a,,b,", "split", {"s:,"}},
    {"s:a,b,c", "split", {"s:,", "i:1"}},
    {"s:a,", "split", {"s:,"}},
    {"s:", "split", {}},
    {"s:", "split", {"s:,"}},
    {"s:abc", "split", {"s:"}},
    {"b:a b", "split", {}},
    {"s:a,b,c", "rsplit", {"s:,", "i:1"}},
    {"s:a,b,c", "rsplit", {"s:,", "i:5"}},
    {"s:a,b,c", "rsplit", {"s:,"}},
    {"s:a,b,c", "rsplit", {"s:,", "i:-1"}},
    {"s:a::b::c", "rsplit", {"s:::", "i:1"}},
    {"s:a\r\nb\rc\n", "splitlines", {}},
    {"s:a\r\nb\rc\n", "splitlines", {"T"}},
    {"s:a\n\nb", "splitlines", {}},
    {"s:", "splitlines", {}},
    {"s:abc", "startswith", {"s:ab"}},
    {"s:abc", "startswith", {"s:bc", "i:1"}},
    {"s:abc", "startswith", {"t:x|a"}},
    {"s:abc", "endswith", {"s:bc"}},
    {"s:abc", "endswith", {"s:b", "i:0", "i:2"}},
    {"s:abc", "endswith", {"t:x|y"}},
    {"s:  x  ", "strip", {}},
    {"s:xyx", "strip", {"s:x"}},
    {"s:   ", "strip", {}},
    {"s:\t a \n", "lstrip", {}},
    {"s:\t a \n", "rstrip", {}},
    {"s:abcba", "strip", {"s:ab"}},
    {"s:abc", "strip", {"n"}},
    {"b: ab ", "strip", {}},
    {"s:abc", "replace", {"s:", "s:-"}},
    {"s:abc", "replace", {"s:", "s:-", "i:2"}},
    {"s:aaa", "replace", {"s:a", "s:bb"}},
    {"s:aaa", "replace", {"s:a", "s:b", "i:2"}},
    {"s:aaa", "replace", {"s:aa", "s:x"}},
    {"s:abc", "replace", {"s:abcd", "s:x"}},
    {"s:abc", "replace", {"s:z", "s:x"}},
    {"b:abc", "replace", {"b:b", "b:XY"}},
    {"s:a-b-c", "partition", {"s:-"}},
    {"s:a-b-c", "rpartition", {"s:-"}},
    {"s:abc", "partition", {"s:-"}},
    {"s:abc", "rpartition", {"s:-"}},
    {"s:abc", "partition", {"s:"}},
    {"b:a-b", "partition", {"b:-"}},
    {"s:abc", "center", {"i:2"}},
    {"s:abc", "center", {"i:7"}},
    {"s:a", "center", {"i:4"}},
    {"s:Hello World 1", "lower", {}},
    {"s:Hello World 1", "upper", {}},
    {"b:Hello", "upper", {}},
    {"s:ABc1", "isupper", {}},
    {"s:AB1", "isupper", {}},
    {"s:123", "isupper", {}},
    {"s:ab1", "islower", {}},
    {"s:aB", "islower", {}},
    {"s:", "isdigit", {}},
    {"s:123", "isdigit", {}},
    {"s:12a", "isdigit", {}},
    {"s:abC", "isalpha", {}},
    {"s:ab1", "isalpha", {}},
    {"s: \t\n", "isspace", {}},
    {"s: a", "isspace", {}},
    {"s:", "isspace", {}},
    {"s:abc", "encode", {}},
    {"b:abc", "decode", {}},
    {"b:\x01\xab", "hex", {}},
    {"b:\x01\xab", "hex", {"s::"}},
    {"b:", "hex", {}},
    {"b:", "fromhex", {"s:01 ab"}},
    {"b:", "fromhex", {"s:1"}},
    {"b:", "fromhex", {"s:zz"}},
    {"s:{}-{}", "format", {"i:1", "s:x"}},
    {"s:{1}{0}", "format", {"i:1", "i:2"}},
    {"s:{{}}{}", "format", {"i:5"}},
    {"s:{!r}", "format", {"s:x"}},
    {"s:{:>6}|{:<4}|{:^5}", "format", {"s:ab", "i:1", "s:c"}},
    {"s:{:06.2f}", "format", {"f:3.14159"}},
    {"s:{:,}", "format", {"i:1234567"}},
    {"s:{:_x}", "format", {"i:1234567"}},
    {"s:{:x}|{:X}|{:#b}", "format", {"i:255", "i:255", "i:5"}},
    {"s:{:#o}|{:o}", "format", {"i:8", "i:8"}},
    {"s:{:+d}|{: d}", "format", {"i:5", "i:5"}},
    {"s:{:=+6d}", "format", {"i:-42"}},
    {"s:{:*^9}", "format", {"s:mid"}},
    {"s:{:08.3f}", "format", {"f:-2.5"}},
    {"s:{:.2e}|{:.3E}", "format", {"f:1234.5", "f:0.00125"}},
    {"s:{:g}|{:G}", "format", {"f:0.0001", "f:1e20"}},
    {"s:{:.1%}", "format", {"f:0.25"}},
    {"s:{:d}", "format", {"T"}},
    {"s:{}", "format", {"T"}},
    {"s:{:{}}", "format", {"s:x", "i:3"}},
    {"s:{:.2}", "format", {"s:abcdef"}},
    {"s:{:c}", "format", {"i:65"}},
    {"s:{:05}", "format", {"i:-3"}},
    {"s:{:d}", "format", {"s:x"}},
    {"s:{:=5}", "format", {"s:x"}},
    {"s:{:+s}", "format", {"s:x"}},
    {"s:{:+c}", "format", {"i:65"}},
    {"s:{:q}", "format", {"i:1"}},
    {"s:{0}{}", "format", {"i:1", "i:2"}},
    {"s:{}{0}", "format", {"i:1", "i:2"}},
    {"s:{2}", "format", {"i:1"}},
    {"s:{a.b}", "format", {}},
    {"s:{", "format", {}},
    {"s:}", "format", {}},
    {"s:{!x}", "format", {"i:1"}},
    {"s:{0!r:>5}", "format", {"s:a"}},
};

// Calls whose expected values are the system's own: byte widths, centre padding, the
// NotImplementedError of rsplit(None, n), and texts CPython treats as Unicode.
struct own_case {
    const char *self;
    const char *method;
    const char *args[3];
    const char *expect;
};

// Here the expected text is written out in run_method's form, a repr or "!" and a type name. With
// widths counted in bytes, é takes 2 of the 4 asked for, which leaves one space on each side. The
// literals split before "A" and "a" because a hex escape would otherwise swallow the following
// letter as another digit.
const own_case own_cases[] = {
    {"s:ab", "center", {"i:5"}, "' ab  '"},                 // CPython: '  ab '
    {"s:\xc3\xa9", "center", {"i:4"}, "' \xc3\xa9 '"},      // widths count bytes
    {"s:a b", "rsplit", {"n", "i:1"}, "!NotImplementedError"},
    {"s:abc", "startswith", {"s:", "i:5", "i:1"}, "True"},  // an empty range; CPython: False
    {"s:\xc3\xa9" "A", "lower", {}, "'\xc3\xa9" "a'"},          // ASCII-only case mapping
    {"s:\xc3\xa9", "isalpha", {}, "False"},
    {"s:{:>4}", "format", {"s:\xc3\xa9"}, "'  \xc3\xa9'"},   // CPython: '   é'
};

// Builds one CPython script over all method cases and returns its lines.
std::vector<std::string> cpython_method_results() {
    // The helper takes a function and calls it inside the try, so an exception from one case
    // becomes a line of output and does not stop the script. That keeps one line per case.
    std::string script =
        "def r(f):\n"
        "    try:\n"
        "        print(repr(f()))\n"
        "    except Exception as e:\n"
        "        print('!' + type(e).__name__)\n";
    for (const method_case &c : method_cases) {
        std::string call = py_lit(c.self) + "." + c.method + "(";
        for (int i = 0; i < 3 && c.args[i]; i++) {
            call += (i ? ", " : "") + py_lit(c.args[i]);
        }
        if (std::string(c.method) == "fromhex") {
            // fromhex is called on the type and not on a value, so the call built so far is
            // replaced and self is ignored. The closing parenthesis is added below, as for the
            // other methods.
            call = "bytes.fromhex(" + py_lit(c.args[0]);
        }
        script += "r(lambda: " + call + "))\n";
    }
    std::vector<std::string> lines;
    // The whole table goes through a single interpreter run instead of one per case.
    std::string out = cpython_run(script);
    size_t start = 0;
    // Takes only lines that end in a newline. A repr escapes newlines inside str and bytes values,
    // so a result such as that of splitlines still fills exactly one line.
    for (size_t nl; (nl = out.find('\n', start)) != std::string::npos; start = nl + 1) {
        lines.push_back(out.substr(start, nl - start));
    }
    return lines;
}

class Strings : public Interp {};

TEST_F(Strings, MethodsMatchCPython) {
    std::vector<std::string> expected = cpython_method_results();
    size_t n = sizeof(method_cases) / sizeof(method_cases[0]);
    // Must stop the test and not just report, since the loop indexes the answers by case number
    // and a missing line would shift or overrun them.
    ASSERT_EQ(expected.size(), n) << "the oracle did not answer every case";
    for (size_t i = 0; i < n; i++) {
        const method_case &c = method_cases[i];
        EXPECT_EQ(run_method(c.self, c.method, c.args), expected[i])
            << py_lit(c.self) << "." << c.method << " (case " << i << ")";
    }
}

TEST_F(Strings, DocumentedDifferences) {
    for (const own_case &c : own_cases) {
        EXPECT_EQ(run_method(c.self, c.method, c.args), c.expect) << c.self << "." << c.method;
    }
}

// One pattern and its arguments. The flag tells whether they go in as a tuple or as a bare value,
// which matters to %: a tuple is spread over the conversions, a bare value fills one.
struct modulo_case {
    const char *pattern;
    const char *args[3];
    bool tuple;
};

// Rows hold at most three arguments, so a pattern that needs more ends in TypeError on both sides.
// The first row has five conversions; "%*d|%.*f" needs four values, because each star takes one as
// well.
const modulo_case modulo_cases[] = {
    {"s:%5.1f|%-4d|%x|%#o|%c", {"f:3.14159", "i:7", "i:255"}, true},
    {"s:%s %s", {"i:1"}, true},
    {"s:%s", {"i:1", "i:2"}, true},
    {"s:%y", {"i:1"}, true},
    {"s:%d%%", {"i:50"}, true},
    {"s:%05d|%+d|% d|%-5d|", {"i:-42", "i:3", "i:3"}, true},
    {"s:%.3d|%x|%X|%#x", {"i:7", "i:3054"}, true},
    {"s:%r|%s", {"s:a", "s:a"}, true},
    {"s:%.2s|%5s|%-5s|", {"s:abcdef", "s:ab", "s:ab"}, true},
    {"s:%e|%.2E|%g", {"f:12345.678", "f:0.5", "f:1e-5"}, true},
    {"s:%*d|%.*f", {"i:5", "i:42", "i:2"}, true},
    {"s:%c%c", {"s:x", "i:66"}, true},
    {"s:%c", {"s:xy"}, true},
    {"s:%d", {"f:3.9"}, true},
    {"s:%", {"i:1"}, true},
    {"s:%5", {"i:1"}, true},
    {"s:%s", {"s:single"}, false},
    {"b:%s-%d", {"b:x", "i:4"}, true},
};

TEST_F(Strings, ModuloMatchesCPython) {
    std::string script =
        "def r(f):\n"
        "    try:\n"
        "        print(repr(f()))\n"
        "    except Exception as e:\n"
        "        print('!' + type(e).__name__)\n";
    for (const modulo_case &c : modulo_cases) {
        std::string rhs = c.tuple ? "(" : "";
        for (int i = 0; i < 3 && c.args[i]; i++) {
            // With the tuple flag a lone argument becomes (1,), which Python reads as a tuple;
            // without it the literal stands bare.
            rhs += py_lit(c.args[i]) + (c.tuple ? "," : "");
        }
        rhs += c.tuple ? ")" : "";
        script += "r(lambda: " + py_lit(c.pattern) + " % " + rhs + ")\n";
    }
    std::string out = cpython_run(script);
    size_t start = 0;
    // Walks the output in step with the table, since the script printed one line per row in this
    // order.
    for (const modulo_case &c : modulo_cases) {
        size_t nl = out.find('\n', start);
        // Checked before the line is cut out; going on with npos would also set the next start
        // back to 0 and compare later rows with the wrong lines.
        ASSERT_NE(nl, std::string::npos) << "the oracle did not answer every case";
        EXPECT_EQ(run_modulo(c.pattern, c.args, c.tuple), out.substr(start, nl - start)) << c.pattern;
        start = nl + 1;
    }
}

// The text of the exception a method call raises.
std::string method_error(const char *self, const char *method, const char *const *args) {
    // The arguments are built inside the guarded call too, so an exception from make_val would be
    // caught here like one from the method.
    xo_obj_t exc = raised_by([&] {
        xo_obj_t a[3];
        size_t n = 0;
        while (n < 3 && args[n] != nullptr) {
            a[n] = make_val(args[n]);
            n++;
        }
        call_method_kw(make_val(self), qstr_from_str(method), n, a, 0, nullptr);
    });
    return exc_text(exc);
}

// Holds the exact wording, type name included, which the comparison with CPython leaves out
// because it sees only the type. The two long numbers, 99999999999 as width and as precision, do
// not fit in 32 bits and must be refused as invalid, not wrapped to some smaller value.
TEST_F(Strings, ErrorMessages) {
    struct {
        const char *self;
        const char *method;
        const char *args[3];
        const char *text;
    } cases[] = {
        {"s:abc", "index", {"s:z"}, "ValueError: substring not found"},
        {"s:abc", "split", {"s:"}, "ValueError: empty separator"},
        {"s:abc", "find", {"b:a"}, "TypeError: can't convert 'bytes' object to str implicitly"},
        {"b:abc", "find", {"s:a"}, "TypeError: can't convert 'str' object to bytes implicitly"},
        {"b:", "fromhex", {"s:1"}, "ValueError: non-hex digit"},
        {"s:{0}{}", "format", {"i:1", "i:2"},
         "ValueError: can't switch from manual field specification to automatic field numbering"},
        {"s:{}{0}", "format", {"i:1", "i:2"},
         "ValueError: can't switch from automatic field numbering to manual field specification"},
        {"s:{2}", "format", {"i:1"}, "IndexError: tuple index out of range"},
        {"s:{", "format", {}, "ValueError: unmatched '{' in format"},
        {"s:}", "format", {}, "ValueError: unmatched '}' in format"},
        {"s:{:d}", "format", {"s:x"}, "ValueError: unknown format code 'd' for object of type 'str'"},
        {"s:{:99999999999}", "format", {"s:x"}, "ValueError: invalid format specifier"},
        {"s:{:.99999999999f}", "format", {"f:1.0"}, "ValueError: invalid format specifier"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(method_error(c.self, c.method, c.args), c.text) << c.self;
    }
}

TEST_F(Strings, AttributesNotSupportedForKnownNames) {
    // '{a.b}'.format(a=1): the name is found, then the attribute access is refused.
    xo_obj_t exc = raised_by([] {
        // Keyword arguments are passed as name and value pairs behind the positional ones. Here
        // there are none of the latter and one pair, so the call gets args + 1: the name a and
        // then the value 1. run_method passes positional arguments only and cannot express this.
        xo_obj_t args[3] = {make_val("s:{a.b}"), Q(qstr_from_str("a")), I(1)};
        xo_obj_t fmt = args[0];
        call_method_kw(fmt, qstr_from_str("format"), 0, nullptr, 1, args + 1);
    });
    EXPECT_EQ(exc_text(exc), "NotImplementedError: attributes not supported");
}

// The argument goes in bare and counts as one value: "%s %s" uses it for the first conversion and
// has none for the second. In the message for "%y" the index 1 is the position of the y, counted
// from 0, and 0x79 is its character code.
TEST_F(Strings, ModuloErrorMessages) {
    struct {
        const char *pattern;
        const char *arg;
        const char *text;
    } cases[] = {
        {"s:%s %s", "i:1", "TypeError: format string needs more arguments"},
        {"s:%y", "i:1", "ValueError: unsupported format character 'y' (0x79) at index 1"},
        {"s:%", "i:1", "ValueError: incomplete format"},
        {"s:%(a)s", "i:1", "TypeError: format needs a dict"},
        {"s:%c", "s:xy", "TypeError: %c needs int or char"},
    };
    for (const auto &c : cases) {
        xo_obj_t exc = raised_by([&] {
            xo_obj_str_binary_op(XO_BINARY_OP_MODULO, make_val(c.pattern), make_val(c.arg));
        });
        EXPECT_EQ(exc_text(exc), c.text) << c.pattern;
    }
    xo_obj_t exc = raised_by([] {
        // The tuple is created without contents, and both slots are filled before it is used. One
        // %s takes the first item, and the second is left over, which is the error expected.
        xo_obj_t t = xo_obj_new_tuple(2, nullptr);
        ((xo_obj_tuple_t *)t)->items[0] = I(1);
        ((xo_obj_tuple_t *)t)->items[1] = I(2);
        xo_obj_str_binary_op(XO_BINARY_OP_MODULO, make_val("s:%s"), t);
    });
    EXPECT_EQ(exc_text(exc), "TypeError: format string didn't convert all arguments");
}

}  // namespace
