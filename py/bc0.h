// The bytecode instruction set: one table of every opcode with its operand form, size and
// stack effect, from which the opcode enumeration and the name/info tables are generated.
#pragma once

#include <cstdint>

// Operand forms. An instruction is its opcode byte followed by the operand its form names.
//   NONE         no operand
//   QSTR         uint index into the module's interned-string table
//   UINT         uint
//   SINT         signed variable-length integer
//   UINT_BYTE    uint, then one raw byte (make-closure: child index, cell count)
//   SLABEL       signed jump offset (one or two bytes)
//   ULABEL       unsigned (forward) jump offset (one or two bytes)
//   SLABEL_BYTE  signed jump offset, then one raw byte (unwind-jump: depth)
enum xo_bc_form_t : uint8_t {
    XO_BC_FORM_NONE,
    XO_BC_FORM_QSTR,
    XO_BC_FORM_UINT,
    XO_BC_FORM_SINT,
    XO_BC_FORM_UINT_BYTE,
    XO_BC_FORM_SLABEL,
    XO_BC_FORM_ULABEL,
    XO_BC_FORM_SLABEL_BYTE,
};

// Stack effect that depends on the operand (calls, builds, unpacks, closures).
#define XO_BC_STACK_VAR 127

// ORDER OPCODES: the one table of opcodes. Columns: name (after XO_BC_), first code, number
// of codes (more than 1 for the MULTI forms, which embed a small operand in the opcode),
// operand form, smallest encoded size in bytes, stack effect. The interpreter's dispatch
// and the disassembler are generated from or checked against this table.
// WITH_CLEANUP raises the depth by 2 for the handler's values, then lowers it by 4: net -2.
#define XO_BC_OPCODE_TABLE(X) \
    X(LOAD_CONST_STRING,          0x10, 1, QSTR,        2, +1) \
    X(LOAD_NAME,                  0x11, 1, QSTR,        2, +1) \
    X(LOAD_GLOBAL,                0x12, 1, QSTR,        2, +1) \
    X(LOAD_ATTR,                  0x13, 1, QSTR,        2,  0) \
    X(LOAD_METHOD,                0x14, 1, QSTR,        2, +1) \
    X(LOAD_SUPER_METHOD,          0x15, 1, QSTR,        2, -1) \
    X(STORE_NAME,                 0x16, 1, QSTR,        2, -1) \
    X(STORE_GLOBAL,               0x17, 1, QSTR,        2, -1) \
    X(STORE_ATTR,                 0x18, 1, QSTR,        2, -2) \
    X(DELETE_NAME,                0x19, 1, QSTR,        2,  0) \
    X(DELETE_GLOBAL,              0x1A, 1, QSTR,        2,  0) \
    X(IMPORT_NAME,                0x1B, 1, QSTR,        2, -1) \
    X(IMPORT_FROM,                0x1C, 1, QSTR,        2, +1) \
    X(MAKE_CLOSURE,               0x20, 1, UINT_BYTE,   3, XO_BC_STACK_VAR) \
    X(MAKE_CLOSURE_DEFARGS,       0x21, 1, UINT_BYTE,   3, XO_BC_STACK_VAR) \
    X(LOAD_CONST_SMALL_INT,       0x22, 1, SINT,        2, +1) \
    X(LOAD_CONST_OBJ,             0x23, 1, UINT,        2, +1) \
    X(LOAD_FAST_N,                0x24, 1, UINT,        2, +1) \
    X(LOAD_DEREF,                 0x25, 1, UINT,        2, +1) \
    X(STORE_FAST_N,               0x26, 1, UINT,        2, -1) \
    X(STORE_DEREF,                0x27, 1, UINT,        2, -1) \
    X(DELETE_FAST,                0x28, 1, UINT,        2,  0) \
    X(DELETE_DEREF,               0x29, 1, UINT,        2,  0) \
    X(BUILD_TUPLE,                0x2A, 1, UINT,        2, XO_BC_STACK_VAR) \
    X(BUILD_LIST,                 0x2B, 1, UINT,        2, XO_BC_STACK_VAR) \
    X(BUILD_MAP,                  0x2C, 1, UINT,        2, +1) \
    X(BUILD_SET,                  0x2D, 1, UINT,        2, XO_BC_STACK_VAR) \
    X(BUILD_SLICE,                0x2E, 1, UINT,        2, XO_BC_STACK_VAR) \
    X(STORE_COMP,                 0x2F, 1, UINT,        2, XO_BC_STACK_VAR) \
    X(UNPACK_SEQUENCE,            0x30, 1, UINT,        2, XO_BC_STACK_VAR) \
    X(UNPACK_EX,                  0x31, 1, UINT,        2, XO_BC_STACK_VAR) \
    X(MAKE_FUNCTION,              0x32, 1, UINT,        2, +1) \
    X(MAKE_FUNCTION_DEFARGS,      0x33, 1, UINT,        2, -1) \
    X(CALL_FUNCTION,              0x34, 1, UINT,        2, XO_BC_STACK_VAR) \
    X(CALL_FUNCTION_VAR_KW,       0x35, 1, UINT,        2, XO_BC_STACK_VAR) \
    X(CALL_METHOD,                0x36, 1, UINT,        2, XO_BC_STACK_VAR) \
    X(CALL_METHOD_VAR_KW,         0x37, 1, UINT,        2, XO_BC_STACK_VAR) \
    X(UNWIND_JUMP,                0x40, 1, SLABEL_BYTE, 3,  0) \
    X(JUMP,                       0x42, 1, SLABEL,      2,  0) \
    X(POP_JUMP_IF_TRUE,           0x43, 1, SLABEL,      2, -1) \
    X(POP_JUMP_IF_FALSE,          0x44, 1, SLABEL,      2, -1) \
    X(JUMP_IF_TRUE_OR_POP,        0x45, 1, ULABEL,      2, -1) \
    X(JUMP_IF_FALSE_OR_POP,       0x46, 1, ULABEL,      2, -1) \
    X(SETUP_WITH,                 0x47, 1, ULABEL,      2, +2) \
    X(SETUP_EXCEPT,               0x48, 1, ULABEL,      2,  0) \
    X(SETUP_FINALLY,              0x49, 1, ULABEL,      2,  0) \
    X(POP_EXCEPT_JUMP,            0x4A, 1, ULABEL,      2,  0) \
    X(FOR_ITER,                   0x4B, 1, ULABEL,      2, +1) \
    X(LOAD_CONST_FALSE,           0x50, 1, NONE,        1, +1) \
    X(LOAD_CONST_NONE,            0x51, 1, NONE,        1, +1) \
    X(LOAD_CONST_TRUE,            0x52, 1, NONE,        1, +1) \
    X(LOAD_NULL,                  0x53, 1, NONE,        1, +1) \
    X(LOAD_BUILD_CLASS,           0x54, 1, NONE,        1, +1) \
    X(LOAD_SUBSCR,                0x55, 1, NONE,        1, -1) \
    X(STORE_SUBSCR,               0x56, 1, NONE,        1, -3) \
    X(DUP_TOP,                    0x57, 1, NONE,        1, +1) \
    X(DUP_TOP_TWO,                0x58, 1, NONE,        1, +2) \
    X(POP_TOP,                    0x59, 1, NONE,        1, -1) \
    X(ROT_TWO,                    0x5A, 1, NONE,        1,  0) \
    X(ROT_THREE,                  0x5B, 1, NONE,        1,  0) \
    X(WITH_CLEANUP,               0x5C, 1, NONE,        1, -2) \
    X(END_FINALLY,                0x5D, 1, NONE,        1, -1) \
    X(GET_ITER,                   0x5E, 1, NONE,        1,  0) \
    X(GET_ITER_STACK,             0x5F, 1, NONE,        1, +3) \
    X(STORE_MAP,                  0x62, 1, NONE,        1, -2) \
    X(RETURN_VALUE,               0x63, 1, NONE,        1, -1) \
    X(RAISE_LAST,                 0x64, 1, NONE,        1,  0) \
    X(RAISE_OBJ,                  0x65, 1, NONE,        1, -1) \
    X(RAISE_FROM,                 0x66, 1, NONE,        1, -2) \
    X(YIELD_VALUE,                0x67, 1, NONE,        1,  0) \
    X(YIELD_FROM,                 0x68, 1, NONE,        1, -1) \
    X(IMPORT_STAR,                0x69, 1, NONE,        1, -1) \
    X(LOAD_CONST_SMALL_INT_MULTI, 0x70, 64, NONE,       1, +1) \
    X(LOAD_FAST_MULTI,            0xB0, 16, NONE,       1, +1) \
    X(STORE_FAST_MULTI,           0xC0, 16, NONE,       1, -1) \
    X(UNARY_OP_MULTI,             0xD0, 4, NONE,        1,  0) \
    X(BINARY_OP_MULTI,            0xD7, 35, NONE,       1, -1)

