// Texts built by repeated + share one growing block: every value made on the way keeps its
// own bytes, hash and C-string end, whether later values grew the block in place, moved it,
// or branched off an older value.
#include "container_support.h"

#include <random>

#include "py/objstr.h"
#include "py/unicode.h"

using namespace ctest;

namespace {

class StrGrow : public Interp {};

xo_obj_t S(const std::string &text) {
    return xo_obj_new_str(text.data(), text.size());
}

xo_obj_t add(xo_obj_t a, xo_obj_t b) {
    return xo_binary_op(XO_BINARY_OP_ADD, a, b);
}

std::string bytes_of(xo_obj_t o) {
    size_t len;
    const byte *d = xo_obj_str_get_data(o, &len);
    return std::string((const char *)d, len);
}

// [o] holds [want]: its bytes, the hash of those bytes, and a terminated C string.
void expect_text(xo_obj_t o, const std::string &want) {
    EXPECT_EQ(bytes_of(o), want);
    EXPECT_EQ(xo_obj_str_get_hash(o), qstr_compute_hash((const byte *)want.data(), want.size()));
    const char *c = xo_obj_str_get_str(o);
    EXPECT_EQ(std::memcmp(c, want.data(), want.size()), 0);
    EXPECT_EQ(c[want.size()], '\0');
}

TEST_F(StrGrow, EveryValueOnTheWayKeepsItsTextHashAndEnd) {
    std::mt19937 rng(11);
    const char *pieces[] = {"a", "line of text\n", "\xc3\xa9t\xc3\xa9", "", "x,y,z"};
    std::vector<std::string> want;  // plain text only: the values themselves stay in [kept]
    xo_obj_t kept = xo_obj_new_list(0, nullptr);
    xo_obj_t cur = S("start");
    std::string text = "start";
    bool hash_ran_through_zero = false;
    size_t blocks = 1;
    const byte *last_block = nullptr;
    for (int step = 0; step < 1500; step++) {
        std::string piece = pieces[rng() % 5];
        if (step % 97 == 0) {
            piece = std::string(200 + rng() % 900, (char)('a' + step % 26));  // forces growth
        }
        if (step % 150 == 0) {
            piece = std::string("\0lead", 5);  // a 0 first never hides a longer sharer
        }
        cur = add(cur, S(piece));
        text += piece;
        xo_obj_list_append(kept, cur);
        want.push_back(text);
        if (!xo_obj_is_qstr(cur)) {
            const xo_obj_str_t *rec = (const xo_obj_str_t *)cur;
            hash_ran_through_zero |= (rec->hash & XO_STR_HASH_ZERO) != 0;
            blocks += rec->data != last_block;
            last_block = rec->data;
        }
        if (step % 7 == 0) {
            // A branch off an older value must not write over what its successors see.
            size_t i = rng() % want.size();
            xo_obj_t older = ((xo_obj_list_t *)kept)->items[i];
            xo_obj_t branch = add(older, S("branch"));
            expect_text(branch, want[i] + "branch");
        }
    }
    size_t n;
    xo_obj_t *items;
    xo_obj_list_get(kept, &n, &items);
    for (size_t i = 0; i < n; i++) {
        SCOPED_TRACE(i);
        expect_text(items[i], want[i]);
        EXPECT_EQ(xo_obj_len(items[i]), I((xo_int_t)utf8_charlen((const byte *)want[i].data(), want[i].size())));
    }
    EXPECT_TRUE(hash_ran_through_zero);
    // Appending reuses the block: it moves a few times as it grows, not at every step.
    EXPECT_LT(blocks, 150u);
}

TEST_F(StrGrow, ASharerOfTheBlockKeepsItsBytes) {
    xo_obj_t base = add(S(std::string(40, 'b')), S("tail"));
    xo_obj_t enc = call_method(base, XO_QSTR_encode);
    xo_obj_t args[] = {enc, Q(XO_QSTR_utf_dash_8)};
    xo_obj_t back = xo_obj_str_make_new(&xo_type_str, 2, 0, args);
    xo_obj_t longer = add(base, S("more text"));
    xo_obj_t longer_still = add(back, S("other"));  // back is no frontier any more: a copy
    EXPECT_EQ(bytes_of(enc), std::string(40, 'b') + "tail");
    EXPECT_STREQ(xo_obj_str_get_str(enc), (std::string(40, 'b') + "tail").c_str());
    expect_text(back, std::string(40, 'b') + "tail");
    expect_text(longer, std::string(40, 'b') + "tailmore text");
    expect_text(longer_still, std::string(40, 'b') + "tailother");
    expect_text(base, std::string(40, 'b') + "tail");
}

}  // namespace
