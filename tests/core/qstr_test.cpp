// Interning at run time: lookup in the read-only pools, new names into heap pools of
// doubling size and their index, text chunks, the length limit, equal hashes, and the reset
// between runs.
#include <gtest/gtest.h>

#include <string>

#include "py/runtime.h"
#include "tests/core/value_test_support.h"

namespace {

using Qstr = vtest::Interp;

// Numbers of the first [n] new names "name0", "name1", ...
void intern_many(int n, qstr *out) {
    for (int i = 0; i < n; i++) {
        char name[16];
        std::snprintf(name, sizeof(name), "fresh%d", i);
        out[i] = qstr_from_str(name);
    }
}

TEST_F(Qstr, ExistingNamesNeedNoPool) {
    EXPECT_EQ(qstr_from_strn("", 0), XO_QSTR_);
    EXPECT_EQ(qstr_from_str("__init__"), XO_QSTR___init__);
    EXPECT_EQ(qstr_from_str("<module>"), XO_QSTR__lt_module_gt_);
    EXPECT_EQ(qstr_from_str("<stdin>"), XO_QSTR__lt_stdin_gt_);
    EXPECT_EQ(qstr_find_strn("utf-8", 5), XO_QSTR_utf_dash_8);
    EXPECT_EQ(qstr_find_strn("not interned yet", 16), XO_QSTRnull);
    // Every build-time name is found again.
    for (size_t q = 1; q < XO_QSTRnumber_of; q++) {
        size_t len;
        const char *text = (const char *)qstr_data(q, &len);
        ASSERT_EQ(qstr_find_strn(text, len), q) << text;
    }
    EXPECT_EQ(XO_STATE_VM(last_pool), &xo_qstr_const_pool);
    EXPECT_EQ(XO_STATE_VM(qstr_last_chunk), nullptr);
}

TEST_F(Qstr, NewNamesFillPoolsOfDoublingSize) {
    qstr q[61];
    intern_many(20, q);
    const qstr_pool_t *first = XO_STATE_VM(last_pool);
    EXPECT_EQ(first->prev, &xo_qstr_const_pool);
    EXPECT_EQ(first->alloc, 20u);
    EXPECT_EQ(first->len, 20u);
    EXPECT_EQ(q[0], (qstr)XO_QSTRnumber_of);
    EXPECT_EQ(q[19], (qstr)XO_QSTRnumber_of + 19);
    intern_many(21, q);  // the first 20 again, then one more
    EXPECT_EQ(q[19], (qstr)XO_QSTRnumber_of + 19);
    const qstr_pool_t *second = XO_STATE_VM(last_pool);
    EXPECT_EQ(second->prev, first);
    EXPECT_EQ(second->alloc, 40u);
    EXPECT_EQ(second->total_prev_len, (size_t)XO_QSTRnumber_of + 20);
    EXPECT_EQ(q[20], (qstr)XO_QSTRnumber_of + 20);
    intern_many(61, q);
    EXPECT_EQ(XO_STATE_VM(last_pool)->alloc, 80u);
    for (int i = 0; i < 61; i++) {
        char name[16];
        std::snprintf(name, sizeof(name), "fresh%d", i);
        EXPECT_STREQ(qstr_str(q[i]), name);
        EXPECT_EQ(qstr_len(q[i]), std::strlen(name));
        EXPECT_EQ(qstr_hash(q[i]), qstr_compute_hash((const byte *)name, std::strlen(name)));
        EXPECT_EQ(qstr_find_strn(name, std::strlen(name)), q[i]);
    }
}

TEST_F(Qstr, TextsArePackedIntoChunks) {
    qstr a = qstr_from_str("alpha_text");
    qstr b = qstr_from_str("beta_text");
    EXPECT_EQ(qstr_str(b), qstr_str(a) + 11);  // the text and its zero byte, then the next
    EXPECT_EQ(XO_STATE_VM(qstr_last_used), 21u);
    EXPECT_GE(XO_STATE_VM(qstr_last_alloc), 128u);
}

TEST_F(Qstr, LengthLimit) {
    std::string longest(255, 'x');
    qstr q = qstr_from_strn(longest.data(), longest.size());
    EXPECT_EQ(qstr_len(q), 255u);
    EXPECT_EQ(std::string(qstr_str(q)), longest);
    static std::string too_long(256, 'y');
    Raised r = raised_by([] { qstr_from_strn(too_long.data(), too_long.size()); });
    EXPECT_EQ(r.type, &xo_type_RuntimeError);
    EXPECT_EQ(r.message, "name too long");
}

TEST_F(Qstr, EqualHashAndLengthStillDiffer) {
    // Two two-letter names with the same 8-bit hash.
    char a[3] = "aa", b[3] = "aa";
    qstr_hash_t h = qstr_compute_hash((const byte *)a, 2);
    bool found = false;
    for (int c0 = 'b'; c0 <= 'z' && !found; c0++) {
        for (int c1 = 'a'; c1 <= 'z' && !found; c1++) {
            b[0] = (char)c0;
            b[1] = (char)c1;
            found = qstr_compute_hash((const byte *)b, 2) == h;
        }
    }
    ASSERT_TRUE(found);
    qstr qa = qstr_from_str(a), qb = qstr_from_str(b);
    EXPECT_NE(qa, qb);
    EXPECT_STREQ(qstr_str(qa), a);
    EXPECT_STREQ(qstr_str(qb), b);
}

TEST_F(Qstr, ResetForgetsTheRunsNames) {
    qstr q = qstr_from_str("only_this_run");
    EXPECT_EQ(qstr_find_strn("only_this_run", 13), q);
    qstr_reset();
    EXPECT_EQ(XO_STATE_VM(last_pool), &xo_qstr_const_pool);
    EXPECT_EQ(XO_STATE_VM(qstr_last_chunk), nullptr);
    EXPECT_EQ(qstr_find_strn("only_this_run", 13), XO_QSTRnull);
    EXPECT_EQ(qstr_from_str("only_this_run"), (qstr)XO_QSTRnumber_of);
}

// The pools and chunks are reachable only from the interpreter state; a collection must
// keep every interned text.
TEST_F(Qstr, NamesSurviveCollections) {
    qstr q[30];
    intern_many(30, q);
    gc_collect();
    for (int i = 0; i < 200; i++) {
        (void)m_malloc(64);  // reuse whatever a lost pool or chunk would have freed
    }
    gc_collect();
    for (int i = 0; i < 30; i++) {
        char name[16];
        std::snprintf(name, sizeof(name), "fresh%d", i);
        EXPECT_STREQ(qstr_str(q[i]), name);
    }
}

// The index of heap names holds every one of them as it grows, never answers for a name
// not yet interned, and outlives collections.
TEST_F(Qstr, HeapNameIndexKeepsUpWithEveryNewName) {
    static qstr q[700];
    for (int i = 0; i < 700; i++) {
        intern_many(i + 1, q);  // the earlier names again (found), then one new
        ASSERT_EQ(q[i], (qstr)XO_QSTRnumber_of + i);
        if (i % 97 == 0) {
            gc_collect();
        }
        char next[16];
        std::snprintf(next, sizeof(next), "fresh%d", i + 1);
        ASSERT_EQ(qstr_find_strn(next, std::strlen(next)), XO_QSTRnull) << i;
    }
    ASSERT_NE(XO_STATE_VM(qstr_index), nullptr);
    size_t n_slots = (size_t)1 << XO_STATE_VM(qstr_index_bits), filled = 0;
    for (size_t i = 0; i < n_slots; i++) {
        filled += XO_STATE_VM(qstr_index)[i] != 0;
    }
    EXPECT_EQ(filled, 700u);
    EXPECT_LE(2 * filled, n_slots);
}

// Exhausted memory: the name is not interned and the pools stay usable.
class QstrSmallHeap : public vtest::Interp {
protected:
    size_t heap_bytes() const override { return 4096; }
};

TEST_F(QstrSmallHeap, ExhaustionLeavesPoolsConsistent) {
    static int interned;
    interned = 0;
    Raised r = raised_by([] {
        for (;;) {
            char name[40];
            std::snprintf(name, sizeof(name), "a_rather_long_name_number_%d", interned);
            qstr_from_str(name);
            interned++;
        }
    });
    EXPECT_EQ(r.type, &xo_type_MemoryError);
    EXPECT_GT(interned, 20);
    for (int i = 0; i < interned; i++) {
        char name[40];
        std::snprintf(name, sizeof(name), "a_rather_long_name_number_%d", i);
        EXPECT_EQ(qstr_find_strn(name, std::strlen(name)), (qstr)XO_QSTRnumber_of + i);
    }
    char next[40];
    std::snprintf(next, sizeof(next), "a_rather_long_name_number_%d", interned);
    EXPECT_EQ(qstr_find_strn(next, std::strlen(next)), XO_QSTRnull);
}

}  // namespace
