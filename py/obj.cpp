// Generic operations on any handle: type lookup, truth, equality, hashing, length,
// subscription, integer and float extraction, indices, ids, buffers and protocols.
#include "py/obj.h"

#include "py/objexcept.h"
#include "py/objint.h"
#include "py/objstr.h"
#include "py/runtime.h"
#include "supervisor/shared/translate/translate.h"

// Types of the interned-string and immediate patterns, by bits 4..3 of the handle: bit 3
// separates strings from immediates, bit 4 is the low bit of the immediate value (None is
// even, False and True are odd).
static const xo_obj_type_t *const pattern_types[4] = {
    &xo_type_str, &xo_type_NoneType, &xo_type_str, &xo_type_bool,
};

// Tests run from the least specific bit pattern to the most: bit 0 alone marks a small int, so it
// must be ruled out before the wider masks mean anything. The inline xo_obj_get_type answers for
// pointers itself and comes here for the other handles.
const xo_obj_type_t *xo_obj_get_type_of_word(xo_const_obj_t o) {
    uintptr_t w = xo_obj_word(o);
    if (w & 1) {
        return &xo_type_int;
    }
    // XO_OBJ_NULL and XO_OBJ_SENTINEL also have two clear low bits and would be read through as
    // records, so neither may be passed in.
    if ((w & 3) == 0) {
        return ((const xo_obj_base_t *)o)->type;
    }
    // The mask leaves out bit 3, so strings (ending in 6) and immediates (ending in E) pass
    // together and the table separates them. None is 0x0E, giving index 1; True is 0x3E, giving 7
    // & 3 = 3; the string handle 0x16 gives 2.
    if ((w & 0xFF800007) == 0x00000006) {
        return pattern_types[(w >> 3) & 3];
    }
    // What remains ends in 10 without matching the string pattern. The +inf handle 0x00000002 has
    // its top nine bits clear too, but its low three bits are 010, not 110, so it lands here.
    return &xo_type_float;
}

const char *xo_obj_get_type_str(xo_const_obj_t o) {
    return qstr_str(xo_obj_get_type(o)->name);
}

bool xo_obj_is_true_by_type(xo_obj_t o) {
    const xo_obj_type_t *type = xo_obj_get_type(o);
    if (xo_type_has_slot(type, unary_op)) {
        xo_obj_t result = xo_type_get_slot(type, unary_op)(XO_UNARY_OP_BOOL, o);
        if (result != XO_OBJ_NULL) {
            // The slot's answer is compared by handle, so it has to return the True immediate
            // itself; another non-null result counts as false.
            return result == xo_const_true;
        }
    }
    // Reached when the type has no unary_op slot or its slot declined BOOL with a null handle.
    xo_obj_t len = xo_obj_len_maybe(o);
    if (len != XO_OBJ_NULL) {
        return xo_obj_small_int_value(len) != 0;
    }
    // Neither a truth value nor a length is available, so the object counts as true.
    return true;
}

// One attempt of the equality loop with [lhs] on the left; XO_OBJ_NULL when lhs's type does
// not decide equality against rhs.
static xo_obj_t equal_attempt(xo_binary_op_t op, xo_obj_t lhs, xo_obj_t rhs) {
    const xo_obj_type_t *type = xo_obj_get_type(lhs);
    if (!xo_type_has_slot(type, binary_op)) {
        return XO_OBJ_NULL;
    }
    // Without the any-type flag a slot may assume both operands have its exact type. Null here
    // lets the caller try the operands the other way round.
    if (!(type->flags & XO_TYPE_FLAG_EQ_ANY_TYPE) && xo_obj_get_type(rhs) != type) {
        return XO_OBJ_NULL;
    }
    xo_binary_op_fun_t binary_op = xo_type_get_slot(type, binary_op);
    // A null from the type's own NOT_EQUAL is not final: control goes on to EQUAL and negates that
    // answer.
    if (op == XO_BINARY_OP_NOT_EQUAL && (type->flags & XO_TYPE_FLAG_EQ_OWN_NE)) {
        xo_obj_t result = binary_op(XO_BINARY_OP_NOT_EQUAL, lhs, rhs);
        if (result != XO_OBJ_NULL) {
            return result;
        }
    }
    xo_obj_t result = binary_op(XO_BINARY_OP_EQUAL, lhs, rhs);
    if (result == XO_OBJ_NULL || op == XO_BINARY_OP_EQUAL) {
        // For EQUAL, whatever __eq__ returned is the answer, as it is.
        return result;
    }
    // NOT_EQUAL derived from EQUAL is a plain bool, even when the EQUAL result was some other
    // object.
    return xo_obj_new_bool(!xo_obj_is_true(result));
}

