// Calls through the runtime: positional and keyword layouts, method calls with and without
// self, * and ** spreading (including program code that grows a later argument while it
// runs), and a pending exception posted from another thread.
#include "runtime_support.h"

#include <thread>

#include "py/objdict.h"
#include "py/objstr.h"

namespace rtest {
namespace {

// Returns a tuple of its positional arguments followed by (name, value) per keyword, in
// the order the call passed them.
xo_obj_t echo_kw(size_t n, const xo_obj_t *args, xo_map_t *kw) {
    xo_obj_t out = xo_obj_new_list(n, const_cast<xo_obj_t *>(args));
    for (size_t i = 0; i < kw->alloc; i++) {
        if (xo_map_slot_is_filled(kw, i)) {
            xo_obj_list_append(out, kw->table[i].key);
            xo_obj_list_append(out, kw->table[i].value);
        }
    }
    return out;
}
XO_DEFINE_CONST_FUN_OBJ_KW(echo_kw_obj, 0, echo_kw);
const xo_obj_t kEcho = (xo_obj_t)&echo_kw_obj;

// An iterator that yields 0, 1, ... [count]-1 and, before each item, appends [grow] items
// to [victim]: program code that changes a later * argument while the call is spread.
struct growing_iter_t {
    xo_obj_base_t base;
    xo_obj_t victim;
    xo_int_t count;
    xo_int_t grow;
    xo_int_t next;
};

xo_obj_t growing_iternext(xo_obj_t self_in) {
    growing_iter_t *self = (growing_iter_t *)self_in;
    if (self->next >= self->count) {
        return XO_OBJ_STOP_ITERATION;
    }
    for (xo_int_t i = 0; i < self->grow; i++) {
        xo_obj_list_append(self->victim, I(100 + i));
    }
    return I(self->next++);
}
XO_DEFINE_CONST_OBJ_TYPE(growing_iter_type, XO_QSTR_iterator, XO_TYPE_FLAG_ITER_NEXT, iternext, growing_iternext);

xo_obj_t growing_iter(xo_obj_t victim, xo_int_t count, xo_int_t grow) {
    growing_iter_t *it = xo_obj_malloc(growing_iter_t, &growing_iter_type);
    it->victim = victim;
    it->count = count;
    it->grow = grow;
    it->next = 0;
    return it;
}

// The text of what echo_kw received, e.g. "[1, 2, 'k', 3]".
std::string echo_text(xo_obj_t result) {
    return text_of(result);
}

TEST_F(Runtime, PositionalAndKeywordLayout) {
    xo_obj_t args[] = {I(1), I(2), Q(XO_QSTR_key), I(3), Q(XO_QSTR_value), I(4)};
    EXPECT_EQ(echo_text(xo_call_function_n_kw(kEcho, 2, 2, args)), "[1, 2, 'key', 3, 'value', 4]");
    EXPECT_EQ(echo_text(xo_call_function_0(kEcho)), "[]");
    EXPECT_EQ(echo_text(xo_call_function_2(kEcho, I(5), I(6))), "[5, 6]");
    // A method call passes the self in front when there is one.
    xo_obj_t with_self[] = {kEcho, I(9), I(1), Q(XO_QSTR_key), I(2)};
    EXPECT_EQ(echo_text(xo_call_method_n_kw(1, 1, with_self)), "[9, 1, 'key', 2]");
    xo_obj_t without_self[] = {kEcho, XO_OBJ_NULL, I(1)};
    EXPECT_EQ(echo_text(xo_call_method_n_kw(1, 0, without_self)), "[1]");
    EXPECT_EQ(exc_text(raised_by([] { xo_call_function_0(I(5)); })), "TypeError: 'int' object isn't callable");
}

TEST_F(Runtime, StarAndDoubleStarSpreading) {
    // echo(1, *[2, 3], *(4,), *iter([5, 6]), k=8, **{'value': 9})
    xo_obj_t d = xo_obj_new_dict(1);
    xo_obj_dict_store(d, Q(XO_QSTR_value), I(9));
    xo_obj_t range_iter = xo_getiter(list_of({5, 6}), nullptr);
    xo_obj_t args[] = {kEcho, I(1), list_of({2, 3}), tuple_of({4}), range_iter,
                       Q(XO_QSTR_key), I(8), XO_OBJ_NULL, d, I(0b1110)};
    EXPECT_EQ(echo_text(xo_call_method_n_kw_var(false, 4 | (2 << 8), args)),
              "[1, 2, 3, 4, 5, 6, 'key', 8, 'value', 9]");
    // With a self slot: a null self is dropped, a real one goes first.
    xo_obj_t with_self[] = {kEcho, I(7), list_of({1, 2}), I(0b1)};
    EXPECT_EQ(echo_text(xo_call_method_n_kw_var(true, 1, with_self)), "[7, 1, 2]");
    with_self[1] = XO_OBJ_NULL;
    EXPECT_EQ(echo_text(xo_call_method_n_kw_var(true, 1, with_self)), "[1, 2]");
    // A ** key that is a str object is interned; anything else is refused.
    xo_obj_t d2 = xo_obj_new_dict(1);
    xo_obj_dict_store(d2, I(5), I(1));
    xo_obj_t bad[] = {kEcho, XO_OBJ_NULL, d2, I(0)};
    EXPECT_EQ(exc_text(raised_by([&] { xo_call_method_n_kw_var(false, 1 << 8, bad); })),
              "TypeError: can't convert 'int' object to str implicitly");
}

TEST_F(Runtime, SpreadSurvivesArgumentsGrownByProgramCode) {
    // echo(*it, *victim) where iterating it appends to victim: the size guessed from
    // victim's first length is long out of date when victim's items are copied.
    xo_obj_t victim = list_of({1});
    xo_obj_t args[] = {kEcho, growing_iter(victim, 3, 40), victim, I(0b11)};
    xo_obj_t result = xo_call_method_n_kw_var(false, 2, args);
    std::vector<int> got = ints_of(result);
    ASSERT_EQ(got.size(), 3u + 1u + 120u);
    EXPECT_EQ(got[0], 0);
    EXPECT_EQ(got[2], 2);
    EXPECT_EQ(got[3], 1);
    EXPECT_EQ(got[4], 100);
    EXPECT_EQ(got.back(), 139);
}

class SmallPystack : public Runtime {
protected:
    size_t pystack_words() const override { return 48; }
};

TEST_F(SmallPystack, SpreadThatOutgrowsThePythonStackRaises) {
    xo_obj_t victim = list_of({1});
    xo_obj_t args[] = {kEcho, growing_iter(victim, 1, 200), victim, I(0b11)};
    xo_obj_t exc = raised_by([&] { xo_call_method_n_kw_var(false, 2, args); });
    EXPECT_TRUE(raised_type(exc, &xo_type_RuntimeError)) << exc_text(exc);
    // The fixture checks that the guard words after the Python stack are untouched and
    // that the spread arguments were given back.
    EXPECT_TRUE(guard_intact());
    // The same for keywords: a ** dict grown after the size was guessed.
    xo_obj_t d = xo_obj_new_dict(0);
    for (int i = 0; i < 40; i++) {
        xo_obj_dict_store(d, XO_OBJ_NEW_QSTR(qstr_from_str(("k" + std::to_string(i)).c_str())), I(i));
    }
    xo_obj_t kw[] = {kEcho, XO_OBJ_NULL, d, I(0)};
    exc = raised_by([&] { xo_call_method_n_kw_var(false, 1 << 8, kw); });
    EXPECT_TRUE(raised_type(exc, &xo_type_RuntimeError)) << exc_text(exc);
}

TEST_F(Runtime, PendingExceptionFromAnotherThread) {
    std::thread console([] { xo_sched_keyboard_interrupt(); });
    console.join();
    EXPECT_TRUE(xo_pending_exception_is_set());
    // Callbacks only: the exception stays pending.
    xo_handle_pending_internal(XO_HANDLE_PENDING_CALLBACKS_ONLY);
    EXPECT_TRUE(xo_pending_exception_is_set());
    // Raised without the heap: the preallocated object with the shared empty traceback.
    gc_lock();
    xo_obj_t exc = raised_by([] { xo_handle_pending_internal(XO_HANDLE_PENDING_CALLBACKS_AND_EXCEPTIONS); });
    gc_unlock();
    EXPECT_EQ(exc, (xo_obj_t)&XO_STATE_VM(xo_kbd_exception));
    EXPECT_TRUE(raised_type(exc, &xo_type_KeyboardInterrupt));
    EXPECT_FALSE(xo_pending_exception_is_set());
    // Nothing pending: nothing raised.
    EXPECT_EQ(raised_by([] { xo_handle_pending_internal(XO_HANDLE_PENDING_CALLBACKS_AND_EXCEPTIONS); }), XO_OBJ_NULL);
    // A later request replaces an earlier one; the clearing form drops it.
    std::thread supervisor([] {
        xo_sched_keyboard_interrupt();
        xo_sched_reload_exception();
    });
    supervisor.join();
    exc = raised_by([] { xo_handle_pending_internal(XO_HANDLE_PENDING_CALLBACKS_AND_EXCEPTIONS); });
    EXPECT_TRUE(raised_type(exc, &xo_type_ReloadException));
    std::thread again([] { xo_sched_keyboard_interrupt(); });
    again.join();
    EXPECT_EQ(raised_by([] { xo_handle_pending_internal(XO_HANDLE_PENDING_CALLBACKS_AND_CLEAR_EXCEPTIONS); }), XO_OBJ_NULL);
    EXPECT_FALSE(xo_pending_exception_is_set());
}

TEST_F(Runtime, Unpacking) {
    xo_obj_t items[8];
    xo_unpack_sequence(tuple_of({1, 2, 3}), 3, items);
    EXPECT_EQ(items[0], I(3));
    EXPECT_EQ(items[2], I(1));
    // a, *b, c = iter([0, 1, 2, 3, 4]): items hold c, b, a.
    xo_unpack_ex(xo_getiter(list_of({0, 1, 2, 3, 4}), nullptr), 1 | (1 << 8), items);
    EXPECT_EQ(items[0], I(4));
    EXPECT_EQ(ints_of(items[1]), std::vector<int>({1, 2, 3}));
    EXPECT_EQ(items[2], I(0));
    xo_unpack_ex(list_of({0, 1, 2, 3, 4}), 1, items);
    EXPECT_EQ(ints_of(items[0]), std::vector<int>({1, 2, 3, 4}));
    EXPECT_EQ(items[1], I(0));
    struct {
        const char *python;
        std::function<void()> fn;
        const char *message;
    } cases[] = {
        {"a, b = [1]", [&] { xo_unpack_sequence(list_of({1}), 2, items); }, "ValueError: need more than 1 values to unpack"},
        {"a, b = (1, 2, 3)", [&] { xo_unpack_sequence(tuple_of({1, 2, 3}), 2, items); },
         "ValueError: too many values to unpack (expected 2)"},
        {"a, b = iter([0, 1, 2])", [&] { xo_unpack_sequence(xo_getiter(list_of({0, 1, 2}), nullptr), 2, items); },
         "ValueError: too many values to unpack (expected 2)"},
        {"a, *b, c, d = iter([1, 2])", [&] { xo_unpack_ex(xo_getiter(list_of({1, 2}), nullptr), 1 | (2 << 8), items); },
         "ValueError: need more than 1 values to unpack"},
        {"a, *b, c, d = (1, 2)", [&] { xo_unpack_ex(tuple_of({1, 2}), 1 | (2 << 8), items); },
         "ValueError: need more than 2 values to unpack"},
        {"*a, b = []", [&] { xo_unpack_ex(list_of({}), 1 << 8, items); }, "ValueError: need more than 0 values to unpack"},
        {"a, b = 5", [&] { xo_unpack_sequence(I(5), 2, items); }, "TypeError: 'int' object isn't iterable"},
    };
    for (auto &c : cases) {
        EXPECT_EQ(exc_text(raised_by(c.fn)), c.message) << c.python;
    }
}

TEST_F(Runtime, NamesAndAttributes) {
    EXPECT_EQ(xo_load_name(XO_QSTR___name__), Q(XO_QSTR___main__));
    xo_store_name(XO_QSTR_key, I(5));
    EXPECT_EQ(xo_load_global(XO_QSTR_key), I(5));
    EXPECT_EQ(xo_load_global(XO_QSTR_next), (xo_obj_t)&xo_builtin_next_obj);
    xo_delete_name(XO_QSTR_key);
    EXPECT_EQ(exc_text(raised_by([] { xo_load_name(XO_QSTR_key); })), "NameError: name 'key' isn't defined");
    EXPECT_TRUE(raised_type(raised_by([] { xo_delete_global(XO_QSTR_key); }), &xo_type_KeyError));
    // Class bodies: locals apart from globals.
    xo_obj_dict_t *locals = (xo_obj_dict_t *)xo_obj_new_dict(0);
    xo_locals_set(locals);
    xo_store_name(XO_QSTR_value, I(1));
    EXPECT_EQ(xo_load_name(XO_QSTR_value), I(1));
    EXPECT_TRUE(raised_type(raised_by([] { xo_load_global(XO_QSTR_value); }), &xo_type_NameError));
    xo_locals_set(xo_globals_get());

    xo_obj_t list = list_of({3, 1, 2});
    xo_obj_t append = xo_load_attr(list, XO_QSTR_append);
    xo_call_function_1(append, I(0));
    EXPECT_EQ(ints_of(list), std::vector<int>({3, 1, 2, 0}));
    EXPECT_EQ(xo_load_attr(list, XO_QSTR___class__), (xo_obj_t)&xo_type_list);
    EXPECT_EQ(exc_text(raised_by([&] { xo_load_attr(list, XO_QSTR_key); })),
              "AttributeError: 'list' object has no attribute 'key'");
    EXPECT_EQ(exc_text(raised_by([] { xo_load_attr((xo_obj_t)&xo_type_list, XO_QSTR_key); })),
              "AttributeError: type object 'list' has no attribute 'key'");
    EXPECT_EQ(exc_text(raised_by([&] { xo_store_attr(list, XO_QSTR_key, I(1)); })),
              "AttributeError: can't set attribute 'key'");
    // A native method taken from its class checks its self: list.append((1,), 2). (The
    // lookup through the class object itself comes with the type's attribute slot.)
    xo_map_t *methods = &((xo_obj_dict_t *)xo_type_get_slot(&xo_type_list, locals_dict))->map;
    xo_obj_t append_fun = xo_map_lookup(methods, Q(XO_QSTR_append), XO_MAP_LOOKUP)->value;
    xo_obj_t member[2] = {XO_OBJ_NULL, XO_OBJ_NULL};
    xo_convert_member_lookup(XO_OBJ_NULL, &xo_type_list, append_fun, member);
    EXPECT_EQ(member[1], XO_OBJ_NULL);
    xo_obj_t unbound = member[0];
    EXPECT_EQ(exc_text(raised_by([&] { xo_call_function_2(unbound, tuple_of({1}), I(2)); })),
              "TypeError: self must be of type list, not tuple");
    xo_call_function_2(unbound, list, I(7));
    EXPECT_EQ(ints_of(list).back(), 7);
    // __next__ of a native iterator is the built-in next bound to it.
    xo_obj_t it = xo_getiter(list, nullptr);
    xo_obj_t dest[2];
    xo_load_method(it, XO_QSTR___next__, dest);
    EXPECT_EQ(dest[0], (xo_obj_t)&xo_builtin_next_obj);
    EXPECT_EQ(xo_call_method_n_kw(0, 0, dest), I(3));
    // The protected lookup swallows only what it is told to.
    xo_load_method_protected(list, XO_QSTR_key, dest, false);
    EXPECT_EQ(dest[0], XO_OBJ_NULL);
}

}  // namespace
}  // namespace rtest
