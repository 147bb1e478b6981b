// The raising functions of the runtime: build an exception, deliver it by non-local return.
#include <cstdarg>

#include "py/gc.h"
#include "py/nlr.h"
#include "py/objexcept.h"
#include "py/runtime.h"
#include "supervisor/shared/translate/translate.h"

// Takes a fixed message without formatting. Like the other functions here it does not return, so
// callers need no code after it.
void xo_raise_msg(const xo_obj_type_t *type, xo_rom_error_text_t msg) {
    nlr_raise(xo_obj_new_exception_msg(type, msg));
}

// The body of every _varg form: [type] with [fmt] formatted from the caller's arguments.
// A va_list cannot be handed on through "...", so each form opens its own.
#define RAISE_FORMATTED(type, fmt)                                       \
    do {                                                                 \
        va_list ap;                                                      \
        va_start(ap, fmt);                                               \
        xo_obj_t exc = xo_obj_new_exception_msg_vlist((type), (fmt), ap); \
        va_end(ap);                                                      \
        nlr_raise(exc);                                                  \
    } while (0)

// fmt must stay the last named parameter, because the macro passes it to va_start. The message is
// built and the va_list closed before the jump, which would otherwise skip va_end.
void xo_raise_msg_varg(const xo_obj_type_t *type, xo_rom_error_text_t fmt, ...) {
    RAISE_FORMATTED(type, fmt);
}

void xo_raise_msg_str(const xo_obj_type_t *type, const char *text) {
    // A null text yields an exception with no arguments, instead of one holding an empty message.
    // The branch needs no return because nlr_raise never comes back.
    if (text == nullptr) {
        nlr_raise(xo_obj_new_exception(type));
    }
    // The text goes through "%s" and not as the format itself, so a percent sign in it is copied
    // literally.
    xo_raise_msg_varg(type, XO_ERROR_TEXT("%s"), text);
}

// Builds the exception through its constructor with one positional and no keyword arguments, so
// arg itself becomes the argument, not a string made from it.
void xo_raise_type_arg(const xo_obj_type_t *type, xo_obj_t arg) {
    nlr_raise(xo_obj_exception_make_new(type, 1, 0, &arg));
}

// The per-type forms.
#define XO_DEFINE_RAISE(name)                                   \
    void xo_raise_##name(xo_rom_error_text_t msg) {             \
        xo_raise_msg(&xo_type_##name, msg);                     \
    }
// Each expansion formats its own arguments, since it could not forward them to xo_raise_msg_varg.
#define XO_DEFINE_RAISE_VARG(name)                              \
    void xo_raise_##name##_varg(xo_rom_error_text_t fmt, ...) { \
        RAISE_FORMATTED(&xo_type_##name, fmt);                  \
    }

// The name is used twice: ValueError gives xo_raise_ValueError, which raises xo_type_ValueError. A
// type needs both lines to get both the plain and the formatted form.
XO_DEFINE_RAISE(ValueError)
XO_DEFINE_RAISE_VARG(ValueError)
XO_DEFINE_RAISE(TypeError)
XO_DEFINE_RAISE_VARG(TypeError)
XO_DEFINE_RAISE(AttributeError)
XO_DEFINE_RAISE(RuntimeError)
XO_DEFINE_RAISE_VARG(RuntimeError)
XO_DEFINE_RAISE(IndexError)
XO_DEFINE_RAISE_VARG(IndexError)
XO_DEFINE_RAISE(NotImplementedError)
XO_DEFINE_RAISE_VARG(NotImplementedError)
XO_DEFINE_RAISE_VARG(OverflowError)

void xo_raise_OSError_msg(xo_rom_error_text_t msg) {
    xo_raise_msg(&xo_type_OSError, msg);
}

void xo_raise_OSError(int errno_) {
    xo_raise_type_arg(&xo_type_OSError, xo_obj_new_small_int(errno_));
}

// The arguments keep this order, number first and text second, which is how Python's OSError tells
// errno from the message.
void xo_raise_OSError_errno_str(int errno_, xo_obj_t str) {
    xo_obj_t args[2] = {xo_obj_new_small_int(errno_), str};
    nlr_raise(xo_obj_new_exception_args(&xo_type_OSError, 2, args));
}

void xo_raise_StopIteration(xo_obj_t arg) {
    // Only XO_OBJ_NULL means "no value". None is an ordinary object here and becomes the
    // exception's argument.
    if (arg == XO_OBJ_NULL) {
        nlr_raise(xo_obj_new_exception(&xo_type_StopIteration));
    }
    xo_raise_type_arg(&xo_type_StopIteration, arg);
}

void xo_raise_TypeError_int_conversion(xo_const_obj_t obj) {
    // Names the type and not the value: a list gives "can't convert list to int".
    xo_raise_TypeError_varg(XO_ERROR_TEXT("can't convert %s to int"), xo_obj_get_type_str(obj));
}

void xo_raise_ZeroDivisionError() {
    xo_raise_msg(&xo_type_ZeroDivisionError, XO_ERROR_TEXT("division by zero"));
}

void xo_raise_recursion_depth() {
    xo_raise_RuntimeError(XO_ERROR_TEXT("maximum recursion depth exceeded"));
}

void m_malloc_fail(size_t num_bytes) {
    // The lock is tested first because then the requested size is not the cause. Otherwise the
    // size is reported: 1024 gives "allocating 1024 bytes".
    if (gc_is_locked()) {
        xo_raise_msg(&xo_type_MemoryError, XO_ERROR_TEXT("memory allocation failed, heap is locked"));
    }
    xo_raise_msg_varg(&xo_type_MemoryError,
                      XO_ERROR_TEXT("memory allocation failed, allocating %u bytes"), (unsigned)num_bytes);
}
