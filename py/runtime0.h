// Small shared enumerations of the runtime: the return kind of a resume, how pending
// asynchronous events are delivered, and the operator method-name tables.
#pragma once

#include <cstdint>

#include "py/obj.h"

// How one step of an interpreter frame or a delegated iterator ended.
typedef enum {
    XO_VM_RETURN_NORMAL = 0,     // finished; the value is the return value
    XO_VM_RETURN_YIELD = 1,      // the value is a yielded value
    XO_VM_RETURN_EXCEPTION = 2,  // the value is an exception for the caller to raise
} xo_vm_return_kind_t;

// What xo_handle_pending_internal delivers.
typedef enum {
    XO_HANDLE_PENDING_CALLBACKS_ONLY = 0,
    XO_HANDLE_PENDING_CALLBACKS_AND_EXCEPTIONS = 1,
    XO_HANDLE_PENDING_CALLBACKS_AND_CLEAR_EXCEPTIONS = 2,
} xo_handle_pending_behaviour_t;

// Number of unary operators and of binary operators that have a method-name entry.
#define XO_UNARY_OP_NUM_METHOD_NAMES (12)
#define XO_BINARY_OP_NUM_METHOD_NAMES (50)

// Special-method names by operator number, as interned-string numbers (all below 256);
// 0 means the operator has no method name.
extern const uint8_t xo_unary_op_method_name[XO_UNARY_OP_NUM_METHOD_NAMES];
extern const uint8_t xo_binary_op_method_name[XO_BINARY_OP_NUM_METHOD_NAMES];

// The method name of binary operator [op], 0 (the "no string" qstr) when it has none.
static inline qstr xo_binary_op_name(xo_binary_op_t op) {
    return op < XO_BINARY_OP_NUM_METHOD_NAMES ? xo_binary_op_method_name[op] : 0;
}
// The method name of unary operator [op], 0 when it has none.
static inline qstr xo_unary_op_name(xo_unary_op_t op) {
    return op < XO_UNARY_OP_NUM_METHOD_NAMES ? xo_unary_op_method_name[op] : 0;
}