xo_obj_t xo_obj_equal_not_equal(xo_binary_op_t op, xo_obj_t o1, xo_obj_t o2) {
    // The two answers are fixed in terms of "the operands are equal": for NOT_EQUAL, yes is False
    // and no is True, so the code below need not look at the operator again.
    xo_obj_t yes = xo_obj_new_bool(op == XO_BINARY_OP_EQUAL);
    xo_obj_t no = xo_obj_new_bool(op != XO_BINARY_OP_EQUAL);
    // Identical handles settle the matter except for irreflexive types. Every NaN shares one
    // handle, so without the flag test a NaN would compare equal to itself.
    if (o1 == o2 &&
        (xo_obj_is_small_int(o1) || !(xo_obj_get_type(o1)->flags & XO_TYPE_FLAG_EQ_IRREFLEXIVE))) {
        return yes;
    }
    if (xo_obj_is_qstr(o1) && xo_obj_is_qstr(o2)) {
        return no;  // one number per text, and these differ
    }
    xo_obj_t left = o1, right = o2;
    int attempts = 2;
    if (xo_obj_is_str(o1)) {
        // Covers an interned string against a string object, and two string objects: their handles
        // may differ while the text is the same, so the text has to be compared.
        if (xo_obj_is_str(o2)) {
            return xo_obj_str_equal(o1, o2) ? yes : no;
        }
        // The other operand may still know how to compare with a string (a class with
        // __eq__): give it the one remaining attempt, operands exchanged.
        left = o2;
        right = o1;
        attempts = 1;
    } else if (xo_obj_is_small_int(o1)) {
        if (xo_obj_is_small_int(o2)) {
            return no;  // different handles, so different values
        }
        // bool, float and int objects compare equal to small ints: ask the other side.
        left = o2;
        right = o1;
        attempts = 1;
    }
    // Equality is symmetric, so the second attempt exchanges the operands but keeps the operator.
    // When the exchange was already made above, one attempt is left, because the string or small
    // int side has nothing to add.
    for (int i = 0; i < attempts; i++) {
        xo_obj_t result = equal_attempt(op, left, right);
        if (result != XO_OBJ_NULL) {
            return result;
        }
        xo_obj_t t = left;
        left = right;
        right = t;
    }
    // Neither side decided, so identity does. The handles can still be the same here, when an
    // irreflexive type's slot returned null.
    return o1 == o2 ? yes : no;
}

bool xo_obj_equal(xo_obj_t o1, xo_obj_t o2) {
    return xo_obj_equal_not_equal(XO_BINARY_OP_EQUAL, o1, o2) == xo_const_true;
}

xo_obj_t xo_obj_hash(xo_obj_t o) {
    if (xo_obj_is_small_int(o)) {
        return o;
    }
    // Interned strings and string objects with the same text compare equal, so this branch and the
    // string object branch below must yield the same hash for the same text; otherwise dictionary
    // lookups would miss.
    if (xo_obj_is_qstr(o)) {
        return XO_OBJ_NEW_SMALL_INT(qstr_hash(xo_obj_qstr_value(o)));
    }
    const xo_obj_type_t *type = xo_obj_get_type(o);
    if (xo_obj_is_obj(o) && xo_obj_is_str_or_bytes_type(type)) {
        return XO_OBJ_NEW_SMALL_INT(xo_obj_str_get_hash(o));
    }
    if (!xo_type_has_slot(type, unary_op)) {
        // Identity hash: the handle itself, as a small int.
        return XO_OBJ_NEW_SMALL_INT((uintptr_t)o);
    }
    // A null result means the type has a unary_op slot but refuses to be hashed, which becomes a
    // TypeError, unlike a type with no slot at all, which gets the identity hash.
    xo_obj_t hash = xo_type_get_slot(type, unary_op)(XO_UNARY_OP_HASH, o);
    if (hash == XO_OBJ_NULL) {
        xo_raise_TypeError_varg(XO_ERROR_TEXT("unsupported type for %q: '%s'"), XO_QSTR___hash__,
                                qstr_str(type->name));
    }
    return hash;
}

xo_obj_t xo_obj_len_maybe(xo_obj_t o) {
    // Bytes objects are answered straight from the record, without a slot call.
    if (xo_obj_type_is(o, &xo_type_bytes)) {
        return XO_OBJ_NEW_SMALL_INT(((const xo_obj_str_t *)o)->len);
    }
    const xo_obj_type_t *type = xo_obj_get_type(o);
    if (!xo_type_has_slot(type, unary_op)) {
        return XO_OBJ_NULL;
    }
    return xo_type_get_slot(type, unary_op)(XO_UNARY_OP_LEN, o);
}

xo_obj_t xo_obj_len(xo_obj_t o) {
    xo_obj_t len = xo_obj_len_maybe(o);
    if (len == XO_OBJ_NULL) {
        xo_raise_TypeError_varg(XO_ERROR_TEXT("object of type '%s' has no len()"),
                                xo_obj_get_type_str(o));
    }
    return len;
}