enum : uint8_t {
#define XO_BC_ENUM_ENTRY(name, code, count, form, size, stack) XO_BC_##name = code,
    XO_BC_OPCODE_TABLE(XO_BC_ENUM_ENTRY)
#undef XO_BC_ENUM_ENTRY
};

// A MULTI opcode's embedded operand is (opcode - base); small integers are offset so that
// 0x80 is zero.
#define XO_BC_LOAD_CONST_SMALL_INT_MULTI_EXCESS 16
#define XO_BC_SMALL_INT_MULTI_MIN (-16)
#define XO_BC_SMALL_INT_MULTI_MAX 47

// What the table says about one opcode byte. Unassigned bytes have a null name.
struct xo_bc_opcode_info_t {
    const char *name;  // "LOAD_FAST_MULTI" for every byte of a MULTI range
    uint8_t base;      // first code of the entry (the byte itself for single opcodes)
    uint8_t form;      // xo_bc_form_t
    uint8_t size;      // smallest encoded size in bytes, opcode included
    int8_t stack;      // stack effect, or XO_BC_STACK_VAR
};

namespace xo_bc_detail {
struct opcode_table_t {
    xo_bc_opcode_info_t info[256];
};
constexpr opcode_table_t make_opcode_table() {
    opcode_table_t t{};
#define XO_BC_INFO_ENTRY(name, code, count, form, size, stack) \
    for (int i = 0; i < (count); ++i) { \
        t.info[(code) + i] = {#name, (uint8_t)(code), XO_BC_FORM_##form, (uint8_t)(size), (int8_t)(stack)}; \
    }
    XO_BC_OPCODE_TABLE(XO_BC_INFO_ENTRY)
#undef XO_BC_INFO_ENTRY
    return t;
}
}  // namespace xo_bc_detail

// The table by opcode byte, built at compile time (a ROM table, no start-up code).
inline constexpr xo_bc_detail::opcode_table_t xo_bc_opcode_table = xo_bc_detail::make_opcode_table();

// Returns the info record of opcode byte [op]; its name is null when [op] is unassigned.
constexpr const xo_bc_opcode_info_t &xo_bc_opcode_info(uint8_t op) {
    return xo_bc_opcode_table.info[op];
}
