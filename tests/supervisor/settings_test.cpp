// settings.toml: the scanner's results on a table of files, the typed readers, the error report.
#include <cmath>
#include <string>
#include <vector>

#include "py/objfloat.h"
#include "py/objint.h"
#include "supervisor/shared/settings.h"
#include "tests/core/value_test_support.h"
#include "tests/support/cpython.h"

namespace {

// The settings file: a memory text served one byte at a time; opens and closes are
// counted so that every lookup is seen to close what it opened.
struct MemoryFile {
    std::string text;
    // Index of the next byte to serve. read_byte advances it and open_file rewinds it.
    size_t pos = 0;
    // When false, open_file refuses, which stands in for a drive without a settings file.
    bool present = true;
    int opens = 0, closes = 0;
};
// One global instance, because open_file receives only the reader to fill in and has no argument
// to say which file to serve.
MemoryFile file;

// At the end of the text it returns XO_READER_EOF without moving pos, so reading again is
// harmless. The cast to byte keeps a character such as 0xff from being sign-extended where char is
// signed.
xo_uint_t read_byte(void *data) {
    MemoryFile *f = (MemoryFile *)data;
    return f->pos < f->text.size() ? (byte)f->text[f->pos++] : XO_READER_EOF;
}
void close_file(void *data) { ((MemoryFile *)data)->closes++; }
bool open_file(xo_reader_t *reader) {
    // A refused open is not counted, so a lookup that fails here owes no close.
    if (!file.present) {
        return false;
    }
    // Each lookup scans from the start. Tests replace file.text without touching pos, so without
    // this rewind a second lookup would begin wherever the previous one stopped.
    file.pos = 0;
    file.opens++;
    *reader = {&file, read_byte, close_file};
    return true;
}

std::string console;
// Appends, since one report may arrive in several pieces. Tests that compare a single report clear
// console first.
void capture(const char *str, size_t len) { console.append(str, len); }

// Runs each test with an interpreter, with open_file as the settings source and with console
// output going to capture. The hooks are global, so TearDown takes them out again before the
// interpreter goes.
class Settings : public vtest::Interp {
  protected:
    void SetUp() override {
        vtest::Interp::SetUp();
        settings_set_source(open_file);
        xo_print_console_redirect = capture;
        // The file outlives each test, so it is replaced whole: text, presence and both counters
        // start afresh.
        file = MemoryFile();
        console.clear();
    }
    void TearDown() override {
        // Checked once for all lookups of the test, including those that ended in an error: they
        // too must close the file.
        EXPECT_EQ(file.opens, file.closes) << "a lookup left the file open";
        xo_print_console_redirect = nullptr;
        settings_set_source(nullptr);
        vtest::Interp::TearDown();
    }
};

// Two lower-case digits per byte, the form Python's bytes.hex() prints, so "hi" becomes 6869. The
// loop variable is unsigned so that bytes from 0x80 up give valid digit indexes.
std::string hex(const std::string &bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// A value as "kind:text", the same form the tomllib oracle prints.
std::string describe(xo_obj_t value) {
    // Booleans are tested before integers, as in the oracle script, where Python's bool is a
    // subclass of int.
    if (xo_obj_is_bool(value)) {
        return value == xo_const_true ? "bool:True" : "bool:False";
    }
    if (xo_obj_is_int(value)) {
        return "int:" + std::to_string(xo_obj_get_int(value));
    }
    if (xo_obj_is_float(value)) {
        float f = xo_obj_float_get(value);
        // NaN and the infinities are spelled out by hand because printf may add a sign to a NaN,
        // which would not match the oracle's text.
        if (std::isnan(f)) {
            return "float:nan";
        }
        if (std::isinf(f)) {
            return f > 0 ? "float:inf" : "float:-inf";
        }
        char text[32];
        // %g keeps six significant digits, which hides the difference between a float here and
        // Python's double: 1234567890123456789 gives 1.23457e+18.
        std::snprintf(text, sizeof text, "%g", f);
        return std::string("float:") + text;
    }
    // Anything that is not a bool, int or float is taken for a str without a check, so pass no
    // other kind of object.
    size_t len;
    const byte *data = xo_obj_str_get_data_no_check(value, &len);
    return "str:" + hex(std::string((const char *)data, len));
}

struct Row {
    const char *text;
    const char *key;
    settings_err_t result;
    const char *value;  // describe() of settings_get_obj's value when the result is OK
    // False keeps the row out of the tomllib comparison; TableOfFilesGivesTheseResults still
    // checks it.
    bool tomllib_agrees;
};

const char *const ERR = "";

// clang-format off
const Row rows[] = {
    {"A = 12\n", "A", SETTINGS_OK, "int:12", true},
    {"A = true\n", "A", SETTINGS_OK, "bool:True", true},
    {"A = false # off\n", "A", SETTINGS_OK, "bool:False", true},
    {"A = 1.5\n", "A", SETTINGS_OK, "float:1.5", true},
    {"A = -0.25\n", "A", SETTINGS_OK, "float:-0.25", true},
    {"A = inf\n", "A", SETTINGS_OK, "float:inf", true},
    {"A = -inf\n", "A", SETTINGS_OK, "float:-inf", true},
    {"A = nan\n", "A", SETTINGS_OK, "float:nan", true},
    {"A = Inf\n", "A", SETTINGS_ERR_BAD_VALUE, ERR, true},
    {"A = infinity\n", "A", SETTINGS_ERR_BAD_VALUE, ERR, true},
    {"A = \"hi\"\n", "A", SETTINGS_OK, "str:6869", true},
    {"A = \"caf\\u00e9\"\n", "A", SETTINGS_OK, "str:636166c3a9", true},
    {"A = \"\\U0001F600\"\n", "A", SETTINGS_OK, "str:f09f9880", true},
    {"A = \"\\U00110000\"\n", "A", SETTINGS_ERR_UNICODE, ERR, true},
    {"A = \"\\u00g9\"\n", "A", SETTINGS_ERR_BAD_VALUE, ERR, true},
    {"A = \"\\ud800\"\n", "A", SETTINGS_ERR_BAD_VALUE, ERR, true},  // a surrogate is no str
    {"A = \"t\\tn\\n\\\"q\\\" \\\\ \\b\\f\\r\"\n", "A", SETTINGS_OK, "str:74096e0a227122205c20080c0d", true},
    {"A = \"open\n", "A", SETTINGS_ERR_BAD_VALUE, ERR, true},
    {"A = \"open", "A", SETTINGS_ERR_BAD_VALUE, ERR, true},
    {"A = \"x\\\n\"\n", "A", SETTINGS_ERR_BAD_VALUE, ERR, true},
    {"A = \"x\" y\n", "A", SETTINGS_ERR_BAD_VALUE, ERR, true},
    {"A = \"x\"   # note\n", "A", SETTINGS_OK, "str:78", true},
    {"A = \"a\"\r\n", "A", SETTINGS_OK, "str:61", true},
    {"A = 7\r\n", "A", SETTINGS_OK, "int:7", true},
    {"A = \n", "A", SETTINGS_ERR_BAD_VALUE, ERR, true},
    {"A =", "A", SETTINGS_ERR_BAD_VALUE, ERR, true},
    {"AB = 1\nABC = 2\n", "ABC", SETTINGS_OK, "int:2", true},
    {"ABC = 2\n", "AB", SETTINGS_ERR_NOT_FOUND, ERR, true},
    {"[table]\nA = 1\n", "A", SETTINGS_ERR_NOT_FOUND, ERR, true},
    {"B = 2\n[table]\nA = 1\n", "B", SETTINGS_OK, "int:2", true},
    {"  # comment\n\n\tA=5\n", "A", SETTINGS_OK, "int:5", true},
    {"A = 0x10\n", "A", SETTINGS_OK, "int:16", true},
    {"", "A", SETTINGS_ERR_NOT_FOUND, ERR, true},
    // Where this reader and TOML part ways.
    {"A = 010\n", "A", SETTINGS_OK, "int:8", false},
    {"A = -0x10\n", "A", SETTINGS_OK, "int:-16", false},
    {"A = 99999999999\n", "A", SETTINGS_OK, "int:2147483647", false},
    {"A = 1234567890123456789\n", "A", SETTINGS_OK, "float:1.23457e+18", false},
    {"A = hello world   # c\n", "A", SETTINGS_ERR_BAD_VALUE, ERR, false},  // text, but no object kind
    {"A = 1\nA = 2\n", "A", SETTINGS_OK, "int:1", false},
    {"A = \"\\q\"\n", "A", SETTINGS_OK, "str:71", false},
    {"A 5\nA = 6\n", "A", SETTINGS_OK, "int:6", false},
    {"A = 'single'\n", "A", SETTINGS_ERR_BAD_VALUE, ERR, false},
    {"A = \"\xff\"\n", "A", SETTINGS_ERR_BAD_VALUE, ERR, false},  // not UTF-8: no str
    {"A = # nothing\n", "A", SETTINGS_ERR_BAD_VALUE, ERR, true},
};
// clang-format on

// settings_get_obj's result and value, or raw text for the rows that are not objects.
std::string obj_result(const Row &row) {
    xo_obj_t value = XO_OBJ_NULL;
    settings_err_t result = settings_get_obj(row.key, &value);
    // An unexpected result becomes a text that no row lists as its value, so the caller's single
    // comparison covers both the result code and the value.
    if (result != row.result) {
        return "result " + std::to_string(result);
    }
    return result == SETTINGS_OK ? describe(value) : ERR;
}

TEST_F(Settings, TableOfFilesGivesTheseResults) {
    for (const Row &row : rows) {
        file.text = row.text;
        EXPECT_EQ(obj_result(row), row.value) << "file: " << row.text;
    }
    EXPECT_TRUE(console.empty()) << "settings_get_obj prints nothing";
}

// The rows marked as agreeing with TOML give the same value (or an error) under tomllib.
TEST_F(Settings, AgreeingRowsMatchTomllib) {
    std::string script = "import tomllib\nrows = [\n";
    std::vector<const Row *> agreeing;
    for (const Row &row : rows) {
        if (row.tomllib_agrees) {
            // The file text travels as hex, so its quotes, backslashes and newlines need no
            // escaping in the Python source. decode() runs outside the script's try, so an
            // agreeing row must be valid UTF-8 or the script stops before printing anything.
            script += "  (" + std::string("bytes.fromhex('") + hex(row.text) + "').decode(), '" + row.key + "'),\n";
            agreeing.push_back(&row);
        }
    }
    // Prints exactly one line per row, in order, which the loop below relies on. A missing key
    // raises too, so "not found" and "bad value" both come out as "error".
    script += R"(]
import math
for text, key in rows:
    try:
        v = tomllib.loads(text)[key]
    except Exception:
        print('error'); continue
    if isinstance(v, bool): print('bool:%s' % v)
    elif isinstance(v, int): print('int:%d' % v)
    elif isinstance(v, float):
        print('float:nan' if math.isnan(v) else 'float:inf' if v == math.inf else 'float:-inf' if v == -math.inf else 'float:%g' % v)
    else:
        try: print('str:' + v.encode('utf-8').hex())
        except UnicodeEncodeError: print('error')
)";
    std::string out = cpython_run(script);
    size_t at = 0;
    for (const Row *row : agreeing) {
        size_t end = out.find('\n', at);
        ASSERT_NE(end, std::string::npos) << "tomllib oracle gave too few lines";
        std::string oracle = out.substr(at, end - at);
        at = end + 1;
        // Only success or failure is compared for error rows; the exact error code is checked by
        // the table test.
        EXPECT_EQ(row->result == SETTINGS_OK ? std::string(row->value) : "error", oracle) << "file: " << row->text;
    }
}

// A leading 0 means octal, so 010 is 8 and 08 is refused. Numbers beyond 32 bits are clamped:
// 2147483648 reads as INT32_MAX. Fifteen digits are still clamped, but sixteen give
// SETTINGS_ERR_LENGTH.
TEST_F(Settings, IntegersAsTheFirmwareReadsThem) {
    struct {
        const char *value;
        settings_err_t result;
        xo_int_t number;
    } cases[] = {
        {"0x10000", SETTINGS_OK, 65536},      {"010", SETTINGS_OK, 8},
        {"+7", SETTINGS_OK, 7},               {"-12", SETTINGS_OK, -12},
        {"0", SETTINGS_OK, 0},                {"0X1f", SETTINGS_OK, 31},
        {"2147483648", SETTINGS_OK, INT32_MAX}, {"-2147483649", SETTINGS_OK, INT32_MIN},
        {"-2147483648", SETTINGS_OK, INT32_MIN}, {"\"65536\"", SETTINGS_ERR_BAD_VALUE, 0},
        {"12abc", SETTINGS_ERR_BAD_VALUE, 0}, {"0x", SETTINGS_ERR_BAD_VALUE, 0},
        {"08", SETTINGS_ERR_BAD_VALUE, 0},    {"-", SETTINGS_ERR_BAD_VALUE, 0},
        {"1 2", SETTINGS_ERR_BAD_VALUE, 0},   {"123456789012345", SETTINGS_OK, INT32_MAX},
        {"1234567890123456", SETTINGS_ERR_LENGTH, 0},
    };
    for (auto &c : cases) {
        // The trailing blanks must not count towards the length limit: the fifteen-digit case
        // passes with three of them behind it.
        file.text = std::string("TARNLIGHT_HEAP_START_SIZE = ") + c.value + "   \n";
        xo_int_t number = -1;
        EXPECT_EQ(settings_get_int("TARNLIGHT_HEAP_START_SIZE", &number), c.result) << c.value;
        if (c.result == SETTINGS_OK) {
            EXPECT_EQ(number, c.number) << c.value;
        }
    }
}

// A malformed value is reported on the console, while a missing key or a file that cannot be
// opened stays silent and shows only in the result.
TEST_F(Settings, ErrorReportsNameTheKeyAndTheReason) {
    struct {
        const char *text;
        const char *report;
    } cases[] = {
        {"K = \"65536\"\n", "An error occurred while retrieving 'K':\r\nInvalid format\n"},
        {"K = \"\\U00110000\"\n", "An error occurred while retrieving 'K':\r\nInvalid unicode escape\n"},
        {"K = 1234567890123456\n", "An error occurred while retrieving 'K':\r\nInternal error\n"},
        {"J = 1\n", ""},  // not found: silent
        {"K = 5\n", ""},
    };
    for (auto &c : cases) {
        file.text = c.text;
        console.clear();
        xo_int_t number;
        (void)settings_get_int("K", &number);
        EXPECT_EQ(console, c.report) << c.text;
    }
    file.present = false;
    console.clear();
    xo_int_t number;
    EXPECT_EQ(settings_get_int("K", &number), SETTINGS_ERR_OPEN);
    EXPECT_EQ(console, "");
    // Having no source at all gives the same result as a source that refuses to open.
    settings_set_source(nullptr);
    EXPECT_EQ(settings_get_int("K", &number), SETTINGS_ERR_OPEN);
}

TEST_F(Settings, FixedBuffersReportValuesThatDoNotFit) {
    // Room for three bytes and the terminator: "abc" just fits, "abcd" does not.
    char buffer[4];
    file.text = "S = \"abc\"\nT = \"abcd\"\nU = abc\nV = \"ab\\u00e9\"\nW = ab  \t\n";
    EXPECT_EQ(settings_get_str("S", buffer, sizeof buffer), SETTINGS_OK);
    EXPECT_STREQ(buffer, "abc");
    EXPECT_EQ(settings_get_str("T", buffer, sizeof buffer), SETTINGS_ERR_LENGTH);
    // Unquoted text is refused for its form, although its three characters would fit.
    EXPECT_EQ(settings_get_str("U", buffer, sizeof buffer), SETTINGS_ERR_BAD_VALUE);
    EXPECT_EQ(settings_get_str("V", buffer, sizeof buffer), SETTINGS_ERR_LENGTH);  // é is two bytes
    // Starts as true, so the check below proves that the call cleared it.
    bool quoted = true;
    EXPECT_EQ(settings_get_buf_terminated("W", buffer, 3, &quoted), SETTINGS_OK);  // trailing blanks go
    EXPECT_STREQ(buffer, "ab");
    EXPECT_FALSE(quoted);
    // The size passed is 3, so "abc" with its terminator is one byte too long, while "ab" above
    // filled it exactly.
    EXPECT_EQ(settings_get_buf_terminated("U", buffer, 3, &quoted), SETTINGS_ERR_LENGTH);
}

// Unquoted values keep inner blanks and lose trailing blanks, the carriage return and the comment.
// Single quotes are ordinary characters. A value that is only a comment succeeds with no text,
// though settings_get_obj refuses it.
TEST_F(Settings, RawTextIsWhatGetenvSees) {
    file.text = "N = 123\nQ = \"caf\\u00e9\" # c\nM = a  b \r\nS = 'x' # c\nE = # c\n";
    struct {
        const char *key;
        const char *text;
    } cases[] = {{"N", "123"}, {"Q", "caf\xc3\xa9"}, {"M", "a  b"}, {"S", "'x'"}, {"E", ""}};
    for (auto &c : cases) {
        vstr_t vstr;
        vstr_init(&vstr, 2);  // grows while scanning
        ASSERT_EQ(settings_get_raw_vstr(c.key, &vstr), SETTINGS_OK);
        EXPECT_EQ(std::string(vstr.buf, vstr.len), c.text);
        vstr_clear(&vstr);
        xo_obj_t value;
        ASSERT_EQ(settings_get_raw_obj(c.key, &value), SETTINGS_OK);
        // The raw object is a str whatever the value looks like: N = 123 gives str:313233, not
        // int:123.
        EXPECT_EQ(describe(value), "str:" + hex(c.text));
    }
}

}  // namespace
