// Exception attributes, the errno tables and texts, and the traceback module's printing
// rules.
#include "tests/core/exception_support.h"

#include "py/moderrno.h"
#include "py/modtraceback.h"
#include "py/objlist.h"
#include "py/objstr.h"
#include "py/objfun_native.h"
#include "py/runtime.h"
#include "py/xoerrno.h"

namespace {

using exctest::Interp;
using exctest::raised_by;
using exctest::str;
using exctest::text_of;

// Checks exception attributes, the errno tables and their texts, and what the traceback module
// prints. Loads and stores share one entry point, xo_obj_exception_attr, where dest[0] selects the
// operation on entry and carries the outcome on return: null asks for a load, and a load that
// finds nothing leaves null there. The printing tests share a two-entry ValueError from two_deep
// and reach the printer directly through tb_print or by way of the module's globals through
// call_traceback. Console output gathers in exctest::console, so a test that prints twice has to
// clear it in between.
xo_obj_t load(xo_obj_t exc, qstr attr) {
    xo_obj_t dest[2] = {XO_OBJ_NULL, XO_OBJ_NULL};
    xo_obj_exception_attr(exc, attr, dest);
    return dest[0];
}

// Stores [value] (null: delete); true when the slot accepted it.
bool store(xo_obj_t exc, qstr attr, xo_obj_t value) {
    // The sentinel in dest[0] asks for a store, with the value in dest[1]. The slot accepts by
    // setting dest[0] to null, so anything else left there means the attribute was refused.
    xo_obj_t dest[2] = {XO_OBJ_SENTINEL, value};
    xo_obj_exception_attr(exc, attr, dest);
    return dest[0] == XO_OBJ_NULL;
}

// The number of arguments decides which attributes are filled, so the cases below vary mainly in
// the length of this list.
xo_obj_t os_error(std::initializer_list<xo_obj_t> args) {
    return xo_obj_new_exception_args(&xo_type_OSError, args.size(), args.begin());
}

xo_obj_t num(int v) { return xo_obj_new_small_int(v); }

// The first argument is errno, the second strerror, the third filename and the fifth filename2;
// the fourth is skipped. The "five" row shows it: from (5, a, b, c, d) the attributes are 5, a, b
// and d, and c appears in none of them. With a single argument strerror is looked up from the
// number, giving a text, a bare name such as EAGAIN, or None for the unknown 99.
TEST_F(Interp, OSErrorFamilyAttributesFollowTheArguments) {
    xo_obj_t a = str("a"), b = str("b"), c = str("c"), d = str("d");
    struct {
        const char *what;
        xo_obj_t exc;
        xo_obj_t errno_, strerror, filename, filename2;
    } cases[] = {
        {"none", os_error({}), xo_const_none, xo_const_none, xo_const_none, xo_const_none},
        {"one known", os_error({num(XO_ENOENT)}), num(2), str("No such file/directory"), xo_const_none, xo_const_none},
        {"one name only", os_error({num(XO_EAGAIN)}), num(11), str("EAGAIN"), xo_const_none, xo_const_none},
        {"one unknown", os_error({num(99)}), num(99), xo_const_none, xo_const_none, xo_const_none},
        {"two", os_error({num(XO_EIO), a}), num(5), a, xo_const_none, xo_const_none},
        {"three", os_error({num(XO_EIO), a, b}), num(5), a, b, xo_const_none},
        {"five", os_error({num(XO_EIO), a, b, c, d}), num(5), a, b, d},
        {"subclass", xo_obj_new_exception_args(&xo_type_TimeoutError, 1, &a), a, xo_const_none,
         xo_const_none, xo_const_none},
    };
    // The "subclass" row passes a str where a number is usual: errno returns it unchanged, and
    // strerror is None because no text belongs to it.
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(load(c.exc, XO_QSTR_errno), c.errno_);
        // For the OSError family, value is another way to read errno.
        EXPECT_EQ(load(c.exc, XO_QSTR_value), c.errno_);
        xo_obj_t se = load(c.exc, XO_QSTR_strerror);
        // Compared as text, not by identity, because a strerror that was looked up need not be the
        // same object as the expected str.
        EXPECT_EQ(text_of(se, PRINT_STR), text_of(c.strerror, PRINT_STR));
        EXPECT_EQ(load(c.exc, XO_QSTR_filename), c.filename);
        EXPECT_EQ(load(c.exc, XO_QSTR_filename2), c.filename2);
    }
}

