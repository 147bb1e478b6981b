// Exception objects: the hierarchy's type records, construction under memory exhaustion,
// messages, attributes, traceback records, chaining and the uncaught-exception printer.
#include "py/objexcept.h"

#include <cstring>

#include "py/gc.h"
#include "py/moderrno.h"
#include "py/nlr.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/runtime.h"
#include "py/state.h"
#include "supervisor/shared/translate/translate.h"

// ---- Type records -------------------------------------------------------------------------
// ORDER EXCEPTION TYPES: a parent is defined before its children.
// Each names its interned string in full: the build finds interned strings by their
// constants' spelling in the sources.
#define XO_DEFINE_ROOT_EXCEPTION(name, name_qstr)                                   \
    XO_DEFINE_CONST_OBJ_TYPE(xo_type_##name, name_qstr, 0,                          \
                             make_new, xo_obj_exception_make_new,                   \
                             print, xo_obj_exception_print,                         \
                             attr, xo_obj_exception_attr)
#define XO_DEFINE_EXCEPTION(name, name_qstr, base)                                  \
    XO_DEFINE_CONST_OBJ_TYPE(xo_type_##name, name_qstr, 0,                          \
                             make_new, xo_obj_exception_make_new,                   \
                             print, xo_obj_exception_print,                         \
                             attr, xo_obj_exception_attr,                           \
                             parent, &xo_type_##base)

XO_DEFINE_ROOT_EXCEPTION(BaseException, XO_QSTR_BaseException);
XO_DEFINE_EXCEPTION(Exception, XO_QSTR_Exception, BaseException);
XO_DEFINE_EXCEPTION(GeneratorExit, XO_QSTR_GeneratorExit, BaseException);
XO_DEFINE_EXCEPTION(KeyboardInterrupt, XO_QSTR_KeyboardInterrupt, BaseException);
XO_DEFINE_EXCEPTION(ReloadException, XO_QSTR_ReloadException, BaseException);
XO_DEFINE_EXCEPTION(SystemExit, XO_QSTR_SystemExit, BaseException);
XO_DEFINE_EXCEPTION(ArithmeticError, XO_QSTR_ArithmeticError, Exception);
XO_DEFINE_EXCEPTION(AssertionError, XO_QSTR_AssertionError, Exception);
XO_DEFINE_EXCEPTION(AttributeError, XO_QSTR_AttributeError, Exception);
XO_DEFINE_EXCEPTION(EOFError, XO_QSTR_EOFError, Exception);
XO_DEFINE_EXCEPTION(ImportError, XO_QSTR_ImportError, Exception);
XO_DEFINE_EXCEPTION(LookupError, XO_QSTR_LookupError, Exception);
XO_DEFINE_EXCEPTION(MemoryError, XO_QSTR_MemoryError, Exception);
XO_DEFINE_EXCEPTION(NameError, XO_QSTR_NameError, Exception);
XO_DEFINE_EXCEPTION(OSError, XO_QSTR_OSError, Exception);
XO_DEFINE_EXCEPTION(RuntimeError, XO_QSTR_RuntimeError, Exception);
XO_DEFINE_EXCEPTION(StopAsyncIteration, XO_QSTR_StopAsyncIteration, Exception);
XO_DEFINE_EXCEPTION(StopIteration, XO_QSTR_StopIteration, Exception);
XO_DEFINE_EXCEPTION(SyntaxError, XO_QSTR_SyntaxError, Exception);
XO_DEFINE_EXCEPTION(TypeError, XO_QSTR_TypeError, Exception);
XO_DEFINE_EXCEPTION(ValueError, XO_QSTR_ValueError, Exception);
XO_DEFINE_EXCEPTION(Warning, XO_QSTR_Warning, Exception);
XO_DEFINE_EXCEPTION(OverflowError, XO_QSTR_OverflowError, ArithmeticError);
XO_DEFINE_EXCEPTION(ZeroDivisionError, XO_QSTR_ZeroDivisionError, ArithmeticError);
XO_DEFINE_EXCEPTION(IndexError, XO_QSTR_IndexError, LookupError);
XO_DEFINE_EXCEPTION(KeyError, XO_QSTR_KeyError, LookupError);
XO_DEFINE_EXCEPTION(ConnectionError, XO_QSTR_ConnectionError, OSError);
XO_DEFINE_EXCEPTION(TimeoutError, XO_QSTR_TimeoutError, OSError);
XO_DEFINE_EXCEPTION(BrokenPipeError, XO_QSTR_BrokenPipeError, ConnectionError);
XO_DEFINE_EXCEPTION(NotImplementedError, XO_QSTR_NotImplementedError, RuntimeError);
XO_DEFINE_EXCEPTION(IndentationError, XO_QSTR_IndentationError, SyntaxError);
XO_DEFINE_EXCEPTION(UnicodeError, XO_QSTR_UnicodeError, ValueError);
XO_DEFINE_EXCEPTION(FutureWarning, XO_QSTR_FutureWarning, Warning);

// Traceback records print as "<traceback>" (the default for a type without print).
XO_DEFINE_CONST_OBJ_TYPE(xo_type_traceback, XO_QSTR_traceback, 0);

const xo_obj_traceback_t xo_const_empty_traceback_obj = {{&xo_type_traceback}, 0, 0, nullptr};

// The empty traceback is read-only; exceptions refer to it through a non-const pointer but
// never write through it (add_traceback replaces it first).
static xo_obj_traceback_t *empty_traceback() {
    return const_cast<xo_obj_traceback_t *>(&xo_const_empty_traceback_obj);
}

static xo_obj_tuple_t *empty_args() {
    return const_cast<xo_obj_tuple_t *>(&xo_const_empty_tuple_obj);
}

// ---- Classification -----------------------------------------------------------------------

// Whether [type] is [base] or derives from it, through single parents or tuples of bases.
static bool type_derives_from(const xo_obj_type_t *type, const xo_obj_type_t *base) {
    for (;;) {
        if (type == base) {
            return true;
        }
        if (!xo_type_has_slot(type, parent)) {
            return false;
        }
        const void *parent = xo_type_get_slot(type, parent);
        if (!xo_obj_type_is(parent, &xo_type_tuple)) {
            type = static_cast<const xo_obj_type_t *>(parent);
            continue;
        }
        const xo_obj_tuple_t *bases = static_cast<const xo_obj_tuple_t *>(parent);
        for (size_t i = 0; i < bases->len; i++) {
            if (type_derives_from(static_cast<const xo_obj_type_t *>(bases->items[i]), base)) {
                return true;
            }
        }
        return false;
    }
}

static bool type_is_native_exception(const xo_obj_type_t *type) {
    return xo_type_has_slot(type, make_new) &&
           xo_type_get_slot(type, make_new) == xo_obj_exception_make_new;
}

static bool type_is_exception(const xo_obj_type_t *type) {
    if (type_is_native_exception(type)) {
        return true;
    }
    return (type->flags & XO_TYPE_FLAG_USER_CLASS) != 0 &&
           type_derives_from(type, &xo_type_BaseException);
}

bool xo_obj_is_exception_type(xo_const_obj_t o) {
    return xo_obj_type_is(o, &xo_type_type) &&
           type_is_exception(static_cast<const xo_obj_type_t *>(o));
}

bool xo_obj_is_exception_instance(xo_const_obj_t o) {
    return type_is_exception(xo_obj_get_type(o));
}

bool xo_obj_is_native_exception_instance(xo_const_obj_t o) {
    return type_is_native_exception(xo_obj_get_type(o));
}

// An instance of a class of the program: its attribute map, then the native base object
// (the class machinery's record; only the position of the native part matters here).
struct derived_instance_t {
    xo_obj_base_t base;
    xo_map_t members;
    xo_obj_t subobj[1];
};

xo_obj_exception_t *xo_obj_exception_get_native(xo_const_obj_t o) {
    if (xo_obj_is_native_exception_instance(o)) {
        return static_cast<xo_obj_exception_t *>(const_cast<void *>(o));
    }
    const derived_instance_t *self = static_cast<const derived_instance_t *>(o);
    return static_cast<xo_obj_exception_t *>(self->subobj[0]);
}

bool xo_obj_exception_match(xo_const_obj_t o, const xo_obj_type_t *type) {
    const xo_obj_type_t *t = xo_obj_type_is(o, &xo_type_type)
                                 ? static_cast<const xo_obj_type_t *>(o)
                                 : xo_obj_get_type(o);
    return type_derives_from(t, type);
}

xo_obj_t xo_obj_exception_get_value(xo_obj_t exc) {
    xo_obj_exception_t *self = xo_obj_exception_get_native(exc);
    return self->args->len == 0 ? xo_const_none : self->args->items[0];
}

// ---- Construction -------------------------------------------------------------------------

void xo_obj_exception_initialize0(xo_obj_exception_t *exc, const xo_obj_type_t *type) {
    exc->base.type = type;
    exc->args = empty_args();
    xo_obj_exception_clear_traceback(exc);
}

// A new exception record, or the emergency object when the heap has none to give.
static xo_obj_exception_t *alloc_exception(const xo_obj_type_t *type) {
    xo_obj_exception_t *exc = nullptr;
    if (gc_alloc_possible()) {
        exc = m_new_obj_maybe(xo_obj_exception_t);
    }
    if (exc == nullptr) {
        exc = &XO_STATE_VM(xo_emergency_exception_obj);
    }
    xo_obj_exception_initialize0(exc, type);
    return exc;
}

// A tuple of the [n] handles [items] made without raising, or null.
static xo_obj_tuple_t *new_args_maybe(size_t n, const xo_obj_t *items) {
    if (n > (SIZE_MAX - sizeof(xo_obj_tuple_t)) / sizeof(xo_obj_t) || !gc_alloc_possible()) {
        return nullptr;
    }
    xo_obj_tuple_t *t = static_cast<xo_obj_tuple_t *>(
        m_malloc_maybe(sizeof(xo_obj_tuple_t) + n * sizeof(xo_obj_t)));
    if (t != nullptr) {
        t->len = n;
        memcpy(t->items, items, n * sizeof(xo_obj_t));
        t->base.type = &xo_type_tuple;
    }
    return t;
}

xo_obj_t xo_obj_exception_make_new(const xo_obj_type_t *type, size_t n_args, size_t n_kw,
                                   const xo_obj_t *args) {
    if (n_kw != 0) {
        xo_raise_TypeError(XO_ERROR_TEXT("function doesn't take keyword arguments"));
    }
    xo_obj_exception_t *exc = alloc_exception(type);
    if (n_args > 0) {
        xo_obj_tuple_t *t = new_args_maybe(n_args, args);
        if (t != nullptr) {
            exc->args = t;
        }
    }
    return exc;
}

xo_obj_t xo_obj_new_exception(const xo_obj_type_t *type) {
    return xo_obj_exception_make_new(type, 0, 0, nullptr);
}

xo_obj_t xo_obj_new_exception_args(const xo_obj_type_t *type, size_t n_args, const xo_obj_t *args) {
    return xo_obj_exception_make_new(type, n_args, 0, args);
}

xo_obj_t xo_obj_new_exception_msg(const xo_obj_type_t *type, xo_rom_error_text_t msg) {
    if (msg == nullptr) {
        return xo_obj_new_exception(type);
    }
    // The message stands as it is: formatting it would read arguments nobody passed.
    char text[decompress_length(msg)];
    decompress(msg, text);
    return xo_obj_new_exception_msg_varg(type, XO_ERROR_TEXT("%s"), text);
}

xo_obj_t xo_obj_new_exception_msg_varg(const xo_obj_type_t *type, xo_rom_error_text_t fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    xo_obj_t exc = xo_obj_new_exception_msg_vlist(type, fmt, ap);
    va_end(ap);
    return exc;
}

// A sink that collects a message text: in a heap block that grows as the text arrives
// (by what is needed plus 16 bytes), or in a fixed buffer. When it cannot grow, the text is
// cut at the last whole character that fits and the rest is dropped. One byte is always
// kept free for the terminator.
struct message_sink_t {
    char *buf;
    size_t alloc;
    size_t len;
    bool fixed;
    bool cut;
};

// The longest prefix of the [len] bytes at [str] that fits [room] and ends on a character
// boundary.
static size_t whole_chars_within(const char *str, size_t len, size_t room) {
    if (len <= room) {
        return len;
    }
    while (room > 0 && (static_cast<unsigned char>(str[room]) & 0xC0) == 0x80) {
        room--;
    }
    return room;
}

static void message_sink_strn(void *data, const char *str, size_t len) {
    message_sink_t *sink = static_cast<message_sink_t *>(data);
    if (sink->cut) {
        return;
    }
    if (sink->len + len + 1 > sink->alloc) {
        size_t want = sink->len + len + 1 + 16;
        char *grown = sink->fixed ? nullptr : static_cast<char *>(m_realloc_maybe(sink->buf, want, true));
        if (grown != nullptr) {
            sink->buf = grown;
            sink->alloc = want;
        } else {
            len = whole_chars_within(str, len, sink->alloc - 1 - sink->len);
            sink->cut = true;
        }
    }
    memmove(sink->buf + sink->len, str, len);  // str may be the emergency text itself
    sink->len += len;
}

// The heap blocks of a message: the str, its text buffer and the argument tuple. All or
// nothing: false (and nothing kept) when any of them cannot be had.
struct message_blocks_t {
    xo_obj_str_t *str;
    char *buf;
    xo_obj_tuple_t *args;
};

static bool alloc_message_blocks(message_blocks_t *blocks, size_t text_bytes) {
    if (!gc_alloc_possible()) {
        return false;
    }
    blocks->str = m_new_obj_maybe(xo_obj_str_t);
    blocks->buf = static_cast<char *>(m_malloc_maybe_without_collect(text_bytes));
    xo_obj_t none = xo_const_none;
    blocks->args = new_args_maybe(1, &none);
    return blocks->str != nullptr && blocks->buf != nullptr && blocks->args != nullptr;
}

// Formats [fmt] with [args] into [sink] and zero-terminates the text.
static void format_message(message_sink_t *sink, xo_rom_error_text_t fmt, va_list args) {
    xo_print_t print = {sink, message_sink_strn};
    xo_vcprintf(&print, fmt, args);
    sink->buf[sink->len] = '\0';
}

// The argument tuple of a message whose text is in [sink], using the str record [str] and
// the one-item tuple [args].
static xo_obj_tuple_t *message_args(xo_obj_str_t *str, xo_obj_tuple_t *args, const message_sink_t *sink) {
    str->data = reinterpret_cast<const byte *>(sink->buf);
    str->len = sink->len;
    str->hash = qstr_compute_hash(str->data, str->len);
    str->base.type = &xo_type_str;
    args->items[0] = str;
    return args;
}

// The shared emergency message, as a str record and a one-item tuple over the state.
static xo_obj_tuple_t *emergency_args(const message_sink_t *sink) {
    xo_emergency_message_t *em = &XO_STATE_VM(xo_emergency_message);
    static_assert(offsetof(xo_emergency_message_t, args_len) - offsetof(xo_emergency_message_t, args_base) ==
                      offsetof(xo_obj_tuple_t, len), "emergency tuple layout");
    static_assert(offsetof(xo_emergency_message_t, args_item) - offsetof(xo_emergency_message_t, args_base) ==
                      offsetof(xo_obj_tuple_t, items), "emergency tuple layout");
    static_assert(offsetof(xo_emergency_message_t, str_data) - offsetof(xo_emergency_message_t, str_base) ==
                      offsetof(xo_obj_str_t, data), "emergency str layout");
    em->args_base.type = &xo_type_tuple;
    em->args_len = 1;
    return message_args(reinterpret_cast<xo_obj_str_t *>(&em->str_base),
                        reinterpret_cast<xo_obj_tuple_t *>(&em->args_base), sink);
}

xo_obj_t xo_obj_new_exception_msg_vlist(const xo_obj_type_t *type, xo_rom_error_text_t fmt,
                                        va_list args) {
    message_blocks_t blocks = {nullptr, nullptr, nullptr};
    bool on_heap = alloc_message_blocks(&blocks, decompress_length(fmt));
    xo_obj_exception_t *exc = alloc_exception(type);
    if (on_heap) {
        message_sink_t sink = {blocks.buf, decompress_length(fmt), 0, false, false};
        format_message(&sink, fmt, args);
        exc->args = message_args(blocks.str, blocks.args, &sink);
    } else {
        // The heap cannot hold the text (it is full, locked or absent): keep the text
        // anyway, in the state, so that the error still says what went wrong.
        message_sink_t sink = {XO_STATE_VM(xo_emergency_message).text, XO_EMERGENCY_MESSAGE_BYTES, 0, true, false};
        format_message(&sink, fmt, args);
        exc->args = emergency_args(&sink);
    }
    return exc;
}

// ---- Traceback ----------------------------------------------------------------------------

// The counts of a traceback record are 16 bits wide.
#define TRACEBACK_MAX_WORDS (0xFFFF)
#define TRACEBACK_ENTRY_WORDS (3)

// Gives [exc] a traceback record of its own, without data; the emergency record when the
// heap has none to give.
static xo_obj_traceback_t *own_traceback(xo_obj_exception_t *exc) {
    if (exc->traceback != nullptr && exc->traceback != empty_traceback()) {
        return exc->traceback;
    }
    xo_obj_traceback_t *tb = nullptr;
    if (gc_alloc_possible()) {
        tb = m_new_obj_maybe(xo_obj_traceback_t);
    }
    if (tb == nullptr) {
        tb = &XO_STATE_VM(xo_emergency_traceback_obj);
    }
    tb->base.type = &xo_type_traceback;
    tb->alloc = 0;
    tb->len = 0;
    tb->data = nullptr;
    exc->traceback = tb;
    return tb;
}

// Makes room for one more entry in [tb]; false when the entry must be dropped.
static bool traceback_reserve_entry(xo_obj_traceback_t *tb) {
    if (tb->len + TRACEBACK_ENTRY_WORDS <= tb->alloc) {
        return true;
    }
    if (tb->len + TRACEBACK_ENTRY_WORDS > TRACEBACK_MAX_WORDS || !gc_alloc_possible()) {
        return false;  // the 16-bit count would wrap and the record would overrun its data
    }
    size_t words = tb->alloc + TRACEBACK_ENTRY_WORDS;
    size_t *data;
    if (tb->data == nullptr) {
        // Entries hold numbers and interned-string numbers, never heap pointers.
        data = static_cast<size_t *>(m_malloc_maybe_without_collect(words * sizeof(size_t)));
    } else {
        data = static_cast<size_t *>(m_realloc_maybe(tb->data, words * sizeof(size_t), true));
    }
    if (data == nullptr) {
        return false;
    }
    tb->data = data;
    tb->alloc = static_cast<uint16_t>(words);
    return true;
}

void xo_obj_exception_add_traceback(xo_obj_t exc, qstr file, size_t line, qstr block) {
    xo_obj_traceback_t *tb = own_traceback(xo_obj_exception_get_native(exc));
    if (!traceback_reserve_entry(tb)) {
        return;
    }
    size_t *entry = &tb->data[tb->len];
    entry[0] = file;
    entry[1] = line;
    entry[2] = block;
    tb->len = static_cast<uint16_t>(tb->len + TRACEBACK_ENTRY_WORDS);
}

void xo_obj_exception_get_traceback(xo_obj_t exc, size_t *n, size_t **values) {
    xo_obj_traceback_t *tb = xo_obj_exception_get_native(exc)->traceback;
    if (tb == nullptr) {
        *n = 0;
        *values = nullptr;
        return;
    }
    *n = tb->len;
    *values = tb->data;
}

void xo_obj_exception_clear_traceback(xo_obj_t exc) {
    xo_obj_exception_t *self = xo_obj_exception_get_native(exc);
    self->traceback = empty_traceback();
    self->cause = nullptr;
    self->context = nullptr;
    self->suppress_context = false;
    self->marked = false;
}

// ---- Print slot ---------------------------------------------------------------------------

// The message part: nothing without arguments; "[Errno n] text" for an OSError whose first
// argument is a known error number; else the single argument's str, or the whole tuple.
static void print_message(const xo_print_t *print, xo_obj_exception_t *self) {
    xo_obj_tuple_t *args = self->args;
    if (args->len == 0) {
        return;
    }
    if (self->base.type == &xo_type_OSError && args->len <= 2 &&
        xo_obj_is_small_int(args->items[0])) {
        char buf[50];
        const char *text = xo_common_errno_to_str(args->items[0], buf, sizeof(buf));
        if (text != nullptr) {
            xo_cprintf(print, XO_ERROR_TEXT("[Errno %d] %s"),
                       (int)xo_obj_small_int_value(args->items[0]), text);
            if (args->len == 2) {
                xo_print_str(print, ": ");
                xo_obj_print_helper(print, args->items[1], PRINT_STR);
            }
            return;
        }
    }
    if (args->len == 1) {
        xo_obj_print_helper(print, args->items[0], PRINT_STR);
    } else {
        xo_obj_print_helper(print, args, PRINT_REPR);
    }
}

void xo_obj_exception_print(const xo_print_t *print, xo_obj_t o, xo_print_kind_t kind) {
    xo_obj_exception_t *self = static_cast<xo_obj_exception_t *>(o);
    bool subclass = (kind & PRINT_EXC_SUBCLASS) != 0;
    xo_print_kind_t k = static_cast<xo_print_kind_t>(kind & ~PRINT_EXC_SUBCLASS);
    if (!subclass && (k == PRINT_REPR || k == PRINT_EXC)) {
        xo_print_str(print, qstr_str(self->base.type->name));
    }
    if (k == PRINT_EXC) {
        xo_print_str(print, ": ");
    }
    if (k == PRINT_EXC || k == PRINT_STR) {
        print_message(print, self);
    } else {
        xo_obj_print_helper(print, self->args, k);
    }
}

// ---- Attributes ---------------------------------------------------------------------------

static bool is_os_error(const xo_obj_exception_t *self) {
    return type_derives_from(self->base.type, &xo_type_OSError);
}

// Argument [i] of [self], or None when it has no more than [i] arguments.
static xo_obj_t arg_or_none(const xo_obj_exception_t *self, size_t i) {
    return self->args->len > i ? self->args->items[i] : xo_const_none;
}

static xo_obj_t load_strerror(const xo_obj_exception_t *self) {
    if (self->args->len >= 2) {
        return self->args->items[1];
    }
    if (self->args->len == 1) {
        qstr name = xo_errno_to_str(self->args->items[0]);
        char buf[50];
        const char *text = xo_common_errno_to_str(self->args->items[0], buf, sizeof(buf));
        if (text == nullptr) {
            return xo_const_none;
        }
        if (name != XO_QSTRnull && text == qstr_str(name)) {
            return xo_obj_new_qstr(name);
        }
        return xo_obj_new_qstr(qstr_from_str(text));
    }
    return xo_const_none;
}

// The value of the OSError-family attribute [attr], or null when [attr] is not one.
static xo_obj_t load_os_error_attr(const xo_obj_exception_t *self, qstr attr) {
    switch (attr) {
        case XO_QSTR_errno:
            return arg_or_none(self, 0);
        case XO_QSTR_strerror:
            return load_strerror(self);
        case XO_QSTR_filename:
            return self->args->len > 2 ? self->args->items[2] : xo_const_none;
        case XO_QSTR_filename2:
            return self->args->len > 4 ? self->args->items[4] : xo_const_none;
        default:
            return XO_OBJ_NULL;
    }
}

static xo_obj_t load_attr(xo_obj_exception_t *self, qstr attr) {
    switch (attr) {
        case XO_QSTR_args:
            return self->args;
        case XO_QSTR_value:
            if (self->base.type == &xo_type_StopIteration) {
                return arg_or_none(self, 0);
            }
            return is_os_error(self) ? arg_or_none(self, 0) : XO_OBJ_NULL;
        case XO_QSTR___cause__:
            return self->cause != nullptr ? static_cast<xo_obj_t>(self->cause) : xo_const_none;
        case XO_QSTR___context__:
            return self->context != nullptr ? static_cast<xo_obj_t>(self->context) : xo_const_none;
        case XO_QSTR___suppress_context__:
            return xo_obj_new_bool(self->suppress_context);
        case XO_QSTR___traceback__:
            if (self->traceback == nullptr || self->traceback == empty_traceback()) {
                return xo_const_none;
            }
            return self->traceback;
        default:
            return is_os_error(self) ? load_os_error_attr(self, attr) : XO_OBJ_NULL;
    }
}

[[noreturn]] static void raise_bad_store(qstr attr, qstr accepted, xo_obj_t value) {
    xo_raise_TypeError_varg(XO_ERROR_TEXT("%q must be of type %q or %q, not %q"), attr, accepted,
                            XO_QSTR_None, (qstr)xo_obj_get_type(value)->name);
}

// The exception instance [value] stored as a chain link, or null for None.
static xo_obj_exception_t *chain_link(qstr attr, xo_obj_t value) {
    if (value == xo_const_none) {
        return nullptr;
    }
    if (!xo_obj_is_exception_instance(value)) {
        raise_bad_store(attr, XO_QSTR_BaseException, value);
    }
    return static_cast<xo_obj_exception_t *>(value);
}

// Stores [value] into [attr]; false when [attr] cannot be stored.
static bool store_attr(xo_obj_exception_t *self, qstr attr, xo_obj_t value) {
    switch (attr) {
        case XO_QSTR___cause__:
            self->cause = chain_link(attr, value);
            self->suppress_context = true;
            return true;
        case XO_QSTR___context__:
            self->context = chain_link(attr, value);
            return true;
        case XO_QSTR___suppress_context__:
            self->suppress_context = xo_obj_is_true(value);
            return true;
        case XO_QSTR___traceback__:
            if (value == xo_const_none) {
                self->traceback = empty_traceback();
            } else if (xo_obj_type_is(value, &xo_type_traceback)) {
                self->traceback = static_cast<xo_obj_traceback_t *>(value);
            } else {
                raise_bad_store(attr, XO_QSTR_traceback, value);
            }
            return true;
        default:
            return false;
    }
}

void xo_obj_exception_attr(xo_obj_t self_in, qstr attr, xo_obj_t *dest) {
    xo_obj_exception_t *self = static_cast<xo_obj_exception_t *>(self_in);
    if (dest[0] == XO_OBJ_NULL) {
        dest[0] = load_attr(self, attr);
        return;
    }
    if (dest[1] != XO_OBJ_NULL && store_attr(self, attr, dest[1])) {
        dest[0] = XO_OBJ_NULL;  // stored
    }
}

// ---- Printing an uncaught exception -------------------------------------------------------

// Clears the mark of a chain member if printing is abandoned by a jump, so that a later
// print of the same exceptions is not cut short.
struct mark_guard_t {
    nlr_jump_callback_node_t node;
    xo_obj_exception_t *exc;
};

static void mark_guard_release(void *ctx) {
    static_cast<mark_guard_t *>(ctx)->exc->marked = false;
}

static void print_traceback_entries(const xo_print_t *print, const size_t *values, size_t n,
                                    xo_int_t limit) {
    size_t entries = n / TRACEBACK_ENTRY_WORDS;
    size_t first = entries;  // one past the outermost entry printed
    size_t last = 0;         // the innermost entry printed
    if (limit > 0 && (size_t)limit < entries) {
        last = entries - (size_t)limit;
    } else if (limit < 0) {
        // The innermost |limit| entries, still printed from the outermost inward.
        size_t count = (size_t)0 - (size_t)limit;
        if (count < entries) {
            first = count;
        }
    }
    xo_cprintf(print, XO_ERROR_TEXT("Traceback (most recent call last):\r\n"));
    for (size_t i = first; i-- > last;) {
        const size_t *entry = &values[i * TRACEBACK_ENTRY_WORDS];
        xo_cprintf(print, XO_ERROR_TEXT("  File \"%q\", line %d"), (qstr)entry[0], (int)entry[1]);
        if (entry[2] != XO_QSTRnull) {
            xo_cprintf(print, XO_ERROR_TEXT(", in %q\r\n"), (qstr)entry[2]);
        } else {
            xo_print_str(print, "\n");
        }
    }
}

// The exception that [exc] was raised from or while handling, with the heading that
// introduces [exc] after it; null when there is none to print.
static xo_obj_t chained_exception(xo_obj_exception_t *native, xo_rom_error_text_t *heading) {
    xo_obj_t chained = XO_OBJ_NULL;
    if (!native->suppress_context && native->context != nullptr) {
        chained = native->context;
        *heading = XO_ERROR_TEXT("During handling of the above exception, another exception occurred:");
    }
    if (chained == XO_OBJ_NULL || !xo_obj_is_exception_instance(chained)) {
        chained = native->cause;
        *heading = XO_ERROR_TEXT("The above exception was the direct cause of the following exception:");
    }
    if (chained == XO_OBJ_NULL || !xo_obj_is_exception_instance(chained)) {
        return XO_OBJ_NULL;
    }
    return chained;
}

static void print_marked(const xo_print_t *print, xo_obj_t exc, xo_int_t limit, bool chain);

// Prints [exc] with its chain while [exc] is marked, so that a chain leading back to it
// stops there instead of printing it again.
static void print_with_mark(const xo_print_t *print, xo_obj_t exc, xo_int_t limit, bool chain) {
    mark_guard_t guard;
    guard.exc = xo_obj_exception_get_native(exc);
    guard.exc->marked = true;
    nlr_push_jump_callback(&guard.node, mark_guard_release);
    print_marked(print, exc, limit, chain);
    nlr_pop_jump_callback(true);
}

static void print_marked(const xo_print_t *print, xo_obj_t exc, xo_int_t limit, bool chain) {
    xo_obj_exception_t *native = xo_obj_exception_get_native(exc);
    xo_rom_error_text_t heading = nullptr;
    xo_obj_t chained = chain ? chained_exception(native, &heading) : XO_OBJ_NULL;
    if (chained != XO_OBJ_NULL && !xo_obj_exception_get_native(chained)->marked) {
        print_with_mark(print, chained, limit, chain);
        xo_print_str(print, "\n");
        xo_cprintf(print, heading);
        xo_print_str(print, "\n\n");
    }
    size_t n;
    size_t *values;
    xo_obj_exception_get_traceback(exc, &n, &values);
    if (n > 0) {
        print_traceback_entries(print, values, n, limit);
    }
    xo_obj_print_helper(print, exc, PRINT_EXC);
    xo_print_str(print, "\n");
}

void xo_obj_print_exception_chain(const xo_print_t *print, xo_obj_t exc, xo_int_t limit,
                                  bool chain) {
    if (!xo_obj_is_exception_instance(exc)) {
        xo_obj_print_helper(print, exc, PRINT_EXC);
        xo_print_str(print, "\n");
        return;
    }
    if (xo_obj_exception_get_native(exc)->marked) {
        // Printing already runs for this exception (a printer re-entered from a __str__).
        print_marked(print, exc, limit, chain);
        return;
    }
    print_with_mark(print, exc, limit, chain);
}

void xo_obj_print_exception_with_limit(const xo_print_t *print, xo_obj_t exc, xo_int_t limit) {
    xo_obj_print_exception_chain(print, exc, limit, true);
}

void xo_obj_print_exception(const xo_print_t *print, xo_obj_t exc) {
    xo_obj_print_exception_with_limit(print, exc, 0);
}
