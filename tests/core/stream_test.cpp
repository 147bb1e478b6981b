// The stream layer: StringIO and BytesIO through the generic methods against CPython 3.11;
// a scripted stream that answers with data, EAGAIN, errors or the end, to pin the EAGAIN
// contract of every method, the 256-byte growth of read(), text reads that never take a
// byte beyond their last character, and refused operations; and the mended fault that
// text reads built str from invalid UTF-8.
#include "tests/core/array_support.h"

#include <deque>
#include <vector>

#include "py/stream.h"
#include "py/xoerrno.h"

namespace {

using atest::ArrayTest;

// One script walks position, newline and overwrite rules. For w, 'abc' and 'de' give 'abcde', then
// seek(1) and write('X') give 'aXcde' with tell() at 2. The buf argument is printed after every
// call in its print has run, so it also shows that the last readinto, at the end of the data, left
// the bytes alone.
TEST_F(ArrayTest, InMemoryStreamsMatchCpython) {
    expect_like_cpython(
        "b = BytesIO(b'a\\nb')\n"
        "print(b.readline(), b.readline(), b.readline(), list(BytesIO(b'a\\nb')))\n"
        "s = StringIO('\\u00e9t\\u00e9\\nline two\\n\\u20ac')\n"
        "print(s.read(1), s.read(2), s.readline(), s.readline(4), s.readlines())\n"
        "s.seek(0)\n"
        "print([x for x in s], s.read(), s.read(3))\n"
        "w = StringIO()\n"
        "print(w.write('abc'), w.write('de'), w.seek(1), w.write('X'), w.getvalue(), w.tell())\n"
        "print(repr(w.getvalue()), w.seek(0, 2), w.seek(2), w.read(), w.tell())\n"
        "bio = BytesIO(b'0123456789')\n"
        "buf = bytearray(4)\n"
        "print(bio.readinto(buf), buf, bio.read(3), bio.read(), bio.read(5), bio.readinto(buf))\n"
        "bio.seek(8)\n"
        "print(bio.write(b'ab'), bio.write(bytearray(b'cd')), bio.write(memoryview(b'ef')), bio.getvalue())\n"
        "with BytesIO(b'x') as f:\n"
        "    print(f.read(), f.flush())\n"
        "try:\n"
        "    f.read()\n"
        "except ValueError as e:\n"
        "    print('closed', type(e).__name__)\n"
        "print(BytesIO(b'ab\\ncd\\n').readlines(), StringIO('').readlines(), BytesIO().read())\n");
}

// Expected text is written out because these rules include ones CPython does not share, such as
// bytes written to a StringIO and write() taking a length or an offset and a length.
TEST_F(ArrayTest, InMemoryStreamRules) {
    const char *src =
        "def err(f):\n"
        "    try:\n"
        "        f()\n"
        "    except Exception as e:\n"
        "        return type(e).__name__ + (': ' + str(e) if str(e) else '')\n"
        "    return 'ok'\n"
        "s = StringIO('abc')\n"
        "print(err(lambda: s.seek(-1)), s.seek(-1, 2), s.seek(-10, 1), s.write(b'Z'), s.getvalue())\n"
        "b = BytesIO(b'0123456789')\n"
        "print(b.seek(0, 2), b.write(b'abcdef', 2), b.write(b'abcdef', 3, 2), b.write(b'ab', 9, 9), b.getvalue())\n"
        "buf = bytearray(5)\n"
        "b.seek(0)\n"
        "print(b.readinto(buf, 2), bytes(buf))\n"
        "print(b.readinto(buf, -1), buf, b.read(0), err(lambda: b.read(-2)))\n"
        "print(err(lambda: StringIO(b'\\xff').read()), err(lambda: StringIO(b'\\xff').read(1)))\n"
        "print(err(lambda: StringIO(b'a\\xff\\n').readline()), err(lambda: StringIO(b'\\xff').readlines()))\n"
        "print(err(lambda: StringIO(b'\\xff').getvalue()), BytesIO(b'\\xff').read(), StringIO(b'ok').read())\n";
    // A seek from the start must not be negative, while seek(-10, 1) from position 2 stops at 0.
    // write(b'abcdef', 3, 2) stores 'de', and an offset of 9 past a 2-byte source stores nothing.
    // For sizes, -1 means everything, but read(-2) is taken as the 32-bit count 4294967294, hence
    // the MemoryError.
    EXPECT_EQ(run_lib(src),
              "OSError: [Errno 22] Invalid argument 2 0 1 Zbc\n"
              "10 2 2 0 b'0123456789abde'\n"
              "2 b'01\\x00\\x00\\x00'\n"
              "5 bytearray(b'23456') b'' "
              "MemoryError: memory allocation failed, allocating 4294967294 bytes\n"
              "UnicodeError UnicodeError\n"
              "UnicodeError UnicodeError\n"
              "UnicodeError b'\\xff' ok\n");
}

// ---- A scripted stream ---------------------------------------------------------------------

// One answer of the scripted stream: [data] to give (or, for writes, the number of bytes
// to take), or the error number [err].
struct step_t {
    std::string data;
    int err;
};

// The script and the sizes asked, outside the collected heap (plain bytes only).
std::deque<step_t> script;
// One entry per read or write call, holding the size requested rather than the size granted; the
// tests compare this trace to pin how each method splits its work.
std::vector<size_t> asked;
// Counts control requests separately, since they carry no size and so leave no entry in the list
// of sizes.
int ioctl_calls;

// Data steps carry err 0, and the callbacks test err first, so a nonzero error number is what
// marks a step as a failure.
step_t D(const std::string &d) { return {d, 0}; }
step_t E(int err) { return {"", err}; }

// Serves at most one step per call, so a reader must loop to get past a step boundary. Returning 0
// when the script is empty stands for the end of the stream.
size_t scripted_read(xo_obj_t obj, void *buf, size_t size, int *errcode) {
    (void)obj;
    asked.push_back(size);
    if (script.empty()) {
        return 0;
    }
    step_t &s = script.front();
    // The error number is copied out before the pop, because s refers into the deque and dangles
    // once its step is removed.
    if (s.err != 0) {
        *errcode = s.err;
        script.pop_front();
        return XO_STREAM_ERROR;
    }
    size_t n = std::min(size, s.data.size());
    std::memcpy(buf, s.data.data(), n);
    // What did not fit stays at the front for the next call: with "xyz" and a size of 2, "xy" goes
    // out and "z" is served next.
    s.data.erase(0, n);
    if (s.data.empty()) {
        script.pop_front();
    }
    return n;
}

// Takes at most as many bytes as the step's data is long.
size_t scripted_write(xo_obj_t obj, const void *buf, size_t size, int *errcode) {
    (void)obj;
    (void)buf;
    asked.push_back(size);
    if (script.empty()) {
        return 0;
    }
    // Copied rather than referenced because the step is removed at once: unlike a read, a write
    // uses up its whole step even when size is smaller than the step's data.
    step_t s = script.front();
    script.pop_front();
    if (s.err != 0) {
        *errcode = s.err;
        return XO_STREAM_ERROR;
    }
    return std::min(size, s.data.size());
}

// Positions are made up so that a result proves the request reached the stream: the reply is 1000
// plus the offset asked, whatever the whence. Flush fails with EIO, and other requests, close
// among them, succeed with 0.
size_t scripted_ioctl(xo_obj_t obj, unsigned request, uintptr_t arg, int *errcode) {
    (void)obj;
    ioctl_calls++;
    if (request == XO_STREAM_SEEK) {
        xo_stream_seek_t *req = (xo_stream_seek_t *)arg;
        req->offset = 1000 + req->offset;
        return 0;
    }
    if (request == XO_STREAM_FLUSH) {
        *errcode = XO_EIO;
        return XO_STREAM_ERROR;
    }
    return 0;
}

// The generic stream methods are exposed directly, with the unbuffered variants for lines, so what
// a test sees comes from them and the callbacks above. All three stream types share this table.
const xo_rom_map_elem_t scripted_locals_table[] = {
    {XO_ROM_QSTR(XO_QSTR_close), XO_ROM_PTR(&xo_stream_close_obj)},
    {XO_ROM_QSTR(XO_QSTR_flush), XO_ROM_PTR(&xo_stream_flush_obj)},
    {XO_ROM_QSTR(XO_QSTR_read), XO_ROM_PTR(&xo_stream_read_obj)},
    {XO_ROM_QSTR(XO_QSTR_readinto), XO_ROM_PTR(&xo_stream_readinto_obj)},
    {XO_ROM_QSTR(XO_QSTR_readline), XO_ROM_PTR(&xo_stream_unbuffered_readline_obj)},
    {XO_ROM_QSTR(XO_QSTR_readlines), XO_ROM_PTR(&xo_stream_unbuffered_readlines_obj)},
    {XO_ROM_QSTR(XO_QSTR_seek), XO_ROM_PTR(&xo_stream_seek_obj)},
    {XO_ROM_QSTR(XO_QSTR_tell), XO_ROM_PTR(&xo_stream_tell_obj)},
    {XO_ROM_QSTR(XO_QSTR_write), XO_ROM_PTR(&xo_stream_write_obj)},
};
XO_DEFINE_CONST_DICT(scripted_locals, scripted_locals_table);

const xo_stream_p_t binary_p = {
    .name = 0, .read = scripted_read, .write = scripted_write, .ioctl = scripted_ioctl, .is_text = 0, .pyserial_readinto_compatibility = 0,
    .pyserial_read_compatibility = 0, .pyserial_dont_return_none_compatibility = 0};
// Shares the callbacks of the binary protocol and differs in is_text alone, so differing results
// between the two come from the text handling of the stream layer.
const xo_stream_p_t text_p = {
    .name = 0, .read = scripted_read, .write = scripted_write, .ioctl = scripted_ioctl, .is_text = 1, .pyserial_readinto_compatibility = 0,
    .pyserial_read_compatibility = 0, .pyserial_dont_return_none_compatibility = 0};
// A terminal-like stream: it can be written but not read.
const xo_stream_p_t write_only_p = {.name = 0, .read = nullptr, .write = scripted_write, .ioctl = nullptr,
    .is_text = 0, .pyserial_readinto_compatibility = 0,
    .pyserial_read_compatibility = 0, .pyserial_dont_return_none_compatibility = 0};

XO_DEFINE_CONST_OBJ_TYPE(binary_type, XO_QSTR_object, XO_TYPE_FLAG_ITER_STREAM,
                         protocol, &binary_p, locals_dict, &scripted_locals);
XO_DEFINE_CONST_OBJ_TYPE(text_type, XO_QSTR_object, XO_TYPE_FLAG_ITER_STREAM,
                         protocol, &text_p, locals_dict, &scripted_locals);
// The method table still offers read and flush, so a refusal comes from the missing protocol
// callbacks and not from a failed attribute lookup. It has no iteration flag either.
XO_DEFINE_CONST_OBJ_TYPE(write_only_type, XO_QSTR_object, 0,
                         protocol, &write_only_p, locals_dict, &scripted_locals);
// The objects hold nothing but their type; all changing state lives in the script and the
// counters, so constant objects can serve every test.
const xo_obj_base_t binary_stream = {&binary_type};
const xo_obj_base_t text_stream = {&text_type};
const xo_obj_base_t write_only_stream = {&write_only_type};

class ScriptedStream : public ArrayTest {
protected:
    // Runs the expression [expr] on [stream] (named s) with [steps] as the stream's
    // answers; returns its repr, or the exception, followed by the sizes asked.
    std::string on(const xo_obj_base_t &stream, std::vector<step_t> steps, const std::string &expr) {
        // Everything is reset per call, so steps left unread by one expression cannot leak into
        // the next, and the counters describe just the latest expression.
        script.assign(steps.begin(), steps.end());
        asked.clear();
        ioctl_calls = 0;
        xo_obj_dict_t *ns = lib_namespace();
        xo_obj_dict_store(ns, XO_OBJ_NEW_QSTR(qstr_from_str("s")), (xo_obj_t)&stream);
        // Exceptions are caught inside the script so that a failure becomes comparable text. One
        // with an empty message still prints the separator, which is why some expected strings
        // have two spaces before the bar.
        std::string out = run(
            "try:\n"
            "    print(repr(" + expr + "))\n"
            "except Exception as e:\n"
            "    print(type(e).__name__, e)\n", ns);
        // Drops the newline that print added, so the sizes follow on the same line.
        out.pop_back();
        out += " |";
        for (size_t n : asked) {
            out += " " + std::to_string(n);
        }
        return out;
    }
};

TEST_F(ScriptedStream, ReadEverythingGrowsBy256AndHonoursEagain) {
    // The first 256 bytes fill as 100, 100 and 56, leaving 44 of the third step. Growing by 256
    // gives requests of 256, 212, 112 and 12, and the last growth takes the remaining 88, then
    // asks for 168 and meets the end.
    std::vector<step_t> six(6, D(std::string(100, 'x')));
    std::string out = on(binary_stream, six, "len(s.read())");
    EXPECT_EQ(out, "600 | 256 156 56 256 212 112 12 256 168");
    // EAGAIN after some data returns that data and leaves "cd" unread; EAGAIN before any data
    // gives None. A real error discards what was gathered and raises.
    EXPECT_EQ(on(binary_stream, {D("ab"), E(XO_EAGAIN), D("cd")}, "s.read()"), "b'ab' | 256 254");
    EXPECT_EQ(on(binary_stream, {E(XO_EAGAIN), D("cd")}, "s.read()"), "None | 256");
    EXPECT_EQ(on(binary_stream, {D("ab"), E(XO_EIO)}, "s.read()"), "OSError [Errno 5] Input/output error | 256 254");
    EXPECT_EQ(on(text_stream, {D("h\xc3\xa9")}, "s.read(-1)"), "'h\u00e9' | 256 253");
}

TEST_F(ScriptedStream, ReadSizeAndReadinto) {
    EXPECT_EQ(on(binary_stream, {D("abc"), E(XO_EAGAIN)}, "s.read(5)"), "b'abc' | 5 2");
    EXPECT_EQ(on(binary_stream, {E(XO_EAGAIN)}, "s.read(5)"), "None | 5");
    EXPECT_EQ(on(binary_stream, {D("ab")}, "s.read(5)"), "b'ab' | 5 3");
    EXPECT_EQ(on(binary_stream, {D("a"), E(XO_EIO)}, "s.read(5)"), "OSError [Errno 5] Input/output error | 5 4");
    // readinto fills its 2 bytes and stops, so the "z" left in the step is found by the following
    // read.
    EXPECT_EQ(on(binary_stream, {D("xyz")}, "(s.readinto(bytearray(2)), s.read())"), "(2, b'z') | 2 256 255");
    EXPECT_EQ(on(binary_stream, {D("xy"), E(XO_EAGAIN)}, "s.readinto(bytearray(4))"), "2 | 4 2");
    EXPECT_EQ(on(binary_stream, {E(XO_EAGAIN)}, "s.readinto(bytearray(4))"), "None | 4");
    EXPECT_EQ(on(binary_stream, {D("xyz")}, "s.readinto(bytearray(4), 1)"), "1 | 1");
}

// A text read asks for one byte per wanted character, then exactly the missing bytes of a
// character cut short plus one per character still wanted.
TEST_F(ScriptedStream, TextReadsTakeNoByteBeyondTheirCharacters) {
    EXPECT_EQ(on(text_stream, {D("\xc3\xa9xyz")}, "(s.read(1), s.read(2))"), "('\u00e9', 'xy') | 1 1 2");
    // Asking for 3 bytes yields the euro sign alone. The next 2 bring "a" and the lead byte of a
    // 4-byte character, so exactly its 3 missing bytes are requested and "b" is left for the
    // second read.
    EXPECT_EQ(on(text_stream, {D("\xe2\x82\xac" "a" "\xf0\x9f\x98\x80" "b")}, "(s.read(3), s.read(9))"),
              "('\u20aca\U0001F600', 'b') | 3 2 3 9 8");
    EXPECT_EQ(on(text_stream, {D("ab")}, "s.read(5)"), "'ab' | 5 3");  // the end: the rest of the request finds nothing
    EXPECT_EQ(on(text_stream, {D("a"), E(XO_EAGAIN)}, "s.read(3)"), "'a' | 3 2");
    EXPECT_EQ(on(text_stream, {E(XO_EAGAIN)}, "s.read(3)"), "None | 3");
    EXPECT_EQ(on(text_stream, {D("\xff")}, "s.read(1)"), "UnicodeError  | 1 4");  // 0xFF counts as a 5-byte lead
}

TEST_F(ScriptedStream, LinesOneByteAtATime) {
    // The second line ends at EAGAIN with b'cd' in hand, and the third call finds the script empty
    // and returns b''. That makes three, three and one single-byte requests.
    EXPECT_EQ(on(binary_stream, {D("ab\ncd"), E(XO_EAGAIN)}, "(s.readline(), s.readline(), s.readline())"),
              "(b'ab\\n', b'cd', b'') | 1 1 1 1 1 1 1");
    EXPECT_EQ(on(binary_stream, {E(XO_EAGAIN)}, "s.readline()"), "None | 1");
    EXPECT_EQ(on(binary_stream, {D("abcdef")}, "s.readline(2)"), "b'ab' | 1 1");
    EXPECT_EQ(on(text_stream, {D("x\ny\n")}, "(s.readlines(), [l for l in s])"), "(['x\\n', 'y\\n'], []) | 1 1 1 1 1 1");
    // EAGAIN with no data ends the iteration just as the end of the stream does, so "y" is not
    // reached.
    EXPECT_EQ(on(text_stream, {D("x\n"), E(XO_EAGAIN), D("y")}, "[l for l in s]"), "['x\\n'] | 1 1 1");
    EXPECT_EQ(on(binary_stream, {D("q"), E(XO_EIO)}, "s.readline()"), "OSError [Errno 5] Input/output error | 1 1");
}

TEST_F(ScriptedStream, WritesAndControl) {
    // Each short write is followed by a request for the rest: 8, then 5, then 2. EAGAIN then
    // reports the 6 bytes already taken instead of raising.
    EXPECT_EQ(on(binary_stream, {D("123"), D("123"), E(XO_EAGAIN)}, "s.write(b'abcdefgh')"), "6 | 8 5 2");
    EXPECT_EQ(on(binary_stream, {E(XO_EAGAIN)}, "s.write(b'ab')"), "None | 2");
    EXPECT_EQ(on(binary_stream, {D("12"), E(XO_EIO)}, "s.write(b'abc')"), "OSError [Errno 5] Input/output error | 3 1");
    EXPECT_EQ(on(binary_stream, {D("99")}, "s.write(b'abcd', 2)"), "2 | 2");
    EXPECT_EQ(on(binary_stream, {D("99")}, "s.write(b'abcd', 1, 2)"), "2 | 2");
    // An offset beyond the data leaves nothing to write, so the stream is not called at all.
    EXPECT_EQ(on(binary_stream, {}, "s.write(b'abcd', 10, 5)"), "0 |");
    EXPECT_EQ(on(binary_stream, {}, "(s.seek(5), s.seek(-1, 2), s.tell())"), "(1005, 999, 1000) |");
    EXPECT_EQ(ioctl_calls, 3);
    EXPECT_EQ(on(binary_stream, {}, "s.seek(-1)"), "OSError [Errno 22] Invalid argument |");
    EXPECT_EQ(ioctl_calls, 0);  // refused before the stream was asked
    EXPECT_EQ(on(binary_stream, {}, "(s.close(), s.flush())"), "OSError [Errno 5] Input/output error |");
    EXPECT_EQ(on(write_only_stream, {D("12")}, "s.write(b'ab')"), "2 | 2");
    EXPECT_EQ(on(write_only_stream, {}, "s.read()"), "OSError stream operation not supported |");
    EXPECT_EQ(on(write_only_stream, {}, "s.flush()"), "OSError stream operation not supported |");
}

// print(file=...) writes each piece straight to the stream; anything but a writable stream
// is refused.
TEST_F(ScriptedStream, PrintWritesToTheStream) {
    // The pieces are 'ab', '1' and the final newline; the empty separator causes no write.
    EXPECT_EQ(on(binary_stream, {D("99"), D("9"), D("9")}, "__import__('builtins').print('ab', 1, sep='', file=s)"),
              "None | 2 1 1");
    // Empty text is skipped, leaving the newline as the one write. flush=True raises nothing here
    // although the stream has no ioctl, unlike a direct s.flush().
    EXPECT_EQ(on(write_only_stream, {D("9"), D("9")}, "__import__('builtins').print('', file=s, flush=True)"),
              "None | 1");
    EXPECT_EQ(on(binary_stream, {}, "__import__('builtins').print('x', file=5)"),
              "OSError stream operation not supported |");
}

}  // namespace