// Two kinds of "nothing" are kept apart: None means the attribute exists but has no argument
// behind it, while XO_OBJ_NULL means the type has no such attribute. A StopIteration without
// arguments gives the first, a ValueError asked for value or errno gives the second.
TEST_F(Interp, ValueIsTheFirstArgumentOfStopIterationOnly) {
    xo_obj_t five = num(5);
    EXPECT_EQ(load(xo_obj_new_exception_args(&xo_type_StopIteration, 1, &five), XO_QSTR_value), five);
    EXPECT_EQ(load(xo_obj_new_exception(&xo_type_StopIteration), XO_QSTR_value), xo_const_none);
    EXPECT_EQ(load(xo_obj_new_exception_args(&xo_type_ValueError, 1, &five), XO_QSTR_value), XO_OBJ_NULL);
    EXPECT_EQ(load(xo_obj_new_exception(&xo_type_ValueError), XO_QSTR_errno), XO_OBJ_NULL);
    EXPECT_EQ(load(xo_obj_new_exception(&xo_type_ValueError), XO_QSTR_append), XO_OBJ_NULL);
}

TEST_F(Interp, ArgsIsTheTupleAndCannotBeStored) {
    xo_obj_t one = num(1);
    xo_obj_t e = xo_obj_new_exception_args(&xo_type_ValueError, 1, &one);
    // Identity check: the load hands out the tuple the exception holds, not a copy of it.
    EXPECT_EQ(load(e, XO_QSTR_args), xo_obj_exception_get_native(e)->args);
    // These refusals are silent: the slot leaves dest[0] set and raises nothing, unlike the
    // wrongly typed chain stores tested further down, which raise TypeError.
    EXPECT_FALSE(store(e, XO_QSTR_args, xo_const_none));
    EXPECT_FALSE(store(e, XO_QSTR_value, xo_const_none));
    EXPECT_FALSE(store(e, XO_QSTR___cause__, XO_OBJ_NULL)) << "delete";
}

// The steps build on each other, since every store changes the same e and later expectations
// depend on what earlier ones left behind.
TEST_F(Interp, ChainAttributesLoadAndStore) {
    xo_obj_t e = xo_obj_new_exception(&xo_type_ValueError);
    xo_obj_t other = xo_obj_new_exception(&xo_type_TypeError);
    EXPECT_EQ(load(e, XO_QSTR___cause__), xo_const_none);
    EXPECT_EQ(load(e, XO_QSTR___context__), xo_const_none);
    EXPECT_EQ(load(e, XO_QSTR___suppress_context__), xo_const_false);
    EXPECT_EQ(load(e, XO_QSTR___traceback__), xo_const_none);

    ASSERT_TRUE(store(e, XO_QSTR___context__, other));
    EXPECT_EQ(load(e, XO_QSTR___context__), other);
    // Setting the context alone leaves the suppress flag untouched; only a store to the cause
    // turns it on.
    EXPECT_EQ(load(e, XO_QSTR___suppress_context__), xo_const_false);
    ASSERT_TRUE(store(e, XO_QSTR___cause__, other));
    EXPECT_EQ(load(e, XO_QSTR___cause__), other);
    EXPECT_EQ(load(e, XO_QSTR___suppress_context__), xo_const_true);
    // The flag accepts an int and keeps its truth value, so 0 reads back as False. This also
    // resets the flag, so that the check after the next store can show a change.
    ASSERT_TRUE(store(e, XO_QSTR___suppress_context__, num(0)));
    EXPECT_EQ(load(e, XO_QSTR___suppress_context__), xo_const_false);
    // Storing None as the cause clears the link yet still sets the suppress flag, which is what
    // "raise ... from None" relies on in Python.
    ASSERT_TRUE(store(e, XO_QSTR___cause__, xo_const_none));
    EXPECT_EQ(load(e, XO_QSTR___cause__), xo_const_none);
    EXPECT_EQ(load(e, XO_QSTR___suppress_context__), xo_const_true);

    // Without an entry, __traceback__ loads as None, so one is added to obtain a real traceback
    // object to store into e.
    xo_obj_exception_add_traceback(other, XO_QSTR__lt_stdin_gt_, 1, XO_QSTRnull);
    xo_obj_t tb = load(other, XO_QSTR___traceback__);
    ASSERT_TRUE(xo_obj_type_is(tb, &xo_type_traceback));
    ASSERT_TRUE(store(e, XO_QSTR___traceback__, tb));
    EXPECT_EQ(load(e, XO_QSTR___traceback__), tb);
    ASSERT_TRUE(store(e, XO_QSTR___traceback__, xo_const_none));
    EXPECT_EQ(load(e, XO_QSTR___traceback__), xo_const_none);
    // None is stored as the shared empty traceback object, not as a null pointer, so code that
    // reads the field can count on finding an object there.
    EXPECT_EQ(xo_obj_exception_get_native(e)->traceback, &xo_const_empty_traceback_obj);
}