xo_obj_t xo_obj_subscr(xo_obj_t base, xo_obj_t index, xo_obj_t value) {
    const xo_obj_type_t *type = xo_obj_get_type(base);
    if (xo_type_has_slot(type, subscr)) {
        // Null means "not supported", so a slot must return a non-null handle after a successful
        // store or delete as well.
        xo_obj_t result = xo_type_get_slot(type, subscr)(base, index, value);
        if (result != XO_OBJ_NULL) {
            return result;
        }
    }
    const char *name = qstr_str(type->name);
    // The same marker values that selected the operation now select the message.
    if (value == XO_OBJ_NULL) {
        xo_raise_TypeError_varg(XO_ERROR_TEXT("'%s' object doesn't support item deletion"), name);
    } else if (value == XO_OBJ_SENTINEL) {
        xo_raise_TypeError_varg(XO_ERROR_TEXT("'%s' object isn't subscriptable"), name);
    } else {
        xo_raise_TypeError_varg(XO_ERROR_TEXT("'%s' object doesn't support item assignment"), name);
    }
}

// The machine integer of a bool, small int or int object [o]; false for anything else.
static bool int_value(xo_const_obj_t o, xo_int_t *value) {
    if (o == xo_const_false) {
        *value = 0;
    } else if (o == xo_const_true) {
        *value = 1;
    } else if (xo_obj_is_small_int(o)) {
        *value = xo_obj_small_int_value(o);
    } else if (xo_obj_type_is(o, &xo_type_int)) {
        *value = xo_obj_int_get_checked(o);
    } else {
        // The output is left unwritten on this path, so callers must check the result before using
        // it.
        return false;
    }
    return true;
}

bool xo_obj_get_int_maybe(xo_const_obj_t arg, xo_int_t *value) {
    if (int_value(arg, value)) {
        return true;
    }
    const xo_obj_type_t *type = xo_obj_get_type(arg);
    if (!xo_type_has_slot(type, unary_op)) {
        return false;
    }
    xo_obj_t converted = xo_type_get_slot(type, unary_op)(XO_UNARY_OP_INT_MAYBE, (xo_obj_t)arg);
    // The converted object goes through int_value, not through this function again, so the slot
    // must return a bool or an int; a second conversion is not attempted.
    return converted != XO_OBJ_NULL && int_value(converted, value);
}

xo_int_t xo_obj_get_int(xo_const_obj_t arg) {
    xo_int_t value;
    if (!xo_obj_get_int_maybe(arg, &value)) {
        xo_raise_TypeError_int_conversion(arg);
    }
    return value;
}

xo_int_t xo_obj_get_int_truncated(xo_const_obj_t arg) {
    if (xo_obj_is_small_int(arg)) {
        return xo_obj_small_int_value(arg);
    }
    // Int objects skip the checked conversion, so a large value is cut to its low bits instead of
    // raising OverflowError. Bools and convertible objects take the checked route below.
    if (xo_obj_type_is(arg, &xo_type_int)) {
        return xo_obj_int_get_truncated(arg);
    }
    return xo_obj_get_int(arg);
}

bool xo_obj_get_float_maybe(xo_obj_t arg, xo_float_t *value) {
    if (arg == xo_const_false) {
        *value = 0.0f;
    } else if (arg == xo_const_true) {
        *value = 1.0f;
    } else if (xo_obj_is_small_int(arg)) {
        *value = (xo_float_t)xo_obj_small_int_value(arg);
    } else if (xo_obj_is_float(arg)) {
        *value = xo_obj_float_get(arg);
    } else if (xo_obj_type_is(arg, &xo_type_int)) {
        *value = xo_obj_int_as_float_impl(arg);
    } else {
        const xo_obj_type_t *type = xo_obj_get_type(arg);
        if (!xo_type_has_slot(type, unary_op)) {
            return false;
        }
        xo_obj_t converted = xo_type_get_slot(type, unary_op)(XO_UNARY_OP_FLOAT_MAYBE, arg);
        // The slot has to deliver a float handle; an int result is refused, not converted.
        if (converted == XO_OBJ_NULL || !xo_obj_is_float(converted)) {
            return false;
        }
        *value = xo_obj_float_get(converted);
    }
    return true;
}

xo_float_t xo_obj_get_float(xo_obj_t arg) {
    xo_float_t value;
    if (!xo_obj_get_float_maybe(arg, &value)) {
        xo_raise_TypeError_varg(XO_ERROR_TEXT("can't convert %s to float"), xo_obj_get_type_str(arg));
    }
    return value;
}

