// Exception objects: the built-in exception hierarchy, construction that never needs memory,
// arguments and attributes, chaining, traceback records, and printing with tracebacks.
#pragma once

#include <cstdarg>
#include <cstddef>

#include "py/obj.h"
#include "py/print.h"
#include "py/qstr.h"
#include "py/xoconfig.h"

// The records (declared in py/obj.h, so the interpreter state can embed them):
//
// xo_obj_exception_t: `args` is a tuple, the static empty tuple when there are none;
// `traceback` is a traceback record, initially the static empty one (never null);
// `cause` and `context` hold exception instances (native exceptions or instances of
// classes derived from them) or null; `marked` is set only while a chain is printed, to
// stop cycles. A new exception has no cause, no context and both flags clear.
//
// xo_obj_traceback_t: `len` and `alloc` count words of `data`; every entry is three
// words (file qstr, line, block qstr or 0), appended as the exception travels outward, so
// entry 0 is the innermost frame. The counts are 16 bits: an entry that would take `len`
// past 0xFFFF is dropped, as is an entry for which no memory can be had.

// The message of an exception made while the heap cannot hold it: a one-item argument
// tuple and its str, with the text in `text`. It lives in the interpreter state (outside
// the collector's roots: it points only at itself and at read-only types) and is shared,
// so the next such exception overwrites the text of the previous one.
typedef struct _xo_emergency_message_t {
    xo_obj_base_t args_base;  // laid out as a one-item tuple
    size_t args_len;
    xo_obj_t args_item;
    xo_obj_base_t str_base;  // laid out as a str object
    size_t str_hash;
    size_t str_len;
    const byte *str_data;
    char text[XO_EMERGENCY_MESSAGE_BYTES];
} xo_emergency_message_t;

// ---- The hierarchy ------------------------------------------------------------------------
// Every built-in exception type is a read-only type sharing make_new, print and attr below.
extern const xo_obj_type_t xo_type_BaseException;
extern const xo_obj_type_t xo_type_Exception;
extern const xo_obj_type_t xo_type_GeneratorExit;
extern const xo_obj_type_t xo_type_KeyboardInterrupt;
extern const xo_obj_type_t xo_type_ReloadException;
extern const xo_obj_type_t xo_type_SystemExit;
extern const xo_obj_type_t xo_type_ArithmeticError;
extern const xo_obj_type_t xo_type_AssertionError;
extern const xo_obj_type_t xo_type_AttributeError;
extern const xo_obj_type_t xo_type_EOFError;
extern const xo_obj_type_t xo_type_ImportError;
extern const xo_obj_type_t xo_type_LookupError;
extern const xo_obj_type_t xo_type_MemoryError;
extern const xo_obj_type_t xo_type_NameError;
extern const xo_obj_type_t xo_type_OSError;
extern const xo_obj_type_t xo_type_RuntimeError;
extern const xo_obj_type_t xo_type_StopAsyncIteration;
extern const xo_obj_type_t xo_type_StopIteration;
extern const xo_obj_type_t xo_type_SyntaxError;
extern const xo_obj_type_t xo_type_TypeError;
extern const xo_obj_type_t xo_type_ValueError;
extern const xo_obj_type_t xo_type_Warning;
extern const xo_obj_type_t xo_type_OverflowError;
extern const xo_obj_type_t xo_type_ZeroDivisionError;
extern const xo_obj_type_t xo_type_IndexError;
extern const xo_obj_type_t xo_type_KeyError;
extern const xo_obj_type_t xo_type_ConnectionError;
extern const xo_obj_type_t xo_type_TimeoutError;
extern const xo_obj_type_t xo_type_BrokenPipeError;
extern const xo_obj_type_t xo_type_NotImplementedError;
extern const xo_obj_type_t xo_type_IndentationError;
extern const xo_obj_type_t xo_type_UnicodeError;
extern const xo_obj_type_t xo_type_FutureWarning;

// The type of traceback records ("traceback").
extern const xo_obj_type_t xo_type_traceback;
// The shared empty traceback of every exception that has not travelled yet.
extern const xo_obj_traceback_t xo_const_empty_traceback_obj;

// ---- Construction -------------------------------------------------------------------------
// The make_new of every built-in exception type: [type]([n_args] positional [args]); no
// keywords (TypeError). Never fails for lack of memory: the object falls back to the
// emergency exception and the arguments to none.
xo_obj_t xo_obj_exception_make_new(const xo_obj_type_t *type, size_t n_args, size_t n_kw,
                                   const xo_obj_t *args);