TEST_F(Interp, RejectedStoresNameTheAttributeAndTheAcceptedTypes) {
    xo_obj_t e = xo_obj_new_exception(&xo_type_ValueError);
    struct {
        qstr attr;
        const char *text;
    } cases[] = {
        {XO_QSTR___cause__, "__cause__ must be of type BaseException or None, not int"},
        {XO_QSTR___context__, "__context__ must be of type BaseException or None, not int"},
        {XO_QSTR___traceback__, "__traceback__ must be of type traceback or None, not int"},
    };
    for (auto &c : cases) {
        // The int 5 is neither None nor an accepted type. The store has to raise here, and the
        // message names both the attribute and the type it was given.
        xo_obj_t raised = raised_by([&] { store(e, c.attr, num(5)); });
        ASSERT_NE(raised, XO_OBJ_NULL);
        EXPECT_EQ(xo_obj_get_type(raised), &xo_type_TypeError);
        EXPECT_EQ(text_of(raised, PRINT_STR), c.text);
    }
    // The refused value was not written: cause is still null after the exception.
    EXPECT_EQ(xo_obj_exception_get_native(e)->cause, nullptr);
}

// ---- errno ----------------------------------------------------------------------------------

// The board's numbers, which differ from Linux's in places (ETIMEDOUT is 110 there).
const struct {
    // The order of the rows matters as well as their content, because the module tables are
    // compared with them index by index. A new errno needs its row at the same position as in the
    // module.
    const char *name;
    int value;
} kErrno[] = {
    {"EPERM", 1},         {"ENOENT", 2},        {"EIO", 5},           {"EBADF", 9},
    {"EAGAIN", 11},       {"ENOMEM", 12},       {"EACCES", 13},       {"EEXIST", 17},
    {"ENODEV", 19},       {"EISDIR", 21},       {"EINVAL", 22},       {"ENOSPC", 28},
    {"EROFS", 30},        {"EOPNOTSUPP", 95},   {"ECONNRESET", 104},  {"ENOBUFS", 105},
    {"ECONNREFUSED", 111}, {"EADDRINUSE", 112}, {"ECONNABORTED", 113}, {"ETIMEDOUT", 116},
    {"EHOSTUNREACH", 118}, {"EINPROGRESS", 119}, {"EALREADY", 120},   {"ENOTCONN", 128},
};

