// The read-only interned-string pools: the fixed numbers 0 to 216, their hashes and lengths,
// the byte order of the build-time pool, and the index of both by 32-bit hash.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "py/qstr.h"

namespace {

// ORDER STATIC QSTRS: numbers 2 to 216 (0 is no string, 1 the empty string).
const char *const kStatic[] = {
    "__dir__", "\n", " ", "*", "/", "<module>", "_", "__call__", "__class__", "__delitem__",
    "__enter__", "__exit__", "__getattr__", "__getitem__", "__hash__", "__init__", "__int__",
    "__iter__", "__len__", "__main__", "__module__", "__name__", "__new__", "__next__",
    "__qualname__", "__repr__", "__setitem__", "__str__", "ArithmeticError", "AssertionError",
    "AttributeError", "BaseException", "EOFError", "Ellipsis", "Exception", "GeneratorExit",
    "ImportError", "IndentationError", "IndexError", "KeyError", "KeyboardInterrupt",
    "LookupError", "MemoryError", "NameError", "NoneType", "NotImplementedError", "OSError",
    "OverflowError", "RuntimeError", "StopIteration", "SyntaxError", "SystemExit",
    "TypeError", "ValueError", "ZeroDivisionError", "abs", "all", "any", "append", "args",
    "bool", "builtins", "bytearray", "bytecode", "bytes", "callable", "chr", "classmethod",
    "clear", "close", "const", "copy", "count", "dict", "dir", "divmod", "end", "endswith",
    "eval", "exec", "extend", "find", "format", "from_bytes", "get", "getattr", "globals",
    "hasattr", "hash", "id", "index", "insert", "int", "isalpha", "isdigit", "isinstance",
    "islower", "isspace", "issubclass", "isupper", "items", "iter", "join", "key", "keys",
    "len", "list", "little", "locals", "lower", "lstrip", "main", "map", "vesperine", "next",
    "object", "open", "ord", "pop", "popitem", "pow", "print", "range", "read", "readinto",
    "readline", "remove", "replace", "repr", "reverse", "rfind", "rindex", "round", "rsplit",
    "rstrip", "self", "send", "sep", "set", "setattr", "setdefault", "sort", "sorted",
    "split", "start", "startswith", "staticmethod", "step", "stop", "str", "strip", "sum",
    "super", "throw", "to_bytes", "tuple", "type", "update", "upper", "utf-8", "value",
    "values", "write", "zip", "<dictcomp>", "<genexpr>", "<lambda>", "<listcomp>",
    "<setcomp>", "__abs__", "__add__", "__and__", "__bool__", "__complex__", "__contains__",
    "__delete__", "__divmod__", "__eq__", "__float__", "__floordiv__", "__ge__", "__get__",
    "__gt__", "__iadd__", "__invert__", "__isub__", "__le__", "__lshift__", "__lt__",
    "__matmul__", "__mod__", "__mul__", "__ne__", "__neg__", "__or__", "__pos__", "__pow__",
    "__radd__", "__rand__", "__rfloordiv__", "__rlshift__", "__rmatmul__", "__rmod__",
    "__rmul__", "__ror__", "__rpow__", "__rrshift__", "__rshift__", "__rsub__",
    "__rtruediv__", "__rxor__", "__set__", "__sub__", "__truediv__", "__xor__",
};

// The hash, computed independently of the generator: an 8-bit accumulator started at 5,
// times 33 xor each byte; 0 becomes 1.
uint8_t hash8(const char *s, size_t n) {
    // The start value is also the hash of the empty text, since the loop then runs zero times;
    // entry 1 of the static pool is expected to hold this 5.
    uint8_t h = 5;
    for (size_t i = 0; i < n; i++) {
        // The product is computed as int and cut back to eight bits. For "\n", 5 * 33 = 165 and
        // 165 ^ 10 = 175. High bits never influence lower ones in a product or xor, so cutting at
        // each step gives the same low byte as cutting once at the end; that lets the index test
        // compare this with a 32-bit hash.
        h = (uint8_t)((uint8_t)(h * 33) ^ (uint8_t)s[i]);
    }
    // A real text thus never hashes to 0, the value expected for number 0, which is no string.
    return h == 0 ? 1 : h;
}

TEST(QstrStaticPool, NumbersTextsHashesAndLengthsAreFixed) {
    const qstr_pool_t &p = xo_qstr_const_pool_static;
    // These two counts must agree before the loop runs: 215 listed texts plus the two reserved
    // numbers make 217 entries. They are ASSERTs because the loop below takes its bound from the
    // table and would otherwise read past a shorter pool.
    ASSERT_EQ(XO_ARRAY_SIZE(kStatic), 215u);
    ASSERT_EQ(p.len, 217u);
    EXPECT_EQ(p.total_prev_len, 0u);
    EXPECT_EQ(p.is_sorted, 0u);
    EXPECT_EQ(p.prev, nullptr);
    EXPECT_EQ(p.lengths[0], 0);
    EXPECT_EQ(p.hashes[0], 0);
    EXPECT_STREQ(p.qstrs[1], "");
    EXPECT_EQ(p.lengths[1], 0);
    EXPECT_EQ(p.hashes[1], 5);
    for (size_t i = 0; i < XO_ARRAY_SIZE(kStatic); i++) {
        size_t n = std::strlen(kStatic[i]);
        // The table starts at number 2, so kStatic[5], "<module>", is compared with entry 7.
        EXPECT_STREQ(p.qstrs[i + 2], kStatic[i]) << i + 2;
        EXPECT_EQ(p.lengths[i + 2], n) << kStatic[i];
        EXPECT_EQ(p.hashes[i + 2], hash8(kStatic[i], n)) << kStatic[i];
    }
}

// Punctuation is spelled out in the constants' names, as in _lt_ and _dash_. Checking a few of
// them from both ends of the range shows that constants and pool positions count alike; the last
// constant is one past the final static number.
TEST(QstrStaticPool, ConstantsNameTheirNumbers) {
    EXPECT_EQ(XO_QSTRnull, 0u);
    EXPECT_EQ(XO_QSTR_, 1u);
    EXPECT_EQ(XO_QSTR___dir__, 2u);
    EXPECT_EQ(XO_QSTR__newline_, 3u);
    EXPECT_EQ(XO_QSTR__space_, 4u);
    EXPECT_EQ(XO_QSTR__lt_module_gt_, 7u);
    EXPECT_EQ(XO_QSTR_vesperine, 115u);
    EXPECT_EQ(XO_QSTR_utf_dash_8, 161u);
    EXPECT_EQ(XO_QSTR___xor__, 216u);
    EXPECT_EQ(XO_QSTRstatic_number_of, 217u);
}

TEST(QstrConstPool, IsSortedByBytesAndFollowsTheStaticPool) {
    const qstr_pool_t &p = xo_qstr_const_pool;
    EXPECT_EQ(p.prev, &xo_qstr_const_pool_static);
    EXPECT_EQ(p.total_prev_len, 217u);
    EXPECT_EQ(p.is_sorted, 1u);
    // Heap pools double the size of the pool before them, so this value decides that the first one
    // made at run time has room for 20 names.
    EXPECT_EQ(p.alloc, 10u);
    // Numbers run on without a gap from the static pool through this one, and the first run-time
    // name takes the number after them.
    EXPECT_EQ(p.total_prev_len + p.len, (size_t)XO_QSTRnumber_of);
    // Writing the bound as i + 1 < p.len keeps it from wrapping for an empty pool. The strict
    // comparison rules out duplicates as well as disorder.
    for (size_t i = 0; i + 1 < p.len; i++) {
        EXPECT_LT(std::strcmp(p.qstrs[i], p.qstrs[i + 1]), 0) << p.qstrs[i];
    }
    for (size_t i = 0; i < p.len; i++) {
        size_t n = std::strlen(p.qstrs[i]);
        EXPECT_EQ(p.lengths[i], n);
        EXPECT_EQ(p.hashes[i], hash8(p.qstrs[i], n));
    }
    // Names used only here are interned at build time too, in byte order.
    EXPECT_GE(XO_QSTR__lt_stdin_gt_, 217u);
    // Byte order puts 'Z' (90) before 'a' (97), so the numbers do not follow a case-insensitive
    // alphabet.
    EXPECT_LT(XO_QSTR_Zebra_test_name, XO_QSTR_apple_test_name);
    EXPECT_STREQ(p.qstrs[XO_QSTR__lt_stdin_gt_ - 217], "<stdin>");
    EXPECT_STREQ(p.qstrs[XO_QSTR_apple_test_name - 217], "apple_test_name");
}

// Every read-only name sits in the index exactly once, in the probe run from its own slot
// (no empty slot between), so each is found there; the 32-bit hash agrees with the 8-bit one.
TEST(QstrConstIndex, HoldsEveryReadOnlyNameOnceWithinItsProbeRun) {
    size_t n_slots = (size_t)1 << xo_qstr_const_index_bits;
    // One counter per number; seen[0] collects the empty slots, as 0 marks a slot without a name.
    std::vector<int> seen(XO_QSTRnumber_of, 0);
    for (size_t i = 0; i < n_slots; i++) {
        qstr q = xo_qstr_const_index[i];
        // Has to stop the test on failure, because q is used as a subscript of seen on the next
        // line.
        ASSERT_LT(q, (size_t)XO_QSTRnumber_of);
        seen[q]++;
    }
    // At most a third of the slots are filled, so every probe run meets an empty slot and a search
    // for an absent name can end.
    EXPECT_GE(n_slots, 3u * (XO_QSTRnumber_of - 1));
    for (qstr q = 1; q < XO_QSTRnumber_of; q++) {
        EXPECT_EQ(seen[q], 1) << q;
        size_t len;
        const char *text = (const char *)qstr_data(q, &len);
        uint32_t h32 = qstr_compute_hash32((const byte *)text, len);
        // The low byte of the 32-bit hash gets the same 0 to 1 replacement that hash8 applies,
        // otherwise a text whose low byte is 0 would differ.
        EXPECT_EQ(hash8(text, len), (uint8_t)h32 != 0 ? (uint8_t)h32 : 1) << text;
        size_t pos = qstr_const_index_slot(h32);
        // Walks slot by slot from the name's own slot. An empty slot ends the walk as a failure,
        // since a lookup would give up there too.
        while (xo_qstr_const_index[pos] != q) {
            ASSERT_NE(xo_qstr_const_index[pos], 0u) << text << " is not in its probe run";
            // The slot count is a power of two, so the mask wraps the last slot to 0: with 1024
            // slots, 1023 + 1 becomes 0.
            pos = (pos + 1) & (n_slots - 1);
        }
        if (len != 0) {
            EXPECT_EQ(qstr_find_strn(text, len), q) << text;
        }
    }
}

}  // namespace