size_t xo_get_index(const xo_obj_type_t *type, size_t len, xo_obj_t index, bool is_slice) {
    xo_int_t i;
    if (xo_obj_is_small_int(index)) {
        i = xo_obj_small_int_value(index);
    } else if (!xo_obj_get_int_maybe(index, &i)) {
        xo_raise_TypeError_varg(XO_ERROR_TEXT("%q indices must be integers, not %s"),
                                (qstr)type->name, xo_obj_get_type_str(index));
    }
    xo_int_t n = (xo_int_t)len;
    // With len 5, index -2 becomes 3. Index -7 becomes -2, still negative, which a slice clamps to
    // 0 and a plain index rejects.
    if (i < 0) {
        i += n;
    }
    if (is_slice) {
        // A slice bound may equal n, one past the last item, which a plain index may not.
        return (size_t)(i < 0 ? 0 : i > n ? n : i);
    }
    if (i < 0 || i >= n) {
        xo_raise_IndexError_varg(XO_ERROR_TEXT("%q out of range"), XO_QSTR_index);
    }
    return (size_t)i;
}

xo_obj_t xo_obj_id(xo_obj_t o) {
    uintptr_t w = xo_obj_word(o);
    // The word itself is the id. These words have a nonzero low bit pair while object addresses
    // end in 00, so the two groups cannot share an id.
    if (!xo_obj_is_obj(o)) {
        return xo_obj_new_int((xo_int_t)w);
    }
    // For example, address 0x60000000 gives the id -0x20000000. Addresses from 0x80000000 up would
    // lose their top bit in the shift, so they are converted as unsigned values below.
    if ((w & 0x80000000u) == 0) {
        // The address shifted left by one: bit 30 becomes the sign.
        return XO_OBJ_NEW_SMALL_INT(w);
    }
    return xo_obj_new_int_from_uint(w);
}

bool xo_get_buffer(xo_obj_t obj, xo_buffer_info_t *bufinfo, unsigned flags) {
    const xo_obj_type_t *type = xo_obj_get_type(obj);
    // The slot signals success with 0. Masking with XO_BUF_RW keeps XO_BUF_RAISE from reaching it,
    // since raising is handled here.
    if (xo_type_has_slot(type, buffer) &&
        xo_type_get_slot(type, buffer)(obj, bufinfo, flags & XO_BUF_RW) == 0) {
        return true;
    }
    if (flags & XO_BUF_RAISE) {
        xo_raise_TypeError(XO_ERROR_TEXT("object with buffer protocol required"));
    }
    return false;
}

void xo_get_buffer_raise(xo_obj_t obj, xo_buffer_info_t *bufinfo, unsigned flags) {
    // The result can be ignored: with XO_BUF_RAISE set, failure does not return.
    xo_get_buffer(obj, bufinfo, flags | XO_BUF_RAISE);
}

const void *xo_proto_get(uint16_t name, xo_const_obj_t o) {
    const xo_obj_type_t *type = xo_obj_get_type(o);
    if (!xo_type_has_slot(type, protocol)) {
        return nullptr;
    }
    const void *proto = xo_type_get_slot(type, protocol);
    // A type has one protocol slot, and its record opens with the 16-bit name of the protocol, so
    // a type that implements a different protocol gives null as well.
    return *(const uint16_t *)proto == name ? proto : nullptr;
}

const void *xo_proto_get_or_throw(uint16_t name, xo_const_obj_t o) {
    const void *proto = xo_proto_get(name, o);
    if (proto == nullptr) {
        xo_raise_TypeError_varg(XO_ERROR_TEXT("'%q' object does not support '%q'"),
                                (qstr)xo_obj_get_type(o)->name, (qstr)name);
    }
    return proto;
}

xo_obj_t xo_identity(xo_obj_t o) {
    return o;
}

xo_int_t xo_small_int_floor_divide(xo_int_t num, xo_int_t denom) {
    // Shift the numerator so that truncating division rounds toward negative infinity.
    if (num >= 0 && denom < 0) {
        // 7 // -2: 7 + 2 - 1 = 8, and 8 / -2 = -4, where plain division would give -3. For
        // operands in the small int range the adjusted numerator still fits 32 bits.
        num += -denom - 1;
    } else if (num < 0 && denom > 0) {
        // -7 // 2: -7 - 2 + 1 = -8, and -8 / 2 = -4.
        num += -denom + 1;
    }
    return num / denom;
}

xo_int_t xo_small_int_modulo(xo_int_t dividend, xo_int_t divisor) {
    xo_int_t r = dividend % divisor;
    // The C remainder takes the dividend's sign, so a nonzero one with the wrong sign is moved by
    // one divisor: -7 % 3 starts as -1 and becomes 2, and 7 % -3 starts as 1 and becomes -2. This
    // matches the floor division above: -7 = -3 * 3 + 2.
    if ((r < 0 && divisor > 0) || (r > 0 && divisor < 0)) {
        r += divisor;
    }
    return r;
}