TEST(Errno, ModuleTablesHoldEveryNumberAndName) {
    const xo_map_t &globals = xo_module_errno_globals.map;
    const xo_map_t &codes = xo_module_errno_errorcode.map;
    ASSERT_EQ(codes.used, XO_ARRAY_SIZE(kErrno));
    // The two extra entries are __name__ and errorcode, which come before the numbers.
    ASSERT_EQ(globals.used, XO_ARRAY_SIZE(kErrno) + 2);
    EXPECT_EQ(globals.table[0].key, xo_obj_new_qstr(XO_QSTR___name__));
    EXPECT_EQ(globals.table[0].value, xo_obj_new_qstr(XO_QSTR_errno));
    EXPECT_EQ(globals.table[1].key, xo_obj_new_qstr(XO_QSTR_errorcode));
    EXPECT_EQ(globals.table[1].value, (xo_obj_t)&xo_module_errno_errorcode);
    EXPECT_EQ(xo_module_errno_errorcode.base.type, &xo_type_dict);
    // Row i sits at i + 2 in the module globals and at i in errorcode. ENOENT, row 1, is therefore
    // globals.table[3] with the name as key, and codes.table[1] with the number as key.
    for (size_t i = 0; i < XO_ARRAY_SIZE(kErrno); i++) {
        SCOPED_TRACE(kErrno[i].name);
        xo_obj_t number = xo_obj_new_small_int(kErrno[i].value);
        EXPECT_STREQ(qstr_str(xo_obj_qstr_value(globals.table[i + 2].key)), kErrno[i].name);
        EXPECT_EQ(globals.table[i + 2].value, number);
        EXPECT_EQ(codes.table[i].key, number);
        EXPECT_STREQ(qstr_str(xo_obj_qstr_value(codes.table[i].value)), kErrno[i].name);
        EXPECT_STREQ(qstr_str(xo_errno_to_str(number)), kErrno[i].name);
    }
    // A number outside the table, or an object that is no number at all, gives the null qstr and
    // does not raise.
    EXPECT_EQ(xo_errno_to_str(xo_obj_new_small_int(XO_ENOSYS)), XO_QSTRnull);
    EXPECT_EQ(xo_errno_to_str(xo_const_none), XO_QSTRnull);
}

// There are three outcomes: a readable text for the common numbers, the bare name for others in
// the errno table, and nullptr for a value with neither.
TEST(Errno, TextsForTheCommonNumbersNamesForTheRest) {
    const struct {
        int value;
        const char *text;
    } cases[] = {
        {1, "Operation not permitted"}, {2, "No such file/directory"}, {5, "Input/output error"},
        {13, "Permission denied"},      {17, "File exists"},           {19, "No such device"},
        {22, "Invalid argument"},       {28, "No space left on device"}, {30, "Read-only filesystem"},
        {11, "EAGAIN"},                 {116, "ETIMEDOUT"},            {9, "EBADF"},
    };
    for (auto &c : cases) {
        char buf[50];
        // The buffer belongs to the caller, and the result may point into it, so it has to be read
        // before buf goes out of scope.
        const char *text = xo_common_errno_to_str(xo_obj_new_small_int(c.value), buf, sizeof(buf));
        ASSERT_NE(text, nullptr) << c.value;
        EXPECT_STREQ(text, c.text);
    }
    char buf[50];
    EXPECT_EQ(xo_common_errno_to_str(xo_obj_new_small_int(99), buf, sizeof(buf)), nullptr);
    EXPECT_EQ(xo_common_errno_to_str(xo_obj_new_small_int(XO_ENOTSUP), buf, sizeof(buf)), nullptr);
    EXPECT_EQ(xo_common_errno_to_str(xo_const_none, buf, sizeof(buf)), nullptr);
    // A text that does not fit the caller's buffer gives the name instead.
    char small[8];
    // "Read-only filesystem" needs 21 bytes with its terminator and only 8 are there, so the
    // 5-letter name comes back instead of a cut text.
    EXPECT_STREQ(xo_common_errno_to_str(xo_obj_new_small_int(XO_EROFS), small, sizeof(small)), "EROFS");
}

// ---- traceback.print_exception rules -------------------------------------------------------

std::string tb_print(xo_obj_t exc, xo_obj_t value, xo_obj_t tb, xo_obj_t limit, bool chain) {
    return exctest::captured([&](const xo_print_t *p) {
        xo_traceback_print_exception(p, exc, value, tb, limit, chain);
    });
}

xo_obj_t two_deep() {
    xo_obj_t v = str("v");
    xo_obj_t e = xo_obj_new_exception_args(&xo_type_ValueError, 1, &v);
    xo_obj_exception_add_traceback(e, XO_QSTR__lt_stdin_gt_, 2, qstr_from_str("f"));
    xo_obj_exception_add_traceback(e, XO_QSTR__lt_stdin_gt_, 1, XO_QSTR__lt_module_gt_);
    return e;
}

