// Indexing and iterating a str give its ASCII characters as interned handles that the state
// remembers by code: a number remembered before the pools started again is never trusted
// for a text it no longer names.
#include "container_support.h"

#include "py/objstr.h"

using namespace ctest;

namespace {

class StrCharCache : public Interp {};

xo_obj_t char_at(const char *text, xo_int_t i) {
    return xo_obj_subscr(xo_obj_new_str(text, std::strlen(text)), I(i), XO_OBJ_SENTINEL);
}

std::string text_of_qstr(xo_obj_t o) {
    EXPECT_TRUE(xo_obj_is_qstr(o));
    size_t len;
    const byte *d = qstr_data(xo_obj_qstr_value(o), &len);
    return std::string((const char *)d, len);
}

TEST_F(StrCharCache, ANumberFromBeforeThePoolsStartedAgainIsCheckedFirst) {
    // Control characters are no build-time names: they get numbers in the heap pools.
    xo_obj_t first = char_at("a\x01", 1);
    EXPECT_EQ(text_of_qstr(first), "\x01");
    qstr old = xo_obj_qstr_value(first);
    EXPECT_EQ(char_at("\x01z", 0), first);  // remembered: the same number again

    // A new run: the same number now names another text, then one past the end.
    qstr_reset();
    EXPECT_EQ(qstr_from_str("\x02"), old);
    xo_obj_t again = char_at("b\x01", 1);
    EXPECT_EQ(text_of_qstr(again), "\x01");
    EXPECT_EQ(xo_obj_qstr_value(again), qstr_from_strn("\x01", 1));
    qstr_reset();
    xo_obj_iter_buf_t buf;
    xo_obj_t it = xo_getiter(xo_obj_new_str("\x02\x01", 2), &buf);
    EXPECT_EQ(text_of_qstr(xo_iternext(it)), "\x02");
    EXPECT_EQ(text_of_qstr(xo_iternext(it)), "\x01");
    EXPECT_EQ(xo_iternext(it), XO_OBJ_STOP_ITERATION);
}

}  // namespace