// A new [type]() ([type] is a built-in exception type, as for all the forms below).
xo_obj_t xo_obj_new_exception(const xo_obj_type_t *type);
// A new [type] with the [n_args] arguments [args].
xo_obj_t xo_obj_new_exception_args(const xo_obj_type_t *type, size_t n_args, const xo_obj_t *args);
// A new [type]([msg]) with the expanded message as a str (taken as it stands, not as a
// format), or [type]() when [msg] is null.
xo_obj_t xo_obj_new_exception_msg(const xo_obj_type_t *type, xo_rom_error_text_t msg);
// A new [type] whose single argument is the str formatted from [fmt] and the arguments.
xo_obj_t xo_obj_new_exception_msg_varg(const xo_obj_type_t *type, xo_rom_error_text_t fmt, ...);
// xo_obj_new_exception_msg_varg with a va_list. When the heap cannot hold the text it goes
// into the shared emergency message (py/state.h); a text that cannot be had whole is cut
// at the last whole character that fits.
xo_obj_t xo_obj_new_exception_msg_vlist(const xo_obj_type_t *type, xo_rom_error_text_t fmt,
                                        va_list args);
// Prepares the preallocated [exc] (emergency, keyboard interrupt, reload) as a fresh
// [type](): empty arguments, empty traceback, no chain.
void xo_obj_exception_initialize0(xo_obj_exception_t *exc, const xo_obj_type_t *type);

// ---- Classification -----------------------------------------------------------------------
// Whether [o] is an exception type: a built-in one or a class derived from BaseException.
bool xo_obj_is_exception_type(xo_const_obj_t o);
// Whether [o]'s type is an exception type.
bool xo_obj_is_exception_instance(xo_const_obj_t o);
// Whether [o]'s own type is a built-in exception type (not a class of the program).
bool xo_obj_is_native_exception_instance(xo_const_obj_t o);
// The native exception record of the exception instance [o]: [o] itself, or the native
// base part of an instance of a derived class.
xo_obj_exception_t *xo_obj_exception_get_native(xo_const_obj_t o);
// Whether [o] (an exception instance or type) is [type] or derives from it.
bool xo_obj_exception_match(xo_const_obj_t o, const xo_obj_type_t *type);
// The first argument of [exc], or None.
xo_obj_t xo_obj_exception_get_value(xo_obj_t exc);

// ---- Traceback ----------------------------------------------------------------------------
// Appends the entry ([file], [line], [block]) to [exc]'s traceback; never raises (the
// entry is dropped when there is no room and no memory).
void xo_obj_exception_add_traceback(xo_obj_t exc, qstr file, size_t line, qstr block);
// Sets [*n] to the number of words and [*values] to the entries of [exc]'s traceback.
void xo_obj_exception_get_traceback(xo_obj_t exc, size_t *n, size_t **values);
// Gives [exc] the empty traceback, no cause and no context, and clears both flags.
void xo_obj_exception_clear_traceback(xo_obj_t exc);

// ---- Slots and printing -------------------------------------------------------------------
// The print slot: "Type(args)" for repr, "Type: message" for PRINT_EXC, the message for
// str ("[Errno n] text" for OSError with a known number).
void xo_obj_exception_print(const xo_print_t *print, xo_obj_t o, xo_print_kind_t kind);
// The attr slot: args, value, errno, strerror, filename, filename2, __cause__,
// __context__, __suppress_context__, __traceback__. A store of the wrong kind of value
// raises TypeError; unknown names are left for the caller (dest unchanged).
void xo_obj_exception_attr(xo_obj_t self_in, qstr attr, xo_obj_t *dest);
// Prints [exc] as an uncaught exception: its cause or context chain first, then
// "Traceback (most recent call last):" with every entry, then "Type: message".
void xo_obj_print_exception(const xo_print_t *print, xo_obj_t exc);
// xo_obj_print_exception with at most [limit] entries: the outermost ones when positive,
// the innermost ones when negative (printed outermost first either way), all when 0.
void xo_obj_print_exception_with_limit(const xo_print_t *print, xo_obj_t exc, xo_int_t limit);
// As xo_obj_print_exception_with_limit, skipping the cause and context chain unless
// [chain].
void xo_obj_print_exception_chain(const xo_print_t *print, xo_obj_t exc, xo_int_t limit,
                                  bool chain);