TEST_F(Interp, TracebackModulePrintsWithLimitValueAndTb) {
    xo_obj_t e = two_deep();
    // Header and entry lines end in "\r\n", but the closing exception line ends in a plain "\n".
    const std::string all = "Traceback (most recent call last):\r\n"
                            "  File \"<stdin>\", line 1, in <module>\r\n"
                            "  File \"<stdin>\", line 2, in f\r\n"
                            "ValueError: v\n";
    EXPECT_EQ(tb_print(e, XO_OBJ_NULL, XO_OBJ_NULL, xo_const_none, true), all);
    // A positive limit keeps entries from the outermost end, so 1 leaves the module line; a
    // negative one keeps them from the innermost end, so -1 leaves the line of f.
    EXPECT_EQ(tb_print(e, XO_OBJ_NULL, XO_OBJ_NULL, num(1), true),
              "Traceback (most recent call last):\r\n"
              "  File \"<stdin>\", line 1, in <module>\r\n"
              "ValueError: v\n");
    EXPECT_EQ(tb_print(e, XO_OBJ_NULL, XO_OBJ_NULL, num(-1), true),
              "Traceback (most recent call last):\r\n"
              "  File \"<stdin>\", line 2, in f\r\n"
              "ValueError: v\n");
    // A given tb replaces the exception's own for the print only.
    xo_obj_t other = xo_obj_new_exception(&xo_type_TypeError);
    // The value argument is the exception that gets printed, hence ValueError although other is a
    // TypeError. Having no traceback drops the header line too.
    EXPECT_EQ(tb_print(other, e, xo_const_none, xo_const_none, true), "ValueError: v\n");
    // A limit of 0 leaves no entries, and the header goes with them, even though a traceback was
    // passed.
    EXPECT_EQ(tb_print(e, XO_OBJ_NULL, load(e, XO_QSTR___traceback__), num(0), true), "ValueError: v\n");
    // Entries come from e, the closing line from other. An exception without arguments still
    // prints the colon and the space after its type name.
    EXPECT_EQ(tb_print(other, XO_OBJ_NULL, load(e, XO_QSTR___traceback__), xo_const_none, true),
              "Traceback (most recent call last):\r\n"
              "  File \"<stdin>\", line 1, in <module>\r\n"
              "  File \"<stdin>\", line 2, in f\r\n"
              "TypeError: \n");
    EXPECT_EQ(load(other, XO_QSTR___traceback__), xo_const_none) << "own traceback restored";
    // The same call as at the start, repeated to show that the limits and the borrowed traceback
    // left e unchanged.
    EXPECT_EQ(tb_print(e, XO_OBJ_NULL, XO_OBJ_NULL, xo_const_none, true), all);
}

TEST_F(Interp, TracebackModuleRejectsWhatItCannotPrint) {
    xo_obj_t e = two_deep();
    // Here the exception is valid and the value is not; an int cannot take its place.
    xo_obj_t raised = raised_by([&] { tb_print(e, num(3), XO_OBJ_NULL, xo_const_none, true); });
    ASSERT_NE(raised, XO_OBJ_NULL);
    EXPECT_EQ(text_of(raised, PRINT_EXC), "TypeError: invalid exception");
    raised = raised_by([&] { tb_print(e, XO_OBJ_NULL, num(3), xo_const_none, true); });
    ASSERT_NE(raised, XO_OBJ_NULL);
    EXPECT_EQ(text_of(raised, PRINT_EXC), "TypeError: tb must be of type traceback, not int");
    // The bad tb has to be refused without losing the traceback that e already had, so e is
    // printed once more.
    EXPECT_NE(tb_print(e, XO_OBJ_NULL, XO_OBJ_NULL, xo_const_none, true).find("line 2, in f"), std::string::npos)
        << "own traceback intact after the rejected tb";
}

}  // namespace

// ---- traceback module functions ------------------------------------------------------------

