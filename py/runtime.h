// The runtime library behind the interpreter: the interpreter state's set-up, names,
// operators, attributes, calls, iteration, unpacking, asynchronous events and the raising
// functions (each builds an exception object and delivers it by non-local return, py/nlr.h).
// Calls live in py/runtime_call.cpp, native argument checks in py/argcheck.h.
#pragma once

#include <cstdarg>
#include <cstddef>

#include "py/nlr.h"
#include "py/obj.h"
#include "py/objexcept.h"
#include "py/print.h"
#include "py/runtime0.h"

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

// ---- Interpreter state ----------------------------------------------------------------------
// Sets up a fresh interpreter state on the current heap: interned strings, no pending
// exception, the preallocated KeyboardInterrupt and ReloadException, sys.modules, __main__
// (which becomes globals and locals), sys.path [''] and an empty sys.argv.
void xo_init();
// Nothing to release: the supervisor discards the whole heap.
void xo_deinit();

// The dictionaries name loads and stores use.
static inline xo_obj_dict_t *xo_globals_get();
static inline void xo_globals_set(xo_obj_dict_t *d);
static inline xo_obj_dict_t *xo_locals_get();
static inline void xo_locals_set(xo_obj_dict_t *d);

// ---- Names ------------------------------------------------------------------------------------
// The value of [qst]: locals (when they are not the globals), then as xo_load_global.
xo_obj_t xo_load_name(qstr qst);
// The value of [qst] in the globals, the builtins override dictionary, then the builtins;
// raises NameError "name '%q' isn't defined".
xo_obj_t xo_load_global(qstr qst);
// The rest of xo_load_global once the globals lacked [qst]: the builtins (the assigned ones
// first). Raises NameError "name '%q' isn't defined".
xo_obj_t xo_load_builtin(qstr qst);
// __build_class__ from the override dictionary, else the builtins'.
xo_obj_t xo_load_build_class();
void xo_store_name(qstr qst, xo_obj_t obj);
void xo_store_global(qstr qst, xo_obj_t obj);
// Raise the dictionary's KeyError when [qst] is not there.
void xo_delete_name(qstr qst);
void xo_delete_global(qstr qst);

// ---- Operators --------------------------------------------------------------------------------
// [op] of [arg]; the ..._MAYBE operators return XO_OBJ_NULL when nothing converts. Raises
// TypeError "unsupported type for %q: '%s'".
xo_obj_t xo_unary_op(xo_unary_op_t op, xo_obj_t arg);
// [lhs] [op] [rhs] with in-place and reflected fallbacks. Raises TypeError "unsupported
// types for %q: '%q', '%q'", ZeroDivisionError, ValueError "negative shift count".
xo_obj_t xo_binary_op(xo_binary_op_t op, xo_obj_t lhs, xo_obj_t rhs);

// ---- Attributes -------------------------------------------------------------------------------
// The attribute [attr] of [base], a new bound method when it is a method. Raises
// AttributeError.
xo_obj_t xo_load_attr(xo_obj_t base, qstr attr);
// [dest][0] = the function or value, [dest][1] = the self to pass or null. Raises
// AttributeError when nothing is found.
void xo_load_method(xo_obj_t base, qstr attr, xo_obj_t *dest);
// As xo_load_method, leaving [dest][0] null when nothing is found.
void xo_load_method_maybe(xo_obj_t base, qstr attr, xo_obj_t *dest);
// As the maybe form; an AttributeError (any exception with [catch_all_exc]) raised by the
// lookup leaves [dest][0] null.
void xo_load_method_protected(xo_obj_t obj, qstr attr, xo_obj_t *dest, bool catch_all_exc);
// Turns [member], found in [type]'s dictionary, into the [dest] pair for [self] (null when
// the lookup was made on the class).
void xo_convert_member_lookup(xo_obj_t self, const xo_obj_type_t *type, xo_obj_t member, xo_obj_t *dest);
// Stores [value] as [attr] of [base]; a null [value] deletes. Raises AttributeError "can't
// set attribute '%q'".
void xo_store_attr(xo_obj_t base, qstr attr, xo_obj_t value);
// The forms of the loads and the store above that skip the attribute cache's probe
// (py/attrcache.h), for callers that have just made it; they still fill the cache.
xo_obj_t xo_load_attr_uncached(xo_obj_t base, qstr attr);
void xo_load_method_uncached(xo_obj_t base, qstr attr, xo_obj_t *dest);
void xo_load_method_maybe_uncached(xo_obj_t base, qstr attr, xo_obj_t *dest);
void xo_store_attr_uncached(xo_obj_t base, qstr attr, xo_obj_t value);
// A new bound method calling [meth] with [self] in front (py/objboundmeth.cpp).
xo_obj_t xo_obj_new_bound_meth(xo_obj_t meth, xo_obj_t self);
extern const xo_obj_type_t xo_type_bound_meth;

// ---- Calls (py/runtime_call.cpp) --------------------------------------------------------------
xo_obj_t xo_call_function_0(xo_obj_t fun);
xo_obj_t xo_call_function_1(xo_obj_t fun, xo_obj_t arg);
xo_obj_t xo_call_function_2(xo_obj_t fun, xo_obj_t arg1, xo_obj_t arg2);
// Calls [fun] with [args]: [n_args] positional handles, then [n_kw] (qstr handle, value)
// pairs. Raises TypeError "'%q' object isn't callable".
xo_obj_t xo_call_function_n_kw(xo_obj_t fun, size_t n_args, size_t n_kw, const xo_obj_t *args);
// [args][0] the function, [args][1] the self or null, then the arguments as above;
// [n_args] does not count the self.
xo_obj_t xo_call_method_n_kw(size_t n_args, size_t n_kw, const xo_obj_t *args);
// A call with * and ** arguments: [args] holds the function, the self slot when
// [have_self], the positional handles, the (name, value) pairs (a null name: a **mapping in
// the value) and a small int whose bit i marks positional argument i as *iterable.
// [n_args_n_kw] packs the positional count in bits 0-7, the keyword count in bits 8-15.
// The spread arguments live on the Python stack; raises RuntimeError "pystack exhausted"
// when they do not fit there.
xo_obj_t xo_call_method_n_kw_var(bool have_self, size_t n_args_n_kw, const xo_obj_t *args);

