// The runtime library behind the interpreter. This part: the raising functions, each of
// which builds an exception object and delivers it by non-local return (py/nlr.h).
#pragma once

#include <cstdarg>
#include <cstddef>

#include "py/nlr.h"
#include "py/obj.h"
#include "py/objexcept.h"
#include "py/print.h"

// ---- Raising ------------------------------------------------------------------------------
// None of these returns. The exception is made by the constructors of py/objexcept.h, so
// raising never needs memory: under exhaustion the exception loses its message or is the
// shared emergency object, but it is always delivered. [type] must be a built-in
// exception type; [msg] and [fmt] are compressed messages, formatted by xo_printf rules.

// Raises [type]([msg]), or [type]() when [msg] is null.
[[noreturn]] void xo_raise_msg(const xo_obj_type_t *type, xo_rom_error_text_t msg);
// Raises [type] with the message formatted from [fmt] and the arguments.
[[noreturn]] void xo_raise_msg_varg(const xo_obj_type_t *type, xo_rom_error_text_t fmt, ...);
// Raises [type] with the plain [text] as its message, or [type]() when [text] is null.
[[noreturn]] void xo_raise_msg_str(const xo_obj_type_t *type, const char *text);
// Raises [type]([arg]), built directly by the exception constructor.
[[noreturn]] void xo_raise_type_arg(const xo_obj_type_t *type, xo_obj_t arg);

// Raises ValueError, TypeError, AttributeError, RuntimeError, IndexError or
// NotImplementedError with [msg] (no message when null), or with [fmt] formatted.
[[noreturn]] void xo_raise_ValueError(xo_rom_error_text_t msg);
[[noreturn]] void xo_raise_ValueError_varg(xo_rom_error_text_t fmt, ...);
[[noreturn]] void xo_raise_TypeError(xo_rom_error_text_t msg);
[[noreturn]] void xo_raise_TypeError_varg(xo_rom_error_text_t fmt, ...);
[[noreturn]] void xo_raise_AttributeError(xo_rom_error_text_t msg);
[[noreturn]] void xo_raise_RuntimeError(xo_rom_error_text_t msg);
[[noreturn]] void xo_raise_RuntimeError_varg(xo_rom_error_text_t fmt, ...);
[[noreturn]] void xo_raise_IndexError(xo_rom_error_text_t msg);
[[noreturn]] void xo_raise_IndexError_varg(xo_rom_error_text_t fmt, ...);
[[noreturn]] void xo_raise_NotImplementedError(xo_rom_error_text_t msg);
[[noreturn]] void xo_raise_NotImplementedError_varg(xo_rom_error_text_t fmt, ...);
// Raises OverflowError with [fmt] formatted.
[[noreturn]] void xo_raise_OverflowError_varg(xo_rom_error_text_t fmt, ...);

// Raises OSError with the message [msg].
[[noreturn]] void xo_raise_OSError_msg(xo_rom_error_text_t msg);
// Raises OSError([errno_]): the board's error number (XO_E...) as a small int.
[[noreturn]] void xo_raise_OSError(int errno_);
// Raises OSError([errno_], [str]).
[[noreturn]] void xo_raise_OSError_errno_str(int errno_, xo_obj_t str);

// Raises StopIteration([arg]), or StopIteration() when [arg] is null.
[[noreturn]] void xo_raise_StopIteration(xo_obj_t arg);
// Raises TypeError "can't convert %s to int" naming [obj]'s type.
[[noreturn]] void xo_raise_TypeError_int_conversion(xo_const_obj_t obj);
// Raises ZeroDivisionError "division by zero".
[[noreturn]] void xo_raise_ZeroDivisionError();
// Raises RuntimeError "maximum recursion depth exceeded".
[[noreturn]] void xo_raise_recursion_depth();
// m_malloc_fail (declared with the allocators in py/misc.h) lives with these: it raises
// MemoryError "memory allocation failed, allocating %u bytes", or "..., heap is locked"
// while the heap is locked or collecting.