namespace {

// The module function [name], called with [n_args] positional values then keyword pairs.
xo_obj_t call_traceback(qstr name, size_t n_args, size_t n_kw, const xo_obj_t *args) {
    // The globals table is scanned in order and its keys compared as objects, which works because
    // equal names share one qstr. A name that is not found fails the test and returns null, not a
    // callable.
    const xo_map_t &globals = xo_module_traceback_globals.map;
    for (size_t i = 0; i < globals.used; i++) {
        if (globals.table[i].key == xo_obj_new_qstr(name)) {
            return xo_call_function_n_kw(globals.table[i].value, n_args, n_kw, args);
        }
    }
    ADD_FAILURE() << "no traceback." << qstr_str(name);
    return XO_OBJ_NULL;
}

// The single str that format_exception returned, as text.
std::string formatted(xo_obj_t result) {
    EXPECT_TRUE(xo_obj_type_is(result, &xo_type_list));
    xo_obj_list_t *list = static_cast<xo_obj_list_t *>(result);
    EXPECT_EQ(list->len, 1u);
    // The text is built from data and length, so it does not depend on a terminator or stop at an
    // embedded zero byte.
    size_t len;
    const byte *data = xo_obj_str_get_data_no_check(list->items[0], &len);
    return std::string(reinterpret_cast<const char *>(data), len);
}

TEST_F(Interp, FormatExceptionReturnsTheWholeTextAsOneStr) {
    xo_obj_t e = two_deep();
    EXPECT_EQ(formatted(call_traceback(XO_QSTR_format_exception, 1, 0, &e)), exctest::traceback_of(e));
    // Call layout: one positional value, then each keyword as a name followed by its value. This
    // is format_exception(e, limit=1).
    xo_obj_t outer[3] = {e, xo_obj_new_qstr(XO_QSTR_limit), num(1)};
    EXPECT_EQ(formatted(call_traceback(XO_QSTR_format_exception, 1, 1, outer)),
              "Traceback (most recent call last):\r\n"
              "  File \"<stdin>\", line 1, in <module>\r\n"
              "ValueError: v\n");
    xo_obj_t inner[3] = {e, xo_obj_new_qstr(XO_QSTR_limit), num(-1)};
    EXPECT_EQ(formatted(call_traceback(XO_QSTR_format_exception, 1, 1, inner)),
              "Traceback (most recent call last):\r\n"
              "  File \"<stdin>\", line 2, in f\r\n"
              "ValueError: v\n");
}

// Calls format_exception(e, file=None). The keyword itself is refused, so the None after it plays
// no part.
TEST_F(Interp, FormatExceptionHasNoFileParameter) {
    xo_obj_t args[3] = {two_deep(), xo_obj_new_qstr(XO_QSTR_file), xo_const_none};
    xo_obj_t raised = raised_by([&] { call_traceback(XO_QSTR_format_exception, 1, 1, args); });
    ASSERT_NE(raised, XO_OBJ_NULL);
    EXPECT_EQ(text_of(raised, PRINT_EXC), "TypeError: unexpected keyword argument 'file'");
}

TEST_F(Interp, PrintExceptionWritesToTheConsole) {
    xo_obj_t v = two_deep();
    xo_obj_t e = xo_obj_new_exception(&xo_type_TypeError);
    // The context is linked through the native struct, as an implicit chain would be, so the
    // default print has to show both exceptions.
    xo_obj_exception_get_native(e)->context = xo_obj_exception_get_native(v);
    EXPECT_EQ(call_traceback(XO_QSTR_print_exception, 1, 0, &e), xo_const_none);
    EXPECT_EQ(exctest::console, exctest::traceback_of(e));
    // The console collects output across calls; without this the second comparison would still see
    // the first print.
    exctest::console.clear();
    // With chain=False the ValueError in the context is left out. e has no traceback of its own,
    // so only its closing line remains.
    xo_obj_t unchained[3] = {e, xo_obj_new_qstr(XO_QSTR_chain), xo_const_false};
    call_traceback(XO_QSTR_print_exception, 1, 1, unchained);
    EXPECT_EQ(exctest::console, "TypeError: \n");
}

}  // namespace