// The spread arguments of a * / ** call, on the Python stack.
typedef struct _xo_call_args_t {
    xo_obj_t fun;
    size_t n_args;
    size_t n_kw;
    size_t n_alloc;
    xo_obj_t *args;
} xo_call_args_t;
// Fills [out] as xo_call_method_n_kw_var would before calling; the caller frees
// [out]->args with xo_pystack_free.
void xo_call_prepare_args_n_kw_var(bool have_self, size_t n_args_n_kw, const xo_obj_t *args,
                                   xo_call_args_t *out);

// Jump callbacks (py/nlr.h): restore a saved globals/locals pair; call a saved function
// with a saved argument. [ctx] is the node record below.
typedef struct _xo_globals_locals_jump_callback_t {
    nlr_jump_callback_node_t node;
    xo_obj_dict_t *globals;
    xo_obj_dict_t *locals;
} xo_globals_locals_jump_callback_t;
typedef struct _xo_call_function_1_jump_callback_t {
    nlr_jump_callback_node_t node;
    xo_obj_t func;
    xo_obj_t arg;
} xo_call_function_1_jump_callback_t;
void xo_globals_locals_set_from_nlr_jump_callback(void *ctx);
void xo_call_function_1_from_nlr_jump_callback(void *ctx);

// ---- Iteration --------------------------------------------------------------------------------
// The iternext function of [type] (a type with an iteration flag).
xo_iternext_fun_t type_get_iternext(const xo_obj_type_t *type);
// An iterator for [obj], built in [iter_buf] when that is given and the iterator is small.
// Raises TypeError "'%q' object isn't iterable".
xo_obj_t xo_getiter(xo_obj_t obj, xo_obj_iter_buf_t *iter_buf);
// The next item of [iter], or XO_OBJ_STOP_ITERATION at the end (the end's value, if any,
// in stop_iteration_arg). Raises TypeError "'%q' object isn't an iterator".
xo_obj_t xo_iternext(xo_obj_t iter);
// As xo_iternext, but a user __next__ may let StopIteration propagate.
xo_obj_t xo_iternext_allow_raise(xo_obj_t iter);
// One step of a delegated iterator for yield from: exactly one of [send_value] and
// [throw_value] is non-null; the value or exception goes to [*ret_val].
xo_vm_return_kind_t xo_resume(xo_obj_t self_in, xo_obj_t send_value, xo_obj_t throw_value, xo_obj_t *ret_val);

// ---- Unpacking and raise --------------------------------------------------------------------
// Writes element i of [seq] to [items][num-1-i]; raises ValueError "need more than %d
// values to unpack" / "too many values to unpack (expected %d)".
void xo_unpack_sequence(xo_obj_t seq, size_t num, xo_obj_t *items);
// One starred target: [num_in] bits 0-7 targets left of the star, bits 8-15 right of it.
void xo_unpack_ex(xo_obj_t seq, size_t num_in, xo_obj_t *items);
// The exception that "raise [o]" raises (a TypeError instance for a non-exception).
xo_obj_t xo_make_raise_obj(xo_obj_t o);

// ---- Operator methods -------------------------------------------------------------------------
// __getitem__, __setitem__, __delitem__ of dict and __contains__ of set and frozenset.
extern const struct _xo_obj_fun_builtin_fixed_t xo_op_getitem_obj;
extern const struct _xo_obj_fun_builtin_fixed_t xo_op_setitem_obj;
extern const struct _xo_obj_fun_builtin_fixed_t xo_op_delitem_obj;
extern const struct _xo_obj_fun_builtin_fixed_t xo_op_contains_obj;

// ---- Builtins namespace -----------------------------------------------------------------------
// The globals of the builtins module, searched after the override dictionary.
extern const xo_obj_dict_t xo_module_builtins_globals;
// The built-in next() and __build_class__ functions.
extern const struct _xo_obj_fun_builtin_var_t xo_builtin_next_obj;

// ---- Asynchronous events ----------------------------------------------------------------------
// Requests a KeyboardInterrupt at the next polling point; safe from any thread.
void xo_sched_keyboard_interrupt();
// Requests the preallocated ReloadException; safe from any thread.
void xo_sched_reload_exception();
// Makes [exc] the pending exception (replacing any earlier one); safe from any thread.
void xo_sched_exception(xo_obj_t exc);
// Delivers what was requested, per [behaviour]: raises, or drops, the pending exception.
void xo_handle_pending_internal(xo_handle_pending_behaviour_t behaviour);
// Whether an exception is pending (a relaxed read).
bool xo_pending_exception_is_set();

// ---- State accessors --------------------------------------------------------------------------
#include "py/state.h"
static inline xo_obj_dict_t *xo_globals_get() { return XO_STATE_THREAD(dict_globals); }
static inline void xo_globals_set(xo_obj_dict_t *d) { XO_STATE_THREAD(dict_globals) = d; }
static inline xo_obj_dict_t *xo_locals_get() { return XO_STATE_THREAD(dict_locals); }
static inline void xo_locals_set(xo_obj_dict_t *d) { XO_STATE_THREAD(dict_locals) = d; }
