// Generic operations on handles: type lookup, truth, equality (with its attempt loop),
// hashing, length, subscription errors, integer and float extraction, indices, ids, the
// small-int division helpers, buffers and protocols. Expected values follow CPython 3.11.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "py/objint.h"
#include "py/objlist.h"
#include "py/objtuple.h"
#include "py/sequence.h"
#include "py/runtime.h"
#include "tests/core/value_test_support.h"

namespace {

using ObjBuffer = vtest::Interp;
using ObjEqual = vtest::Interp;
using ObjArray = vtest::Interp;
using ObjPrint = vtest::Interp;
using ObjFloat = vtest::Interp;
using ObjHash = vtest::Interp;
using ObjId = vtest::Interp;
using ObjIndex = vtest::Interp;
using ObjInt = vtest::Interp;
using ObjLen = vtest::Interp;
using ObjProtocol = vtest::Interp;
using ObjSubscr = vtest::Interp;
using ObjTruth = vtest::Interp;
using ObjType = vtest::Interp;
using SmallIntDivision = vtest::Interp;
using TypeRecord = vtest::Interp;

// The short helpers turn plain C values into handles, which keeps the case tables readable. Since
// a small int is held in the handle itself, an expected I(5) can be compared with a result
// directly, without looking inside an object.
xo_obj_t I(xo_int_t v) { return xo_obj_new_small_int(v); }
xo_obj_t F(float f) { return xo_obj_new_float(f); }
xo_obj_t Q(qstr q) { return xo_obj_new_qstr(q); }

// A bytes object over constant data, as the static empty bytes is.
const xo_obj_str_t abc_bytes = {{&xo_type_bytes}, 0, 3, (const byte *)"abc"};
// This and a_str_obj hold the same single byte and differ only in their type, so a comparison of
// the two can only be decided by type.
const xo_obj_str_t a_bytes = {{&xo_type_bytes}, 0, 1, (const byte *)"a"};
const xo_obj_str_t a_str_obj = {{&xo_type_str}, 0, 1, (const byte *)"a"};
// The cast drops const because handles carry no constness. The objects behind it are constants, so
// a test may pass them only to operations that read.
xo_obj_t B(const xo_obj_str_t &s) { return (xo_obj_t)&s; }

// Immediate handles (small ints, floats, interned strings, None, the bools) must yield a type just
// as pointers to objects do. The string checks accept both an interned handle and a str object but
// not bytes, and xo_obj_is_int refuses True even though True equals 1.
TEST_F(ObjType, OfEveryHandleKind) {
    EXPECT_EQ(xo_obj_get_type(I(5)), &xo_type_int);
    EXPECT_EQ(xo_obj_get_type(F(1.5f)), &xo_type_float);
    EXPECT_EQ(xo_obj_get_type(F(NAN)), &xo_type_float);
    EXPECT_EQ(xo_obj_get_type(Q(1)), &xo_type_str);
    EXPECT_EQ(xo_obj_get_type(Q(XO_QSTR___xor__)), &xo_type_str);
    EXPECT_EQ(xo_obj_get_type(xo_const_none), &xo_type_NoneType);
    EXPECT_EQ(xo_obj_get_type(xo_const_false), &xo_type_bool);
    EXPECT_EQ(xo_obj_get_type(xo_const_true), &xo_type_bool);
    EXPECT_EQ(xo_obj_get_type(B(abc_bytes)), &xo_type_bytes);
    EXPECT_EQ(xo_obj_get_type((xo_obj_t)&xo_type_int), &xo_type_type);
    EXPECT_EQ(xo_obj_get_type(xo_const_ellipsis), &xo_type_singleton);
    EXPECT_STREQ(xo_obj_get_type_str(xo_const_none), "NoneType");
    EXPECT_STREQ(xo_obj_get_type_str(F(2.0f)), "float");
    EXPECT_TRUE(xo_obj_is_str(Q(XO_QSTR_int)));
    EXPECT_TRUE(xo_obj_is_str(B(a_str_obj)));
    EXPECT_FALSE(xo_obj_is_str(B(a_bytes)));
    EXPECT_TRUE(xo_obj_is_int(I(-3)));
    EXPECT_FALSE(xo_obj_is_int(xo_const_true));
}

// Negative zero is false like positive zero, while NaN is true because it is not equal to zero.
// Ellipsis stands for values with neither a number nor a length to ask, which count as true.
TEST_F(ObjTruth, ImmediatesNumbersAndLengths) {
    struct Case { xo_obj_t o; bool truth; };
    const Case cases[] = {
        {xo_const_none, false}, {xo_const_false, false}, {xo_const_true, true},
        {I(0), false}, {I(-1), true}, {F(0.0f), false}, {F(-0.0f), false}, {F(NAN), true},
        {F(0.5f), true}, {Q(XO_QSTR_), false}, {Q(XO_QSTR_int), true},
        {B(abc_bytes), true}, {xo_const_ellipsis, true},
    };
    // The type name is streamed into the failure text because a handle alone would print as an
    // unreadable word.
    for (const Case &c : cases) {
        EXPECT_EQ(xo_obj_is_true(c.o), c.truth) << xo_obj_get_type_str(c.o);
    }
}

// Equality across types. Each row: a == b in CPython. A small int or a string on the left
// must still let the right operand's type decide (1 == True, 1 == 1.0), not fall back to
// identity.
TEST_F(ObjEqual, AcrossNativeTypes) {
    struct Case { xo_obj_t a, b; bool equal; };
    // Mixed pairs mostly appear in both orders, since the left operand's type is not enough to
    // settle the answer. The a_bytes and a_str_obj rows check that equal bytes of different types
    // stay unequal, and the last row that the two zeros are equal though their signs differ.
    const Case cases[] = {
        {I(1), xo_const_true, true},    {xo_const_true, I(1), true},
        {I(0), xo_const_false, true},   {I(2), xo_const_true, false},
        {I(1), F(1.0f), true},          {F(1.0f), I(1), true},
        {I(1), F(1.5f), false},         {xo_const_true, F(1.0f), true},
        {F(1.0f), xo_const_true, true}, {I(3), I(3), true},
        {I(3), I(4), false},            {xo_const_none, xo_const_none, true},
        {xo_const_none, I(0), false},   {I(0), xo_const_none, false},
        {Q(XO_QSTR_int), Q(XO_QSTR_int), true}, {Q(XO_QSTR_int), Q(XO_QSTR_str), false},
        {B(a_str_obj), Q(XO_QSTR__), false},
        {Q(XO_QSTR_int), I(1), false},  {I(1), Q(XO_QSTR_int), false},
        {B(a_bytes), B(a_str_obj), false}, {B(a_str_obj), B(a_bytes), false},
        {F(2.5f), F(2.5f), true},       {F(-0.0f), F(0.0f), true},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(xo_obj_equal(c.a, c.b), c.equal)
            << xo_obj_get_type_str(c.a) << " == " << xo_obj_get_type_str(c.b);
        // The != form is checked against the exact bool handle, so a merely truthy result would
        // fail. It must be the opposite of == in each row.
        EXPECT_EQ(xo_obj_equal_not_equal(XO_BINARY_OP_NOT_EQUAL, c.a, c.b), xo_obj_new_bool(!c.equal))
            << xo_obj_get_type_str(c.a) << " != " << xo_obj_get_type_str(c.b);
    }
}

TEST_F(ObjEqual, NanIsUnequalToItselfButIdentical) {
    // Two NaNs with different payloads end up as the same handle, so equality may not take a
    // shortcut on identical handles when the operand is a float: identity says yes and the answer
    // must still be no.
    xo_obj_t nan = F(NAN);
    EXPECT_EQ(nan, F(std::nanf("1")));  // one handle for every NaN
    EXPECT_FALSE(xo_obj_equal(nan, nan));
    EXPECT_EQ(xo_obj_equal_not_equal(XO_BINARY_OP_NOT_EQUAL, nan, nan), xo_const_true);
}

// A type whose equality answers with a number, like a class whose __eq__ returns 5.
xo_obj_t five_binary_op(xo_binary_op_t op, xo_obj_t, xo_obj_t) {
    // Only EQUAL is answered; a NOT_EQUAL request gets XO_OBJ_NULL. The != results expected below
    // therefore have to be worked out from the answer to ==.
    return op == XO_BINARY_OP_EQUAL ? I(5) : XO_OBJ_NULL;
}
// The flag belongs with the mixed comparisons in the next test, where the other operand is a
// string or a small int and not an object of this type.
XO_DEFINE_CONST_OBJ_TYPE(five_type, XO_QSTR_object, XO_TYPE_FLAG_EQ_ANY_TYPE,
                         binary_op, five_binary_op);
// Two separate objects are needed: comparing one with itself could be answered by identity and
// would not show that the slot was called.
const xo_obj_base_t five_a = {&five_type}, five_b = {&five_type};

// An == result is handed back as it is, 5 and not True. For != the answer is reduced to its truth
// and inverted: 5 is true, so the result is False.
TEST_F(ObjEqual, WhateverEqReturnsIsTheAnswer) {
    xo_obj_t a = (xo_obj_t)&five_a, b = (xo_obj_t)&five_b;
    EXPECT_EQ(xo_obj_equal_not_equal(XO_BINARY_OP_EQUAL, a, b), I(5));
    EXPECT_EQ(xo_obj_equal_not_equal(XO_BINARY_OP_NOT_EQUAL, a, b), xo_const_false);
    // On the right of a string or a small int it still gets its turn.
    EXPECT_EQ(xo_obj_equal_not_equal(XO_BINARY_OP_EQUAL, Q(XO_QSTR__), a), I(5));
    // The 7 has nothing in common with the answer 5, so a result of 5 can only have come from the
    // right operand's slot.
    EXPECT_EQ(xo_obj_equal_not_equal(XO_BINARY_OP_EQUAL, I(7), a), I(5));
    EXPECT_EQ(xo_obj_equal_not_equal(XO_BINARY_OP_NOT_EQUAL, I(7), a), xo_const_false);
}

// A type without binary_op compares by identity.
XO_DEFINE_CONST_OBJ_TYPE(plain_type, XO_QSTR_object, 0);
// Both objects have the same type and no contents, so their addresses are all that tells them
// apart. plain_a also serves the hash, id and print tests as an object whose type fills no slots.
const xo_obj_base_t plain_a = {&plain_type}, plain_b = {&plain_type};

// With no slot to ask, the same address is equal and a different address is not, even though the
// types match.
TEST_F(ObjEqual, IdentityWithoutBinaryOp) {
    EXPECT_TRUE(xo_obj_equal((xo_obj_t)&plain_a, (xo_obj_t)&plain_a));
    EXPECT_FALSE(xo_obj_equal((xo_obj_t)&plain_a, (xo_obj_t)&plain_b));
}

// Values that compare equal must hash equal, or a lookup would miss them: True with 1, False with
// 0, 2.0 with 2. The reverse is not required, so 2.5 may share the hash of 2. Note that -1 hashes
// to itself here, where CPython gives -2.
TEST_F(ObjHash, FollowsTheHashingContract) {
    EXPECT_EQ(xo_obj_hash(I(-1)), I(-1));
    EXPECT_EQ(xo_obj_hash(xo_const_true), I(1));
    EXPECT_EQ(xo_obj_hash(xo_const_false), I(0));
    EXPECT_EQ(xo_obj_hash(F(2.0f)), xo_obj_hash(I(2)));
    EXPECT_EQ(xo_obj_hash(F(2.5f)), xo_obj_hash(I(2)));
    EXPECT_EQ(xo_obj_hash(Q(XO_QSTR_)), I(5));
    EXPECT_EQ(xo_obj_hash(Q(XO_QSTR_int)), I(qstr_hash(XO_QSTR_int)));
    // A str object hashes like the interned string of the same text.
    const xo_obj_str_t int_obj = {{&xo_type_str}, 0, 3, (const byte *)"int"};
    // The text reaches the hash by two routes, a str object and an interned handle. A key stored
    // in one form must be found through the other.
    EXPECT_EQ(xo_obj_hash((xo_obj_t)&int_obj), xo_obj_hash(Q(XO_QSTR_int)));
    // No unary_op: the handle itself.
    EXPECT_EQ(xo_obj_hash((xo_obj_t)&plain_a), XO_OBJ_NEW_SMALL_INT((uintptr_t)&plain_a));
    // None hashes to its handle word, the same 0x0E that the id test expects.
    EXPECT_EQ(xo_obj_hash(xo_const_none), XO_OBJ_NEW_SMALL_INT(0x0E));
}

// There are two forms. xo_obj_len_maybe reports a value without a length by returning XO_OBJ_NULL,
// so callers must check for it; xo_obj_len raises TypeError instead. An interned string is
// measured by its text, 8 characters for __init__.
TEST_F(ObjLen, LengthsAndTheMissingLength) {
    EXPECT_EQ(xo_obj_len(B(abc_bytes)), I(3));
    EXPECT_EQ(xo_obj_len(Q(XO_QSTR___init__)), I(8));
    EXPECT_EQ(xo_obj_len_maybe(I(5)), XO_OBJ_NULL);
    EXPECT_EQ(xo_obj_len_maybe(xo_const_none), XO_OBJ_NULL);
    // raised_by runs the lambda and hands back the type and message of what it raised, so the test
    // goes on normally after the error.
    Raised r = raised_by([] { xo_obj_len(I(5)); });
    EXPECT_EQ(r.type, &xo_type_TypeError);
    EXPECT_EQ(r.message, "object of type 'int' has no len()");
}

TEST_F(ObjSubscr, ErrorsNameTheOperation) {
    struct Case { xo_obj_t value; const char *message; };
    // The value argument selects the operation: XO_OBJ_SENTINEL loads an item, XO_OBJ_NULL deletes
    // it, and another handle is stored. The container is the small int 3, which supports none of
    // the three, so each row gets its own message.
    const Case cases[] = {
        {XO_OBJ_SENTINEL, "'int' object isn't subscriptable"},
        {XO_OBJ_NULL, "'int' object doesn't support item deletion"},
        {I(1), "'int' object doesn't support item assignment"},
    };
    for (const Case &c : cases) {
        Raised r = raised_by([&] { xo_obj_subscr(I(3), I(0), c.value); });
        EXPECT_EQ(r.type, &xo_type_TypeError);
        EXPECT_EQ(r.message, c.message);
    }
}

TEST_F(ObjInt, ExtractionFromBoolsIntsAndOthers) {
    // The start value differs from every expected result, so the 0 read after the first call
    // proves that the call wrote it.
    xo_int_t v = -99;
    EXPECT_TRUE(xo_obj_get_int_maybe(xo_const_false, &v));
    EXPECT_EQ(v, 0);
    EXPECT_TRUE(xo_obj_get_int_maybe(xo_const_true, &v));
    EXPECT_EQ(v, 1);
    // This is the lowest small int, -2 to the power 30, and it has to come out without losing its
    // sign.
    EXPECT_TRUE(xo_obj_get_int_maybe(I(-1073741824), &v));
    EXPECT_EQ(v, -1073741824);
    // A float is refused even when it is a whole number, so 1.0 is not quietly taken as 1. The
    // maybe form says so with false, the plain form below with TypeError.
    EXPECT_FALSE(xo_obj_get_int_maybe(F(1.0f), &v));
    EXPECT_FALSE(xo_obj_get_int_maybe(xo_const_none, &v));
    EXPECT_EQ(xo_obj_get_int_truncated(I(-7)), -7);
    Raised r = raised_by([] { xo_obj_get_int(F(2.0f)); });
    EXPECT_EQ(r.type, &xo_type_TypeError);
    EXPECT_EQ(r.message, "can't convert float to int");
}

// Bools and small ints are widened to float, True becoming 1.0. A string is refused and not
// parsed, and the raising form names the type it was given.
TEST_F(ObjFloat, ExtractionFromNumbers) {
    xo_float_t f = -1.0f;
    EXPECT_TRUE(xo_obj_get_float_maybe(xo_const_true, &f));
    EXPECT_EQ(f, 1.0f);
    EXPECT_TRUE(xo_obj_get_float_maybe(I(-3), &f));
    EXPECT_EQ(f, -3.0f);
    EXPECT_TRUE(xo_obj_get_float_maybe(F(2.5f), &f));
    EXPECT_EQ(f, 2.5f);
    EXPECT_FALSE(xo_obj_get_float_maybe(Q(XO_QSTR_int), &f));
    Raised r = raised_by([] { xo_obj_get_float(xo_const_none); });
    EXPECT_EQ(r.type, &xo_type_TypeError);
    EXPECT_EQ(r.message, "can't convert NoneType to float");
}

// A container type named "list", for the messages.
XO_DEFINE_CONST_OBJ_TYPE(list_like_type, XO_QSTR_list, 0);

TEST_F(ObjIndex, ConversionWrapAndClamp) {
    // True is accepted as index 1. The last argument chooses between raising for an index out of
    // range (false) and clamping it (true).
    EXPECT_EQ(xo_get_index(&list_like_type, 2, xo_const_true, false), 1u);
    // A negative index has the length added once: -1 + 3 = 2.
    EXPECT_EQ(xo_get_index(&list_like_type, 3, I(-1), false), 2u);
    // Here -10 + 3 = -7 is still negative and is clamped to 0. In the next row 10 is clamped to 3,
    // the length itself, so a clamped result may be used as a bound but need not name an existing
    // item.
    EXPECT_EQ(xo_get_index(&list_like_type, 3, I(-10), true), 0u);
    EXPECT_EQ(xo_get_index(&list_like_type, 3, I(10), true), 3u);
    EXPECT_EQ(xo_get_index(&list_like_type, 3, I(-2), true), 1u);
    Raised r = raised_by([] { xo_get_index(&list_like_type, 2, F(1.0f), false); });
    EXPECT_EQ(r.type, &xo_type_TypeError);
    EXPECT_EQ(r.message, "list indices must be integers, not float");
    // Without clamping the length itself is already out of range: 2 for a list of 2. On the low
    // side -3 + 2 = -1 fails in the same way.
    r = raised_by([] { xo_get_index(&list_like_type, 2, I(2), false); });
    EXPECT_EQ(r.type, &xo_type_IndexError);
    EXPECT_EQ(r.message, "index out of range");
    r = raised_by([] { xo_get_index(&list_like_type, 2, I(-3), false); });
    EXPECT_EQ(r.type, &xo_type_IndexError);
}

TEST_F(ObjId, HandlesAndAddresses) {
    // A small int keeps its value above a set lowest bit, so the word for 3 is 3 * 2 + 1 = 7.
    EXPECT_EQ(xo_obj_id(I(3)), I(7));  // the handle word
    EXPECT_EQ(xo_obj_id(xo_const_none), I(0x0E));
    const xo_obj_base_t *p = &plain_a;
    // For an object the id is its address turned into a small int, the same value that its default
    // hash has.
    EXPECT_EQ(xo_obj_id((xo_obj_t)p), XO_OBJ_NEW_SMALL_INT((uintptr_t)p));
    EXPECT_EQ(xo_identity(I(9)), I(9));
}

// CPython's // and % for every sign combination.
TEST_F(SmallIntDivision, FloorsTowardNegativeInfinity) {
    struct Case { xo_int_t a, b, floor_div, mod; };
    // C division truncates toward zero, so -7 / 2 gives -3 with remainder -1, while these helpers
    // must give -4 and 1. In each row a equals b * floor_div + mod, and a nonzero mod has the sign
    // of b. The last row yields 1073741824, one more than the largest small int, so a caller must
    // not assume that the quotient fits a handle.
    const Case cases[] = {
        {7, 2, 3, 1}, {-7, 2, -4, 1}, {7, -2, -4, -1}, {-7, -2, 3, -1}, {6, 3, 2, 0},
        {-6, 3, -2, 0}, {0, -5, 0, 0}, {1, 1073741823, 0, 1}, {-1, 1073741823, -1, 1073741822},
        {-1073741824, 1, -1073741824, 0}, {-1073741824, -1, 1073741824, 0},
    };
    for (const Case &c : cases) {
        // The helpers take and return plain xo_int_t values, so they are compared as numbers
        // without going through handles.
        EXPECT_EQ(xo_small_int_floor_divide(c.a, c.b), c.floor_div) << c.a << " // " << c.b;
        EXPECT_EQ(xo_small_int_modulo(c.a, c.b), c.mod) << c.a << " % " << c.b;
    }
}

// A type with a buffer and a protocol record.
struct demo_protocol_t {
    // The name comes first in the record. A lookup is given only a name and an object, so it
    // relies on this position and not on the fields that follow.
    uint16_t name;
    int payload;
};
const demo_protocol_t demo_protocol = {XO_QSTR_read, 42};
// The array has four bytes because of the terminating zero; the buffer function reports 3 and
// leaves that zero out.
char demo_bytes[4] = "xyz";
int demo_buffer(xo_obj_t, xo_buffer_info_t *info, unsigned flags) {
    // A nonzero return means the request is refused, and info is left untouched. This buffer can
    // be read but not written.
    if (flags & XO_BUF_WRITE) {
        return 1;
    }
    info->buf = demo_bytes;
    info->len = 3;
    info->typecode = 'B';
    return 0;
}
// Both slots are given in slot order. The slot index test depends on it, expecting buffer at 1 and
// protocol at 2.
XO_DEFINE_CONST_OBJ_TYPE(demo_type, XO_QSTR_object, 0,
                         buffer, demo_buffer,
                         protocol, &demo_protocol);
const xo_obj_base_t demo = {&demo_type};

// The three outcomes are a filled info, a refusal by the slot (write access) and a type with no
// buffer at all. Without XO_BUF_RAISE the last two return false; the raising form turns the
// failure into TypeError.
TEST_F(ObjBuffer, SlotAndRaisingForm) {
    xo_buffer_info_t info{};
    EXPECT_TRUE(xo_get_buffer((xo_obj_t)&demo, &info, XO_BUF_READ | XO_BUF_RAISE));
    EXPECT_EQ(info.buf, demo_bytes);
    EXPECT_EQ(info.len, 3u);
    EXPECT_FALSE(xo_get_buffer((xo_obj_t)&demo, &info, XO_BUF_WRITE));
    EXPECT_FALSE(xo_get_buffer(I(1), &info, XO_BUF_READ));
    Raised r = raised_by([&] { xo_get_buffer_raise(I(1), &info, XO_BUF_READ); });
    EXPECT_EQ(r.type, &xo_type_TypeError);
    EXPECT_EQ(r.message, "object with buffer protocol required");
}

TEST_F(ObjProtocol, LookupByName) {
    // A hit returns the address of the type's own record, not a copy. A different name and a type
    // without a protocol both give nullptr, and only the throwing form tells the caller what was
    // asked for.
    EXPECT_EQ(xo_proto_get(XO_QSTR_read, (xo_obj_t)&demo), &demo_protocol);
    EXPECT_EQ(xo_proto_get(XO_QSTR_write, (xo_obj_t)&demo), nullptr);
    EXPECT_EQ(xo_proto_get(XO_QSTR_read, I(1)), nullptr);
    Raised r = raised_by([] { xo_proto_get_or_throw(XO_QSTR_write, (xo_obj_t)&demo); });
    EXPECT_EQ(r.type, &xo_type_TypeError);
    EXPECT_EQ(r.message, "'object' object does not support 'write'");
}

// Slot tables are dense, in slot order, 1-based.
TEST_F(TypeRecord, SlotIndicesAreDense) {
    // An index of 0 means that the slot is absent, which is why counting starts at 1. demo_type
    // fills two slots, so they take 1 and 2 however many unused slots lie between them.
    EXPECT_EQ(demo_type.slot_index_buffer, 1);
    EXPECT_EQ(demo_type.slot_index_protocol, 2);
    EXPECT_EQ(demo_type.slot_index_make_new, 0);
    EXPECT_EQ(xo_type_bool.slot_index_make_new, 1);
    EXPECT_EQ(xo_type_bool.slot_index_print, 2);
    EXPECT_EQ(xo_type_bool.slot_index_unary_op, 3);
    EXPECT_EQ(xo_type_bool.slot_index_binary_op, 4);
    EXPECT_EQ(xo_type_bool.slot_index_locals_dict, 0);
    EXPECT_EQ(plain_type.slot_index_print, 0);
    // Reading through the index must reach the pointer given in the definition.
    EXPECT_EQ(xo_type_get_slot(&demo_type, protocol), &demo_protocol);
    EXPECT_EQ(xo_type_bool.flags, 0x0808);
    EXPECT_EQ(xo_type_float.flags, 0x080C);
    EXPECT_EQ(xo_type_int.flags, 0x0800);
    EXPECT_EQ(xo_type_NoneType.flags, 0x0800);
}

// Text printed into a fixed buffer (plain storage: a raise may leave the printing frames).
struct Captured {
    // The text has no terminator, so only the first len bytes are meaningful.
    char text[512];
    size_t len;
};
Captured captured;
// Printing delivers its output in pieces, so each piece is appended at len. The unnamed first
// argument is the sink's data pointer, which is null here because the target is global.
void capture_strn(void *, const char *str, size_t len) {
    std::memcpy(captured.text + captured.len, str, len);
    captured.len += len;
}
std::string text_of(xo_obj_t o, xo_print_kind_t kind) {
    // The length is reset before printing because an earlier print that raised may have left part
    // of its text behind. The std::string is built only after the printing has returned, so a
    // raise never skips over a live string in this function.
    captured.len = 0;
    xo_print_t print = {nullptr, capture_strn};
    xo_obj_print_helper(&print, o, kind);
    return std::string(captured.text, captured.len);
}
// The object borrows the characters and does not copy them, so the text must outlive it; the tests
// pass literals. The length comes from strlen, so a text with a zero byte inside would be cut
// short.
xo_obj_t str_obj(const char *text) {
    xo_obj_str_t *s = (xo_obj_str_t *)xo_obj_malloc_helper(sizeof(xo_obj_str_t), &xo_type_str);
    s->len = std::strlen(text);
    s->data = (const byte *)text;
    return (xo_obj_t)s;
}
// The length is passed in because bytes may contain zeros, as in the test with \x00 below.
xo_obj_t bytes_obj(const char *data, size_t len) {
    xo_obj_str_t *s = (xo_obj_str_t *)xo_obj_malloc_helper(sizeof(xo_obj_str_t), &xo_type_bytes);
    s->len = len;
    s->data = (const byte *)data;
    return (xo_obj_t)s;
}

// Expected texts: CPython's str(), repr() and json.dumps() of the same values.
TEST_F(ObjPrint, TextsOfTheNativeValues) {
    struct Case { xo_obj_t o; xo_print_kind_t kind; const char *text; };
    // The kind changes the spelling of the same value: None is null in JSON and False is false,
    // while a string gains quotes only in repr. A null handle must print as (nil) and not be
    // followed.
    const Case cases[] = {
        {xo_const_none, PRINT_REPR, "None"},       {xo_const_none, PRINT_JSON, "null"},
        {xo_const_true, PRINT_STR, "True"},        {xo_const_false, PRINT_JSON, "false"},
        {I(-42), PRINT_REPR, "-42"},               {F(2.0f), PRINT_REPR, "2.0"},
        {xo_const_ellipsis, PRINT_REPR, "Ellipsis"},
        {xo_const_notimplemented, PRINT_STR, "NotImplemented"},
        {(xo_obj_t)&xo_type_int, PRINT_REPR, "<class 'int'>"},
        {Q(XO_QSTR___init__), PRINT_STR, "__init__"}, {Q(XO_QSTR___init__), PRINT_REPR, "'__init__'"},
        {XO_OBJ_NULL, PRINT_REPR, "(nil)"},
        {(xo_obj_t)&plain_a, PRINT_REPR, "<object>"},  // no print slot
    };
    for (const Case &c : cases) {
        EXPECT_EQ(text_of(c.o, c.kind), c.text);
    }
}

TEST_F(ObjPrint, StringQuotingMatchesCPython) {
    struct Case { const char *value; const char *repr; };
    // Single quotes are the default. Double quotes are used only when the text holds a single
    // quote and no double quote; with both present, single quotes stay and the inner one is
    // escaped. Unprintable characters are escaped by code point in the shortest of the x, u and U
    // forms, while a printable one such as the accented e is copied as UTF-8.
    const Case cases[] = {
        {"a'b", "\"a'b\""}, {"a'b\"c", "'a\\'b\"c'"}, {"tab\there\n", "'tab\\there\\n'"},
        {"\x01\x7f\xc2\xa0\xc2\xad", "'\\x01\\x7f\\xa0\\xad'"}, {"caf\xc3\xa9", "'caf\xc3\xa9'"},
        {"\xe2\x80\xa8\xe2\x80\x8b", "'\\u2028\\u200b'"}, {"\xf0\x9f\xbf\xbf", "'\\U0001ffff'"},
        {"back\\slash", "'back\\\\slash'"}, {"", "''"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(text_of(str_obj(c.value), PRINT_REPR), c.repr) << c.value;
        // The str form copies the text unchanged, control characters included.
        EXPECT_EQ(text_of(str_obj(c.value), PRINT_STR), c.value);
    }
    EXPECT_EQ(text_of(bytes_obj("a'b", 3), PRINT_REPR), "b\"a'b\"");
    // Bytes have no plain text form, so even PRINT_STR gives the quoted literal with its b prefix.
    // Each byte above 0x7f is escaped on its own, since bytes are not read as UTF-8. Only
    // PRINT_RAW writes the data itself.
    EXPECT_EQ(text_of(bytes_obj("\x00\xff\n", 3), PRINT_STR), "b'\\x00\\xff\\n'");
    EXPECT_EQ(text_of(bytes_obj("\"q", 2), PRINT_REPR), "b'\"q'");
    EXPECT_EQ(text_of(bytes_obj("raw", 3), PRINT_RAW), "raw");
    EXPECT_EQ(text_of(str_obj("a\"b\\"), PRINT_JSON), "\"a\\\"b\\\\\"");
    EXPECT_EQ(text_of(str_obj("x\x01\ny"), PRINT_JSON), "\"x\\u0001\\ny\"");
}

// A native type named "set" without the JSON flag.
XO_DEFINE_CONST_OBJ_TYPE(set_like_type, XO_QSTR_set, 0);
const xo_obj_base_t set_like = {&set_like_type};

// A type must be marked as printable in JSON; otherwise printing raises before it could produce
// text that is not JSON. Ints pass.
TEST_F(ObjPrint, JsonRefusesOtherTypes) {
    Raised r = raised_by([] { text_of((xo_obj_t)&set_like, PRINT_JSON); });
    EXPECT_EQ(r.type, &xo_type_TypeError);
    EXPECT_EQ(r.message, "can't convert set to json");
    EXPECT_EQ(text_of(I(3), PRINT_JSON), "3");
}

// Printing checks the machine stack first, so a structure that contains itself ends with
// an error rather than overrunning the stack.
TEST_F(ObjPrint, ChecksTheStackDepth) {
    // A limit of 16 bytes is less than any call needs, so even printing a plain 3 trips the check
    // and no nested structure has to be built.
    xo_stack_set_limit(16);
    Raised r = raised_by([] { text_of(I(3), PRINT_REPR); });
    // The limit is put back before the expectations run, because it is shared state and later
    // printing would fail too.
    xo_stack_set_limit(512 * 1024);
    EXPECT_EQ(r.type, &xo_type_RuntimeError);
    EXPECT_EQ(r.message, "maximum recursion depth exceeded");
}

TEST_F(ObjPrint, NothingWhileAnInterruptIsPending) {
    // The test plants the pending exception by hand. Printing must then drop its output without
    // raising. Clearing the slot afterwards brings the output back and keeps the exception from
    // leaking into other tests.
    XO_STATE_THREAD(xo_pending_exception).store((xo_obj_t)&XO_STATE_VM(xo_kbd_exception));
    EXPECT_EQ(text_of(I(3), PRINT_REPR), "");
    XO_STATE_THREAD(xo_pending_exception).store(XO_OBJ_NULL);
    EXPECT_EQ(text_of(I(3), PRINT_REPR), "3");
}

TEST_F(ObjArray, TuplesAndListsOnly) {
    xo_obj_t items[3] = {I(1), I(2), I(3)};
    // Both containers are made from the same array, but the list takes only the first two items,
    // so the lengths 3 and 2 show which object was read.
    xo_obj_t tuple = xo_obj_new_tuple(3, items);
    xo_obj_t list = xo_obj_new_list(2, items);
    size_t len;
    xo_obj_t *got;
    xo_obj_get_array(tuple, &len, &got);
    EXPECT_EQ(len, 3u);
    EXPECT_EQ(got[2], I(3));
    xo_obj_get_array(list, &len, &got);
    EXPECT_EQ(len, 2u);
    EXPECT_EQ(got[1], I(2));
    // A matching length passes quietly. A different one raises ValueError that gives both numbers,
    // so callers can use the items without checking the count themselves.
    xo_obj_get_array_fixed_n(tuple, 3, &got);
    Raised r = raised_by([&] { xo_obj_t *g; xo_obj_get_array_fixed_n(tuple, 2, &g); });
    EXPECT_EQ(r.type, &xo_type_ValueError);
    EXPECT_EQ(r.message, "requested length 2 but object has length 3");
    // A string has a length and items too, but no array of handles to point to, so it is refused.
    r = raised_by([] { size_t n; xo_obj_t *g; xo_obj_get_array(Q(XO_QSTR_int), &n, &g); });
    EXPECT_EQ(r.type, &xo_type_TypeError);
    EXPECT_EQ(r.message, "object 'str' isn't a tuple or list");
}

// A sequence of a length that shrinks while it is iterated: item i is 10 * i.
int shrinking_len;
// The length is read from the global on each request, which lets the test change it between two
// steps of the iterator.
xo_obj_t shrinking_unary_op(xo_unary_op_t op, xo_obj_t) {
    return op == XO_UNARY_OP_LEN ? I(shrinking_len) : XO_OBJ_NULL;
}
// Only loads are answered, and the index is not checked against the length. The iterator therefore
// has to stop by itself.
xo_obj_t shrinking_subscr(xo_obj_t, xo_obj_t index, xo_obj_t value) {
    return value == XO_OBJ_SENTINEL ? I(10 * xo_obj_small_int_value(index)) : XO_OBJ_NULL;
}
XO_DEFINE_CONST_OBJ_TYPE(shrinking_type, XO_QSTR_object, 0,
                         unary_op, shrinking_unary_op,
                         subscr, shrinking_subscr,
                         getiter, xo_obj_generic_subscript_getiter);
const xo_obj_base_t shrinking = {&shrinking_type};

TEST_F(ObjArray, GenericSubscriptIteratorAsksTheLengthEachStep) {
    xo_obj_iter_buf_t buf;
    // With length 4 the first two steps give items 0 and 1, that is 0 and 10, and leave the
    // position at 2. Cutting the length to 2 makes position 2 the end; raising it to 5 makes the
    // same position valid again, and the next item is 10 * 2 = 20.
    shrinking_len = 4;
    xo_obj_t it = xo_obj_generic_subscript_getiter((xo_obj_t)&shrinking, &buf);
    EXPECT_EQ(it, (xo_obj_t)&buf);  // built in the caller's buffer
    // The step function is taken from the iterator object itself, since the caller's buffer holds
    // the whole iterator state. The buffer must live as long as the iterator is used.
    xo_iternext_fun_t next = ((xo_obj_seq_iter_t *)it)->iternext;
    EXPECT_EQ(next(it), I(0));
    EXPECT_EQ(next(it), I(10));
    shrinking_len = 2;
    EXPECT_EQ(next(it), XO_OBJ_STOP_ITERATION);
    shrinking_len = 5;
    EXPECT_EQ(next(it), I(20));  // the stop did not consume position 2
}

}  // namespace
