// Text as characters: the UTF-8 invariant of str creators, indexing and slicing by
// character, iteration, quoting, sharing and interning, and the mended faults around
// multi-byte characters, float precisions and huge widths.
#include "../core/container_support.h"

#include "py/objstr.h"
#include "py/unicode.h"

using namespace ctest;

namespace {

// The length comes from strlen, so the text ends at its first zero byte. A str holding a zero byte
// has to be made with xo_obj_new_str and an explicit length, as the repr test does.
xo_obj_t S(const char *text) {
    return xo_obj_new_str(text, strlen(text));
}

// The length is passed in, so the data may hold zero bytes and bytes that are no valid UTF-8, such
// as "\xff".
xo_obj_t B(const char *text, size_t len) {
    return xo_obj_new_bytes((const byte *)text, len);
}

// The str text of [o] (a str value).
std::string str_text(xo_obj_t o) {
    size_t len;
    const byte *d = xo_obj_str_get_data(o, &len);
    return std::string((const char *)d, len);
}

// Applies the % operator directly, with no parsed source in between. The argument goes in as it
// is: a single value needs no tuple, and a dict serves patterns with %(key) directives.
xo_obj_t fmt(const char *pattern, xo_obj_t arg) {
    return xo_obj_str_binary_op(XO_BINARY_OP_MODULO, S(pattern), arg);
}

xo_obj_t method(xo_obj_t self, const char *name, xo_obj_t a) {
    return call_method(self, qstr_from_str(name), a);
}

class Text : public Interp {};

TEST_F(Text, CreatorsRefuseInvalidUtf8) {
    // In order: a byte that never occurs in UTF-8, a lead byte alone, a three-byte sequence
    // without its last byte, a continuation byte without a lead, a sequence led by the invalid
    // 0xf8, a lead byte followed by "(" instead of a continuation, and a four-byte sequence cut
    // after three.
    const char *bad[] = {"\xff", "\xc3", "\xe2\x82", "\x80", "a\xf8\x80\x80\x80", "\xc3(", "\xf0\x9f\x98"};
    for (const char *b : bad) {
        xo_obj_t exc = raised_by([&] { S(b); });
        EXPECT_TRUE(raised_type(exc, &xo_type_UnicodeError)) << exc_text(exc);
    }
    // The empty text, then sequences of one, two, three and four bytes, so each valid UTF-8 length
    // is accepted at least once.
    const char *good[] = {"", "abc", "\xc3\xa9", "\xe2\x80\xa8", "\xf0\x9f\x98\x80"};
    for (const char *g : good) {
        EXPECT_TRUE(utf8_check((const byte *)g, strlen(g))) << g;
    }
    // str(b'\xff', 'utf-8') and b'\xff'.decode() check too.
    xo_obj_t exc = raised_by([] { method(B("\xff", 1), "decode", S("utf-8")); });
    EXPECT_TRUE(raised_type(exc, &xo_type_UnicodeError));
}

TEST_F(Text, InternedAndSharedResults) {
    EXPECT_TRUE(xo_obj_is_qstr(S("find")));  // already interned: the handle
    xo_obj_t s = S("a long text that nobody interned");
    // The casts below read the value as a pointer to an xo_obj_str_t, which an interned handle is
    // not, so this text has to stay out of the intern table.
    EXPECT_FALSE(xo_obj_is_qstr(s));
    // encode shares the data, decode shares it back.
    xo_obj_t b = call_method(s, qstr_from_str("encode"));
    // Comparing the data pointers, not the contents, is what proves the sharing: a copy would have
    // equal bytes at another address.
    EXPECT_EQ(((xo_obj_str_t *)b)->data, ((xo_obj_str_t *)s)->data);
    xo_obj_t back = call_method(b, qstr_from_str("decode"));
    EXPECT_EQ(((xo_obj_str_t *)back)->data, ((xo_obj_str_t *)s)->data);
    // Unchanged results are the receiver itself.
    xo_obj_t args0[] = {S("a"), S("b"), I(0)};
    // The text does contain "a", but a count of 0 permits no replacement. The center width 3 is
    // less than the text's length, and there is no blank at either end to strip. EXPECT_EQ
    // compares the object values, so an equal copy would fail here.
    EXPECT_EQ(call_method_kw(s, qstr_from_str("replace"), 3, args0, 0, nullptr), s);
    EXPECT_EQ(method(s, "center", I(3)), s);
    EXPECT_EQ(call_method(s, qstr_from_str("strip")), s);
    // A slice whose text is interned comes back as the handle.
    xo_obj_t piece = xo_obj_subscr(S("xfindx"), xo_obj_new_slice(I(1), I(5), xo_const_none),
                                   XO_OBJ_SENTINEL);
    // Characters 1 to 4 of "xfindx" spell "find", which the first check of this test showed to be
    // interned.
    EXPECT_TRUE(xo_obj_is_qstr(piece));
}

TEST_F(Text, IndexingBycharacter) {
    xo_obj_t s = S("a\xc3\xa9");  // 'aé'
    // The text has three bytes but two characters. Index 1 must give both bytes of 'é', and -1
    // counts back by characters to the same place; stepping back one byte would land on 0xa9
    // alone.
    EXPECT_EQ(str_text(xo_obj_subscr(s, I(1), XO_OBJ_SENTINEL)), "\xc3\xa9");
    EXPECT_EQ(str_text(xo_obj_subscr(s, I(-1), XO_OBJ_SENTINEL)), "\xc3\xa9");
    EXPECT_EQ(str_text(xo_obj_subscr(s, I(-2), XO_OBJ_SENTINEL)), "a");
    EXPECT_EQ(xo_obj_len(s), I(2));
    xo_obj_t h = S("h\xc3\xa9llo");
    // Characters 1 and 2 are bytes 1 to 3, since 'é' takes two of them.
    EXPECT_EQ(str_text(xo_obj_subscr(h, xo_obj_new_slice(I(1), I(3), xo_const_none), XO_OBJ_SENTINEL)),
              "\xc3\xa9l");
    // A start beyond the stop gives an empty text, not an error.
    EXPECT_EQ(str_text(xo_obj_subscr(h, xo_obj_new_slice(I(5), I(1), xo_const_none), XO_OBJ_SENTINEL)), "");
    // With five characters, -3 becomes 5 - 3 = 2, and the stop 99 is cut back to 5, which leaves
    // characters 2 to 4.
    EXPECT_EQ(str_text(xo_obj_subscr(h, xo_obj_new_slice(I(-3), I(99), xo_const_none), XO_OBJ_SENTINEL)),
              "llo");
    // Unlike slice bounds, a single index is not clamped. For "abc", 3 is the first index past the
    // end and -4 gives 3 - 4 = -1, before the start. A float is refused even when its value is
    // whole.
    struct {
        xo_obj_t index;
        const char *text;
    } errors[] = {
        {I(3), "IndexError: string index out of range"},
        {I(-4), "IndexError: string index out of range"},
        {xo_obj_new_float(1.0f), "TypeError: string indices must be integers, not float"},
    };
    xo_obj_t abc = S("abc");
    for (const auto &e : errors) {
        xo_obj_t idx = e.index;
        EXPECT_EQ(exc_text(raised_by([&] { xo_obj_subscr(abc, idx, XO_OBJ_SENTINEL); })), e.text);
    }
    xo_obj_t step2 = xo_obj_new_slice(xo_const_none, xo_const_none, I(2));
    EXPECT_EQ(exc_text(raised_by([&] { xo_obj_subscr(abc, step2, XO_OBJ_SENTINEL); })),
              "NotImplementedError: only slices with step=1 (aka None) are supported");
    // Indexing bytes gives a number, not a bytes object of length one.
    EXPECT_EQ(xo_obj_subscr(B("ab", 2), I(-1), XO_OBJ_SENTINEL), I('b'));
}

TEST_F(Text, IterationAndFindCountInTheirUnits) {
    xo_obj_iter_buf_t buf;
    // The iterator may be built inside buf, so buf has to outlive each use of it.
    xo_obj_t it = xo_getiter(S("a\xc3\xa9"), &buf);
    EXPECT_EQ(str_text(xo_iternext(it)), "a");
    EXPECT_EQ(str_text(xo_iternext(it)), "\xc3\xa9");
    // The end is reported by a sentinel value and raises nothing.
    EXPECT_EQ(xo_iternext(it), XO_OBJ_STOP_ITERATION);
    // Byte values come out unsigned: 0xff is 255, not -1.
    EXPECT_EQ(ints_of(B("\x01\xff", 2)), (std::vector<int>{1, 255}));
    xo_obj_t ea = S("\xc3\xa9" "a");
    EXPECT_EQ(method(ea, "find", S("a")), I(1));                  // characters
    EXPECT_EQ(method(B("\xc3\xa9" "a", 3), "find", B("a", 1)), I(2));  // bytes
    // The empty text matches before each character and once at the end: 2 + 1 = 3. Counting by
    // bytes would give 4.
    EXPECT_EQ(method(S("a\xc3\xa9"), "count", S("")), I(3));
}

TEST_F(Text, CharacterDirectivesBuildFromCodePoints) {
    // '%c' % 233 and '{:c}'.format(233) were one byte 0xE9: invalid UTF-8 inside a str.
    EXPECT_EQ(str_text(fmt("%c", I(233))), "\xc3\xa9");
    // Code point 0x20AC lies above 0x7FF, so it needs three bytes.
    EXPECT_EQ(str_text(fmt("%c", I(0x20AC))), "\xe2\x82\xac");
    EXPECT_EQ(str_text(method(S("{:c}"), "format", I(233))), "\xc3\xa9");
    EXPECT_EQ(str_text(fmt("%c", S("\xc3\xa9"))), "\xc3\xa9");  // one character, two bytes
    // 0x110000 is one past the last Unicode code point, 0x10FFFF.
    EXPECT_TRUE(raised_type(raised_by([] { fmt("%c", I(0x110000)); }), &xo_type_ValueError));
}

TEST_F(Text, PrecisionCutsAtCharacterBoundaries) {
    // The precision counts characters, so 1 keeps both bytes of 'é'. Cutting after one byte would
    // leave a lone 0xc3 and break the UTF-8 invariant.
    EXPECT_EQ(str_text(fmt("%.1s", S("\xc3\xa9z"))), "\xc3\xa9");
    EXPECT_EQ(str_text(method(S("{:.1}"), "format", S("\xc3\xa9z"))), "\xc3\xa9");
    // Two characters are four bytes here: one for 'a' and three for the euro sign.
    EXPECT_EQ(str_text(fmt("%.2s", S("a\xe2\x82\xac" "b"))), "a\xe2\x82\xac");
}

TEST_F(Text, StripRemovesWholeCharacters) {
    // 'è' (c3 a8) and 'é' (c3 a9) share their lead byte: a byte-wise strip with 'é' would
    // cut 'è' in half.
    xo_obj_t exe = S("\xc3\xa8x\xc3\xa8");
    // Nothing matches, so the receiver itself must come back; the comparison is by identity.
    EXPECT_EQ(method(exe, "strip", S("\xc3\xa9")), exe);
    EXPECT_EQ(method(exe, "lstrip", S("\xc3\xa9")), exe);
    EXPECT_EQ(method(exe, "rstrip", S("\xc3\xa9")), exe);
    EXPECT_EQ(str_text(method(S("\xc3\xa9x\xc3\xa9"), "strip", S("\xc3\xa9"))), "x");
    // The argument is a set of characters, not a prefix: 'é' and 'è' are both removed although the
    // argument lists them in the opposite order.
    EXPECT_EQ(str_text(method(S("\xc3\xa9\xc3\xa8x"), "lstrip", S("\xc3\xa8\xc3\xa9"))), "x");
    EXPECT_EQ(str_text(method(S("x\xc3\xa9\xc3\xa8"), "rstrip", S("\xc3\xa8\xc3\xa9"))), "x");
}

TEST_F(Text, HexSeparatorMustBeAscii) {
    xo_obj_t b = B("\x01\xab", 2);
    EXPECT_EQ(exc_text(raised_by([&] { method(b, "hex", S("\xc3\xa9")); })),
              "ValueError: sep must be ASCII.");
    // Each byte gives two lower-case digits, and the separator stands only between bytes.
    EXPECT_EQ(str_text(method(b, "hex", S("-"))), "01-ab");
}

TEST_F(Text, FloatPrecisionIsClampedForEveryFormat) {
    // These wrote past (or were cut at) the float printer's fixed buffer.
    std::string e40 = str_text(fmt("%.40e", xo_obj_new_float(1.0f)));
    // A precision of 40 is honoured in full, so the limit has to be at least 40.
    EXPECT_EQ(e40, "1." + std::string(40, '0') + "e+00");
    std::string e60 = str_text(fmt("%.60e", xo_obj_new_float(1.0f)));
    EXPECT_EQ(e60, "1." + std::string(XO_FLOAT_FORMAT_MAX_PREC, '0') + "e+00");  // clamped
    std::string g45 = str_text(fmt("%.45g", xo_obj_new_float(1e38f)));
    // All 39 integer digits (9 significant ones, then zeros), nothing cut.
    EXPECT_EQ(g45.size(), 39u) << g45;
    // Digits only: no exponent, no point and no padding, so %g chose plain notation and dropped
    // the empty fraction.
    EXPECT_EQ(g45.find_first_not_of("0123456789"), std::string::npos) << g45;
    // 39 digits less the 9 significant ones leave 30 zeros.
    EXPECT_EQ(g45.substr(9), std::string(30, '0'));
    std::string f60 = str_text(fmt("%.60f", xo_obj_new_float(0.5f)));
    // 0.5 is exact in binary, so the first decimal is 5 and the remaining ones are zeros. The
    // clamp leaves XO_FLOAT_FORMAT_MAX_PREC decimals in all.
    EXPECT_EQ(f60, "0." + std::string("5") + std::string(XO_FLOAT_FORMAT_MAX_PREC - 1, '0'));
    std::string gf = str_text(method(S("{:.45g}"), "format", xo_obj_new_float(1e38f)));
    EXPECT_EQ(gf, g45);
}

TEST_F(Text, HugeWidthsAreRefused) {
    // 99999999999 does not fit in 32 bits; wrapped, it would turn into the plausible width
    // 1215752191. The parser has to notice the overflow while it reads the digits.
    EXPECT_EQ(exc_text(raised_by([] { method(S("{:99999999999}"), "format", S("x")); })),
              "ValueError: invalid format specifier");
    EXPECT_EQ(exc_text(raised_by([] { fmt("%99999999999d", I(1)); })),
              "ValueError: invalid format specifier");
}

TEST_F(Text, ReprQuotesAndEscapes) {
    // Each case carries its length because the third begins with a zero byte, where strlen would
    // give 0. The cases also fix the choice of quotes: double ones only when the text holds a
    // single quote and no double quote, otherwise single ones with the inner single quote escaped.
    struct {
        const char *text;
        size_t len;
        bool bytes;
        const char *repr;
    } cases[] = {
        {"it's", 4, false, "\"it's\""},
        {"a\"b'c", 5, false, "'a\"b\\'c'"},
        {"\x00\xc3\xa9\xe2\x80\xa8", 6, false, "'\\x00\xc3\xa9\\u2028'"},
        {"\xff\n", 2, true, "b'\\xff\\n'"},
        {"\t\\", 2, false, "'\\t\\\\'"},
    };
    for (const auto &c : cases) {
        xo_obj_t o = c.bytes ? B(c.text, c.len) : xo_obj_new_str(c.text, c.len);
        EXPECT_EQ(text_of(o), c.repr);
    }
}

TEST_F(Text, BytesConstructor) {
    const xo_obj_type_t *t = &xo_type_bytes;
    // Calls the type's constructor slot directly, with n positional arguments and no keyword ones.
    auto make = [&](size_t n, xo_obj_t *args) {
        return xo_type_get_slot(t, make_new)(t, n, 0, args);
    };
    // An integer argument is a length: the result is that many zero bytes.
    xo_obj_t three = I(3);
    EXPECT_EQ(text_of(make(1, &three)), "b'\\x00\\x00\\x00'");
    xo_obj_t a = S("a");
    EXPECT_EQ(exc_text(raised_by([&] { make(1, &a); })),
              "TypeError: string argument without an encoding");
    xo_obj_t enc[] = {S("\xc3\xa9"), S("ascii")};
    // The str's stored UTF-8 bytes are taken over as they are; the encoding name "ascii" does not
    // make 'é' an error.
    EXPECT_EQ(text_of(make(2, enc)), "b'\\xc3\\xa9'");
    // 1 fits into a byte and 256 is the first value that does not, so the failure comes at the
    // second element.
    xo_obj_t bad = list_of({1, 256});
    EXPECT_EQ(exc_text(raised_by([&] { make(1, &bad); })), "ValueError: bytes value out of range");
    xo_obj_t neg = I(-1);
    EXPECT_TRUE(raised_type(raised_by([&] { make(1, &neg); }), &xo_type_ValueError));
    xo_obj_t two[] = {I(1), I(2)};
    EXPECT_EQ(exc_text(raised_by([&] { make(2, two); })), "TypeError: wrong number of arguments");
}

TEST_F(Text, JoinAndOperators) {
    xo_obj_t list = xo_obj_new_list(0, nullptr);
    xo_obj_list_append(list, S("a"));
    xo_obj_list_append(list, S("\xc3\xa9"));
    // An empty element still gets its separator, which is why the joined text ends in ", ".
    xo_obj_list_append(list, S(""));
    EXPECT_EQ(str_text(method(S(", "), "join", list)), "a, \xc3\xa9, ");
    // The same list now mixes str and bytes, and a str separator accepts only str elements.
    xo_obj_list_append(list, B("x", 1));
    EXPECT_EQ(exc_text(raised_by([&] { method(S(","), "join", list); })),
              "TypeError: join expects a list of str/bytes objects consistent with self object");
    xo_obj_t ab = S("ab");
    EXPECT_EQ(str_text(xo_obj_str_binary_op(XO_BINARY_OP_MULTIPLY, ab, I(3))), "ababab");
    EXPECT_EQ(str_text(xo_obj_str_binary_op(XO_BINARY_OP_MULTIPLY, ab, I(0))), "");
    // Adding an empty text returns the left operand itself, not a copy.
    EXPECT_EQ(xo_obj_str_binary_op(XO_BINARY_OP_ADD, ab, S("")), ab);
    EXPECT_EQ(str_text(xo_obj_str_binary_op(XO_BINARY_OP_ADD, ab, S("c"))), "abc");
    EXPECT_EQ(xo_obj_str_binary_op(XO_BINARY_OP_CONTAINS, ab, S("b")), xo_const_true);
    // An operand of the wrong type raises here; it does not simply count as not contained.
    EXPECT_EQ(exc_text(raised_by([&] { xo_obj_str_binary_op(XO_BINARY_OP_CONTAINS, ab, I(1)); })),
              "TypeError: can't convert 'int' object to str implicitly");
}

}  // namespace

namespace {

TEST_F(Text, ModuloWithMappingKeys) {
    xo_obj_t d = xo_obj_new_dict(2);
    xo_obj_dict_store(d, S("a"), S("x"));
    xo_obj_dict_store(d, S("b"), I(2));
    // A key can be used more than once. Flags and width follow the closing parenthesis, so 2 under
    // 03d becomes "002", and %(a)r adds the quotes of the repr.
    EXPECT_EQ(str_text(fmt("%(a)s-%(b)03d|%(a)r", d)), "x-002|'x'");
    EXPECT_EQ(exc_text(raised_by([&] { fmt("%(zz)s", d); })).substr(0, 8), "KeyError");
    // The key "a" exists, so the error can only come from the missing closing parenthesis.
    EXPECT_EQ(exc_text(raised_by([&] { fmt("%(a", d); })), "ValueError: incomplete format key");
}

}  // namespace
