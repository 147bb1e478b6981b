// io.StringIO and io.BytesIO: borrowing and copy-on-write, gaps, seeking, lines, and every
// operation on a closed stream (seeking one used to read the freed buffer).
#include "../core/container_support.h"

#include "py/modio.h"
#include "py/objstr.h"
#include "py/objstringio.h"

using namespace ctest;

namespace {

xo_obj_t S(const char *text) {
    return xo_obj_new_str(text, strlen(text));
}

// With XO_OBJ_NULL the argument count is 0, so the constructor is told of no argument although the
// pointer to init is still passed.
xo_obj_t make(const xo_obj_type_t *type, xo_obj_t init) {
    return xo_type_get_slot(type, make_new)(type, init == XO_OBJ_NULL ? 0 : 1, 0, &init);
}

xo_obj_t m0(xo_obj_t o, const char *name) {
    return call_method(o, qstr_from_str(name));
}
xo_obj_t m1(xo_obj_t o, const char *name, xo_obj_t a) {
    return call_method(o, qstr_from_str(name), a);
}
xo_obj_t m2(xo_obj_t o, const char *name, xo_obj_t a, xo_obj_t b) {
    return call_method(o, qstr_from_str(name), a, b);
}

class StringIO : public Interp {};

TEST_F(StringIO, BorrowsThenCopiesOnFirstWrite) {
    xo_obj_t init = S("abc, a text long enough not to be interned");
    xo_obj_t s = make(&xo_type_stringio, init);
    xo_obj_stringio_t *rec = (xo_obj_stringio_t *)s;
    EXPECT_EQ((const byte *)rec->vstr->buf, ((xo_obj_str_t *)init)->data);  // nothing copied
    EXPECT_EQ(text_of(m1(s, "read", I(3))), "'abc'");
    EXPECT_EQ(m0(s, "tell"), I(3));
    // Back to the start, so that the write hits a character the stream still shares with init.
    m1(s, "seek", I(0));
    EXPECT_EQ(m1(s, "write", S("X")), I(1));
    // The buffer pointer is read anew from the record, because the first write gives the stream a
    // buffer of its own.
    EXPECT_NE((const byte *)rec->vstr->buf, ((xo_obj_str_t *)init)->data);
    // The str must keep its text: writing into the borrowed data would have changed an immutable
    // object.
    EXPECT_EQ(text_of(init), "'abc, a text long enough not to be interned'");
    EXPECT_EQ(text_of(m0(s, "getvalue")), "'Xbc, a text long enough not to be interned'");
}

TEST_F(StringIO, WritingBeyondTheEndFillsZeros) {
    xo_obj_t s = make(&xo_type_stringio, S("abc"));
    // A seek past the end succeeds and only moves the position; the gap is filled when something
    // is written.
    EXPECT_EQ(m1(s, "seek", I(10)), I(10));
    m1(s, "write", S("x"));
    // The text ends at 3 and the write begins at 10, so positions 3 to 9 become seven zero bytes.
    EXPECT_EQ(text_of(m0(s, "getvalue")), "'abc\\x00\\x00\\x00\\x00\\x00\\x00\\x00x'");
}

TEST_F(StringIO, SeekReferences) {
    xo_obj_t s = make(&xo_type_stringio, S("abcdef"));
    m1(s, "seek", I(2));
    // Reference 1 is the current position: 2 - 5 = -3, which is held at 0.
    EXPECT_EQ(m2(s, "seek", I(-5), I(1)), I(0));  // wraps below 0: the start
    // Reference 2 is the end: 6 - 2 = 4. The next seek goes one on from there, to 5.
    EXPECT_EQ(m2(s, "seek", I(-2), I(2)), I(4));
    EXPECT_EQ(m2(s, "seek", I(1), I(1)), I(5));
    // A negative absolute position is refused before the stream is asked.
    std::string neg = exc_text(raised_by([&] { m2(s, "seek", I(-1), I(0)); }));
    EXPECT_EQ(neg.substr(0, 16), "OSError: [Errno ") << neg;
    // 22 is EINVAL. Only the number is looked for, so the wording around it may change.
    EXPECT_NE(neg.find("22"), std::string::npos) << neg;
    // Positions are unsigned words: relative seeks reach the largest one...
    xo_obj_t half = xo_obj_new_int(2147483647);
    // Two seeks of 2147483647 reach 4294967294, and one more step gives 4294967295, the largest
    // 32-bit word.
    m2(s, "seek", half, I(0));
    m2(s, "seek", half, I(1));
    EXPECT_EQ(text_of(m2(s, "seek", I(1), I(1))), "4294967295");
    // ...past which a relative seek cannot go, and a write cannot end.
    std::string wrap = exc_text(raised_by([&] { m2(s, "seek", I(1), I(1)); }));
    EXPECT_EQ(wrap.substr(0, 16), "OSError: [Errno ") << wrap;
    EXPECT_NE(wrap.find("22"), std::string::npos) << wrap;
    // Two bytes written from 4294967295 would end beyond the range of a position, so the write
    // fails with 27, EFBIG, before it touches the buffer.
    std::string big = exc_text(raised_by([&] { m1(s, "write", S("xy")); }));
    EXPECT_NE(big.find("27"), std::string::npos) << big;
    EXPECT_EQ(text_of(m0(s, "getvalue")), "'abcdef'");  // the failed write changed nothing
}

TEST_F(StringIO, LinesAndBytes) {
    xo_obj_t b = make(&xo_type_bytesio, XO_OBJ_NULL);
    m1(b, "write", xo_obj_new_bytes((const byte *)"one\ntwo\nthree", 13));
    m1(b, "seek", I(0));
    EXPECT_EQ(text_of(m0(b, "readline")), "b'one\\n'");
    // The limit 2 stops the line before its newline. The position is then 6, and the following
    // read starts with the "o" that is left.
    EXPECT_EQ(text_of(m1(b, "readline", I(2))), "b'tw'");
    EXPECT_EQ(text_of(m0(b, "read")), "b'o\\nthree'");
    // At the end, a read gives empty bytes and no error.
    EXPECT_EQ(text_of(m0(b, "read")), "b''");
    EXPECT_EQ(text_of(m0(b, "getvalue")), "b'one\\ntwo\\nthree'");
    xo_obj_t exc = raised_by([&] { m1(make(&xo_type_stringio, XO_OBJ_NULL), "write", I(1)); });
    EXPECT_EQ(exc_text(exc), "TypeError: object with buffer protocol required");
    // An integer argument is not taken as content: the stream starts empty.
    EXPECT_EQ(text_of(m0(make(&xo_type_stringio, I(100)), "getvalue")), "''");
}

TEST_F(StringIO, ClosedStreamRefusesEveryOperation) {
    const xo_obj_type_t *types[] = {&xo_type_stringio, &xo_type_bytesio};
    for (const xo_obj_type_t *t : types) {
        xo_obj_t s = make(t, S("abc"));
        m0(s, "close");
        m0(s, "close");  // harmless twice
        m0(s, "flush");
        auto closed = [&](auto fn) { return exc_text(raised_by(fn)); };
        const char *msg = "ValueError: I/O operation on closed file";
        EXPECT_EQ(closed([&] { m0(s, "read"); }), msg);
        EXPECT_EQ(closed([&] { m1(s, "write", S("x")); }), msg);
        EXPECT_EQ(closed([&] { m0(s, "getvalue"); }), msg);
        // Seeking from the end needs the buffer's length, so the closed check has to come before
        // the offset is worked out.
        EXPECT_EQ(closed([&] { m2(s, "seek", I(0), I(2)); }), msg);  // read the freed buffer
        EXPECT_EQ(closed([&] { m1(s, "seek", I(1)); }), msg);
        EXPECT_EQ(closed([&] { m0(s, "tell"); }), msg);
    }
}

TEST_F(StringIO, ReprAndModule) {
    xo_obj_t s = make(&xo_type_stringio, XO_OBJ_NULL);
    char expect[40];
    // The repr shows the object's address; the cast cuts it to 32 bits to suit %x.
    snprintf(expect, sizeof expect, "<io.StringIO 0x%x>", (unsigned)(uintptr_t)s);
    EXPECT_EQ(text_of(s), expect);
    EXPECT_EQ(xo_obj_dict_get((xo_obj_t)&xo_module_io_globals, Q(qstr_from_str("BytesIO"))),
              (xo_obj_t)&xo_type_bytesio);
    // Returning the stream itself lets a with statement bind it to its name.
    EXPECT_EQ(m0(s, "__enter__"), s);
}

}  // namespace
