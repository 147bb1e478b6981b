// Typed arrays (array.array), bytearray and memoryview: one record and one set of slots for
// all three, their creators, and the array module's namespace.
#pragma once

#include "py/obj.h"
#include "py/objfun_native.h"

// The record of an array, a bytearray and a memoryview.
//
// [typecode] is an element code of py/binary.h (XO_BYTEARRAY_TYPECODE for a bytearray); in a
// memoryview bit 7 (XO_MEMVIEW_WRITABLE) marks a view that may be written and the code is
// the low 7 bits.
//
// Array and bytearray: [items] is a block of (len + free) elements that the record owns,
// never scanned by the collector; the [free] spare slots behind len are zero. The record
// never frees or shrinks a block it has stored in [items]: a view made earlier may still
// point at it. A resize grows the block in place when the heap allows it and otherwise
// copies into a new block, leaving the old one to the collector, which frees it once no
// view refers to it. So a view never reaches freed memory; after such a move it shows the
// old contents and no longer the array's.
//
// Memoryview: owns nothing; [items] is the start of the viewed storage (which keeps that
// block alive) and the view covers elements free .. free + len - 1 of it, so [free] is the
// view's offset in elements, at most XO_MEMVIEW_OFFSET_MAX.
typedef struct _xo_obj_array_t {
    xo_obj_base_t base;
    size_t typecode : 8;
    size_t free : 24;
    size_t len;
    void *items;
} xo_obj_array_t;

#define XO_MEMVIEW_WRITABLE (0x80)
#define XO_MEMVIEW_OFFSET_MAX (0xFFFFFF)

extern const xo_obj_type_t xo_type_array;
extern const xo_obj_type_t xo_type_memoryview;
// (xo_type_bytearray is declared with the other built-in types in py/obj.h.)

// A bytearray holding a copy of the [n] bytes at [items]. Raises MemoryError.
xo_obj_t xo_obj_new_bytearray(size_t n, const void *items);
// A bytearray of [n] zero bytes.
xo_obj_t xo_obj_new_bytearray_of_zeros(size_t n);
// A bytearray over the caller's [n] bytes at [items], not copied (a decompressed buffer or
// a string builder's block handed over whole).
xo_obj_t xo_obj_new_bytearray_by_ref(size_t n, void *items);
// A read-only memoryview of [n] elements of [typecode] at [items], offset 0.
xo_obj_t xo_obj_new_memoryview(char typecode, size_t n, void *items);

// The array methods append and extend, which lead the bytearray method table.
extern const xo_obj_fun_builtin_fixed_t xo_obj_array_append_obj;
extern const xo_obj_fun_builtin_fixed_t xo_obj_array_extend_obj;

// The bytearray method table (defined with the bytes methods, py/objstr.cpp): append and
// extend, then the methods bytearray shares with bytes. An array's table is its first two
// entries.
#define XO_OBJ_ARRAY_LOCALS_LEN (31)
extern const xo_rom_map_elem_t xo_obj_array_locals_dict_table[XO_OBJ_ARRAY_LOCALS_LEN];

// The array module: __name__ and array.
extern const xo_obj_dict_t xo_module_array_globals;
