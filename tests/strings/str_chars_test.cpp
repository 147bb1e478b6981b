// The character count a str object keeps in its hash word: it never disturbs the 8-bit
// hash that equality and dictionaries read, it is filled only where the object can hold it
// (never in a constant in read-only memory), and positions read through it are the same as
// a walk over the UTF-8 gives.
#include "../core/container_support.h"

#include <random>

#include "py/objdict.h"
#include "py/objstr.h"
#include "py/unicode.h"

using namespace ctest;

namespace {

// Constants live in read-only memory: a write into one faults.
XO_DEFINE_CONST_STR(const_mixed, "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80z");  // aé€😀z
XO_DEFINE_CONST_STR(const_ascii, "constant text");

class StrChars : public Interp {};

xo_obj_t obj(const xo_obj_str_t &s) {
    return (xo_obj_t)&s;
}

xo_obj_t S(const char *text) {
    return xo_obj_new_str(text, strlen(text));
}

std::string text_of(xo_obj_t o) {
    size_t len;
    const byte *d = xo_obj_str_get_data(o, &len);
    return std::string((const char *)d, len);
}

TEST_F(StrChars, ConstantsAnswerPositionsWithoutBeingWritten) {
    for (int round = 0; round < 2; round++) {
        EXPECT_EQ(xo_obj_len(obj(const_mixed)), I(5));
        EXPECT_EQ(text_of(xo_obj_subscr(obj(const_mixed), I(3), XO_OBJ_SENTINEL)), "\xf0\x9f\x98\x80");
        EXPECT_EQ(text_of(xo_obj_subscr(obj(const_mixed), I(-4), XO_OBJ_SENTINEL)), "\xc3\xa9");
        EXPECT_EQ(call_method(obj(const_mixed), qstr_from_str("find"), S("z")), I(4));
        EXPECT_EQ(xo_obj_len(obj(const_ascii)), I(13));
        EXPECT_EQ(call_method(obj(const_ascii), qstr_from_str("rfind"), S("t"), I(0), I(-1)), I(9));
    }
    EXPECT_EQ(const_mixed.hash, 0u);
    EXPECT_EQ(const_ascii.hash, 0u);
}

TEST_F(StrChars, TheCountKeepsTheHashThatEqualityAndDictsRead) {
    const char *texts[] = {"plain ascii text, long enough not to be interned already",
                           "mixed \xc3\xa9 and \xe2\x82\xac and \xf0\x9f\x98\x80 text not interned"};
    for (const char *t : texts) {
        SCOPED_TRACE(t);
        xo_obj_t s = S(t);
        ASSERT_FALSE(xo_obj_is_qstr(s));
        const xo_obj_str_t *rec = (const xo_obj_str_t *)s;
        size_t hash = qstr_compute_hash((const byte *)t, strlen(t));
        size_t chars = utf8_charlen((const byte *)t, strlen(t));
        EXPECT_EQ(xo_obj_len(s), I((xo_int_t)chars));
        EXPECT_EQ(rec->hash, hash | XO_STR_CHARS_KNOWN | (chars << XO_STR_CHARS_SHIFT));
        EXPECT_EQ(xo_obj_str_get_hash(s), hash);
        EXPECT_EQ(xo_obj_hash(s), I((xo_int_t)hash));
        // The same text as an interned handle: equal, and found under either form.
        xo_obj_t q = xo_obj_new_qstr(qstr_from_str(t));
        EXPECT_TRUE(xo_obj_str_equal(s, q));
        xo_obj_t d = xo_obj_new_dict(0);
        xo_obj_dict_store(d, s, I(1));
        EXPECT_EQ(xo_obj_dict_get(d, q), I(1));
        xo_obj_t d2 = xo_obj_new_dict(0);
        xo_obj_dict_store(d2, q, I(2));
        EXPECT_EQ(xo_obj_dict_get(d2, s), I(2));
        // A different text with the same stored hash but another count still differs.
        EXPECT_FALSE(xo_obj_str_equal(s, S("other")));
    }
}

TEST_F(StrChars, ARecordWithOnlyTheHashGetsItsCountWhenFirstAsked) {
    // As creators outside the string files make them: hash stored, count left unknown.
    const char *t = "\xc3\xa9t\xc3\xa9 \xe2\x82\xac";  // été €
    xo_obj_str_t *rec = xo_obj_malloc(xo_obj_str_t, &xo_type_str);
    rec->len = strlen(t);
    rec->data = (const byte *)t;
    rec->hash = qstr_compute_hash(rec->data, rec->len);
    size_t hash = rec->hash;
    EXPECT_EQ(text_of(xo_obj_subscr((xo_obj_t)rec, I(-1), XO_OBJ_SENTINEL)), "\xe2\x82\xac");
    EXPECT_EQ(rec->hash, hash | XO_STR_CHARS_KNOWN | (5u << XO_STR_CHARS_SHIFT));
    EXPECT_EQ(xo_obj_len((xo_obj_t)rec), I(5));
    // With no hash stored the object may be constant: it is counted each time, not written.
    rec->hash = 0;
    EXPECT_EQ(xo_obj_len((xo_obj_t)rec), I(5));
    EXPECT_EQ(rec->hash, 0u);
}

TEST_F(StrChars, PositionsMatchAWalkOverRandomText) {
    const char *pieces[] = {"a", "Z", " ", "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80"};
    std::mt19937 rng(7);
    for (int round = 0; round < 20; round++) {
        std::string text;
        std::vector<size_t> starts;  // byte offset of each character
        size_t n = 1 + rng() % 120;
        for (size_t i = 0; i < n; i++) {
            starts.push_back(text.size());
            text += pieces[rng() % (round % 2 ? 6 : 3)];  // odd rounds mix in UTF-8
        }
        xo_obj_t s = xo_obj_new_str(text.data(), text.size());
        ASSERT_EQ(xo_obj_len(s), I((xo_int_t)n));
        for (size_t i = 0; i < n; i++) {
            size_t end = i + 1 < n ? starts[i + 1] : text.size();
            std::string want = text.substr(starts[i], end - starts[i]);
            ASSERT_EQ(text_of(xo_obj_subscr(s, I((xo_int_t)i), XO_OBJ_SENTINEL)), want) << i;
            ASSERT_EQ(text_of(xo_obj_subscr(s, I((xo_int_t)i - (xo_int_t)n), XO_OBJ_SENTINEL)), want);
            // find from just after each position lands on a character index.
            xo_obj_t at = call_method(s, qstr_from_str("find"), xo_obj_new_str(want.data(), want.size()),
                                      I((xo_int_t)i));
            ASSERT_EQ(at, I((xo_int_t)i));
        }
        xo_obj_t exc = raised_by([&] { xo_obj_subscr(s, I((xo_int_t)n), XO_OBJ_SENTINEL); });
        EXPECT_TRUE(raised_type(exc, &xo_type_IndexError));
    }
}

TEST_F(StrChars, HashOfATextGoesOnFromItsFirstPart) {
    std::mt19937 rng(3);
    for (int round = 0; round < 500; round++) {
        std::string text;
        for (size_t i = rng() % 40; i > 0; i--) {
            text += (char)(rng() % 256);
        }
        size_t cut = text.empty() ? 0 : rng() % (text.size() + 1);
        const byte *d = (const byte *)text.data();
        qstr_hash_t prefix = qstr_compute_hash(d, cut);
        if (prefix == 1) {
            continue;  // two running states give 1; callers hash the whole text then
        }
        ASSERT_EQ(qstr_compute_hash_more(prefix, d + cut, text.size() - cut),
                  qstr_compute_hash(d, text.size()));
    }
    // Concatenation stores the hash of the whole text.
    xo_obj_t a = S("first part of a text that is not interned, ");
    xo_obj_t ab = xo_binary_op(XO_BINARY_OP_ADD, a, S("and the second part"));
    std::string whole = text_of(ab);
    EXPECT_EQ(xo_obj_str_get_hash(ab), qstr_compute_hash((const byte *)whole.data(), whole.size()));
}

}  // namespace
