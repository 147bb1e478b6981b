// Shared pieces of the container tests: the program entry, a fresh interpreter over a test
// heap, running code under a handler, calling methods through a type's locals dict, and
// converting between small-int containers and std::vector for comparisons.
// Include it from exactly one file of a test program.
#pragma once

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "py/gc.h"
#include "py/map.h"
#include "py/nlr.h"
#include "py/objdict.h"
#include "py/objexcept.h"
#include "py/objlist.h"
#include "py/objrange.h"
#include "py/objset.h"
#include "py/objslice.h"
#include "py/objtuple.h"
#include "py/qstr.h"
#include "py/runtime.h"
#include "py/sequence.h"
#include "py/stackctrl.h"
#include "py/objfun_native.h"
#include "py/runtime.h"
#include "py/state.h"
#include "supervisor/shared/translate/translate.h"

// The supervisor heap: these tests never let the heap grow beyond its first area.
void *port_malloc(size_t size, bool dma_capable) {
    (void)size;
    (void)dma_capable;
    return nullptr;
}
void port_free(void *ptr) { (void)ptr; }
size_t port_heap_get_largest_free_size(void) { return 0; }

namespace ctest {

inline char *main_stack_top;

// Captured text of a print sink. Plain storage: a jump may leave the printing frames.
struct capture_t {
    char text[16384];
    size_t len;
};

inline void capture_strn(void *data, const char *str, size_t len) {
    capture_t *c = static_cast<capture_t *>(data);
    size_t room = sizeof(c->text) - 1 - c->len;
    if (len > room) {
        len = room;
    }
    memcpy(c->text + c->len, str, len);
    c->len += len;
    c->text[c->len] = '\0';
}

// The text of [o] printed with [kind].
inline std::string text_of(xo_obj_t o, xo_print_kind_t kind = PRINT_REPR) {
    static capture_t cap;
    cap.len = 0;
    cap.text[0] = '\0';
    xo_print_t print = {&cap, capture_strn};
    xo_obj_print_helper(&print, o, kind);
    return std::string(cap.text, cap.len);
}

// Runs [fn] under a handler; returns what it raised, or null when it returned normally.
template <typename F>
__attribute__((noinline)) xo_obj_t raised_by(F fn) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        fn();
        nlr_pop();
        return XO_OBJ_NULL;
    }
    return static_cast<xo_obj_t>(nlr.ret_val);
}

// "TypeError: message" for the exception [exc], or "(none)" when nothing was raised.
inline std::string exc_text(xo_obj_t exc) {
    return exc == XO_OBJ_NULL ? std::string("(none)") : text_of(exc, PRINT_EXC);
}

inline bool raised_type(xo_obj_t exc, const xo_obj_type_t *type) {
    return exc != XO_OBJ_NULL && xo_obj_get_type(exc) == type;
}

inline xo_obj_t I(xo_int_t v) {
    return xo_obj_new_small_int(v);
}

// A list or tuple of small ints.
inline xo_obj_t list_of(const std::vector<int> &v) {
    xo_obj_t list = xo_obj_new_list(0, nullptr);
    for (int x : v) {
        xo_obj_list_append(list, I(x));
    }
    return list;
}
inline xo_obj_t tuple_of(const std::vector<int> &v) {
    xo_obj_t t = xo_obj_new_tuple(v.size(), nullptr);
    for (size_t i = 0; i < v.size(); i++) {
        ((xo_obj_tuple_t *)t)->items[i] = I(v[i]);
    }
    return t;
}
inline xo_obj_t set_of(const std::vector<int> &v) {
    xo_obj_t s = xo_obj_new_set(0, nullptr);
    for (int x : v) {
        xo_obj_set_store(s, I(x));
    }
    return s;
}

// The small ints that iterating [o] gives, in order.
inline std::vector<int> ints_of(xo_obj_t o) {
    std::vector<int> out;
    xo_obj_iter_buf_t buf;
    xo_obj_t it = xo_getiter(o, &buf);
    xo_obj_t item;
    while ((item = xo_iternext(it)) != XO_OBJ_STOP_ITERATION) {
        out.push_back(xo_obj_small_int_value(item));
    }
    return out;
}

inline std::vector<int> sorted_ints_of(xo_obj_t o) {
    std::vector<int> v = ints_of(o);
    std::sort(v.begin(), v.end());
    return v;
}

inline std::vector<int> vec(const int *items, int n) {
    return std::vector<int>(items, items + n);
}

// Looks [name] up on [obj]'s type and calls it with [obj] (or, for a class method, the
// type) first, then the [n_args] handles of [args] and the [n_kw] (qstr handle, value)
// pairs of [kw]. Plain arrays only: the call may raise and jump over this frame.
inline xo_obj_t call_method_kw(xo_obj_t obj, qstr name, size_t n_args, const xo_obj_t *args,
                               size_t n_kw, const xo_obj_t *kw) {
    const xo_obj_type_t *type = xo_obj_get_type(obj);
    const xo_obj_dict_t *locals = xo_type_get_slot(type, locals_dict);
    xo_map_elem_t *elem = xo_map_lookup((xo_map_t *)&locals->map, xo_obj_new_qstr(name), XO_MAP_LOOKUP);
    if (elem == nullptr) {
        ADD_FAILURE() << "no method " << qstr_str(name);
        return XO_OBJ_NULL;
    }
    xo_obj_t fun = elem->value;
    xo_obj_t all[16];
    size_t n = 0;
    if (xo_obj_type_is(fun, &xo_type_classmethod)) {
        fun = (xo_obj_t)((const xo_rom_obj_static_class_method_t *)fun)->fun;
        all[n++] = (xo_obj_t)type;
    } else {
        all[n++] = obj;
    }
    for (size_t i = 0; i < n_args; i++) {
        all[n++] = args[i];
    }
    for (size_t i = 0; i < 2 * n_kw; i++) {
        all[n++] = kw[i];
    }
    return xo_call_function_n_kw(fun, n_args + 1, n_kw, all);
}

template <typename... A>
xo_obj_t call_method(xo_obj_t obj, qstr name, A... args) {
    xo_obj_t a[] = {XO_OBJ_NULL, args...};
    return call_method_kw(obj, name, sizeof...(args), a + 1, 0, nullptr);
}

inline xo_obj_t Q(qstr q) {
    return xo_obj_new_qstr(q);
}

// A fresh interpreter: heap over a buffer of [heap_bytes], read-only interned strings,
// the preallocated exceptions prepared.
class Interp : public ::testing::Test {
protected:
    virtual size_t heap_bytes() const { return 1024 * 1024; }

    void SetUp() override {
        std::memset((void *)&xo_state_ctx, 0, sizeof(xo_state_ctx));
        xo_state_ctx.thread.stack_top = main_stack_top;
        xo_stack_set_limit(512 * 1024);
        heap_ = static_cast<uint8_t *>(std::malloc(heap_bytes()));
        gc_init(heap_, heap_ + heap_bytes());
        qstr_init();
        xo_obj_exception_initialize0(&XO_STATE_VM(xo_kbd_exception), &xo_type_KeyboardInterrupt);
        xo_obj_exception_initialize0(&XO_STATE_VM(xo_reload_exception), &xo_type_ReloadException);
    }

    void TearDown() override {
        EXPECT_EQ(XO_STATE_THREAD(nlr_top), nullptr) << "a handler was left registered";
        gc_deinit();
        std::free(heap_);
    }

    uint8_t *heap_ = nullptr;
};

}  // namespace ctest

int main(int argc, char **argv) {
    xo_stack_ctrl_init();
    ctest::main_stack_top = xo_state_ctx.thread.stack_top;
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
