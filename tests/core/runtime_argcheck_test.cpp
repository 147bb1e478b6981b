// Native argument checks: every count, parser and validator message, as tables.
#include "runtime_support.h"

namespace rtest {
namespace {

// One row of a table: a label shown when the row fails, the call to make, and the full text
// expected from it, exception type included.
struct message_case_t {
    const char *what;
    std::function<void()> fn;
    const char *message;  // null: returns normally
};

// Runs each row through raised_by and compares the exception as text. A null message becomes
// "(none)", so a normal return and a raise go through the same comparison. EXPECT rather than
// ASSERT lets the remaining rows run after a mismatch.
void expect_messages(const message_case_t *cases, size_t n) {
    for (size_t i = 0; i < n; i++) {
        xo_obj_t exc = raised_by(cases[i].fn);
        EXPECT_EQ(exc_text(exc), cases[i].message == nullptr ? "(none)" : cases[i].message) << cases[i].what;
    }
}

TEST_F(Runtime, CountChecks) {
    // The signatures pack the minimum and maximum positional count and whether keywords are
    // accepted. Equal bounds select the "takes 2" wording, while a range has separate wordings for
    // too few and too many.
    const uint32_t exact2 = XO_OBJ_FUN_MAKE_SIG(2, 2, false);
    const uint32_t one_to_three = XO_OBJ_FUN_MAKE_SIG(1, 3, false);
    const uint32_t kw_from_1 = XO_OBJ_FUN_MAKE_SIG(1, XO_OBJ_FUN_ARGS_MAX, true);
    // In each check the first number counts positional arguments and the second keyword arguments.
    // With 9 positional and 1 keyword against exact2 both are wrong, and the keyword message must
    // win. The range's "missing 1" is the minimum less the given count, 1 - 0. The "shared" rows
    // call the error raisers directly, without a signature.
    message_case_t cases[] = {
        {"exact, right count", [=] { xo_arg_check_num_sig(2, 0, exact2); }, nullptr},
        {"exact, too few", [=] { xo_arg_check_num_sig(1, 0, exact2); },
         "TypeError: function takes 2 positional arguments but 1 were given"},
        {"exact, too many", [=] { xo_arg_check_num_sig(3, 0, exact2); },
         "TypeError: function takes 2 positional arguments but 3 were given"},
        {"keyword before counts", [=] { xo_arg_check_num_sig(9, 1, exact2); },
         "TypeError: function doesn't take keyword arguments"},
        {"range, too few", [=] { xo_arg_check_num_sig(0, 0, one_to_three); },
         "TypeError: function missing 1 required positional arguments"},
        {"range, too many", [=] { xo_arg_check_num_sig(4, 0, one_to_three); },
         "TypeError: function expected at most 3 arguments, got 4"},
        {"range, inside", [=] { xo_arg_check_num_sig(3, 0, one_to_three); }, nullptr},
        {"keywords accepted", [=] { xo_arg_check_num_sig(1, 5, kw_from_1); }, nullptr},
        {"shared: positional count", [] { xo_arg_error_takes_positional(2, 3); },
         "TypeError: function takes 2 positional arguments but 3 were given"},
        {"shared: missing by index", [] { xo_arg_error_missing_positional_index(1); },
         "TypeError: function missing required positional argument #1"},
        {"shared: keyword-only", [] { xo_arg_error_missing_kw_only(); },
         "TypeError: function missing keyword-only argument"},
        {"shared: multiple values", [] { xo_arg_error_multiple_values(XO_QSTR_key); },
         "TypeError: function got multiple values for argument 'key'"},
    };
    expect_messages(cases, sizeof cases / sizeof cases[0]);
}

// Positions in both kArgs and the parsed values, so the order here must match the table. ARG_flag
// is the keyword end and ARG_n the keyword count.
enum { ARG_a, ARG_b, ARG_flag, ARG_n };
// Covers the different kinds of descriptor: a required object, an optional object whose default of
// 42 is a read-only constant, and two keyword-only values that are converted to bool and int. The
// union member that holds each default follows from the descriptor's kind.
const xo_arg_t kArgs[] = {
    {XO_QSTR_a, XO_ARG_REQUIRED | XO_ARG_OBJ, {.u_obj = XO_OBJ_NULL}},
    {XO_QSTR_b, XO_ARG_OBJ, {.u_rom_obj = XO_ROM_INT(42)}},
    {XO_QSTR_end, XO_ARG_KW_ONLY | XO_ARG_BOOL, {.u_bool = false}},
    {XO_QSTR_count, XO_ARG_KW_ONLY | XO_ARG_INT, {.u_int = -1}},
};

// Parses [n_pos] positional values then [n_kw] pairs from [args] into [vals].
void parse(size_t n_pos, size_t n_kw, const xo_obj_t *args, xo_arg_val_t *vals) {
    // args must hold n_pos + 2 * n_kw objects, each keyword name directly before its value. The 4
    // is the length of kArgs, and vals needs as many entries.
    xo_arg_parse_all_kw_array(n_pos, n_kw, args, 4, kArgs, vals);
}

TEST_F(Runtime, DescriptorParser) {
    // Static so that the lambdas below can use it without a capture.
    static xo_arg_val_t vals[4];
    // Stands for f(1, end=7, count=9): one positional value and two pairs, five objects in all.
    // The 7 must come out as true, and b, which is left out, as its default.
    xo_obj_t given[] = {I(1), Q(XO_QSTR_end), I(7), Q(XO_QSTR_count), I(9)};
    parse(1, 2, given, vals);
    EXPECT_EQ(vals[ARG_a].u_obj, I(1));
    EXPECT_EQ(vals[ARG_b].u_obj, I(42)) << "default, not converted";
    EXPECT_TRUE(vals[ARG_flag].u_bool) << "converted by truth";
    EXPECT_EQ(vals[ARG_n].u_int, 9);
    xo_obj_t by_kw[] = {Q(XO_QSTR_b), I(3), Q(XO_QSTR_a), I(2)};
    // The keywords come in the opposite order to the descriptors and a is given by name. The same
    // vals is reused, so the checks on flag and n also show that defaults are written again: true
    // and 9 from the first call must become false and -1.
    parse(0, 2, by_kw, vals);
    EXPECT_EQ(vals[ARG_a].u_obj, I(2));
    EXPECT_EQ(vals[ARG_b].u_obj, I(3));
    EXPECT_FALSE(vals[ARG_flag].u_bool);
    EXPECT_EQ(vals[ARG_n].u_int, -1);

    // Shared by the rows below; each one fills the entries it passes before parsing, so none
    // depends on what an earlier row left. The longest, f(1, b=2, b=3), uses five of the eight.
    static xo_obj_t a[8];
    // A keyword for a slot already filled by position is reported like an unknown name, as in f(1,
    // a=2), whereas repeating b, which is a known name, gives the "extra keyword" message. For
    // count=None the name is accepted and the conversion to int is what fails.
    message_case_t cases[] = {
        {"f()", [] { parse(0, 0, a, vals); }, "TypeError: 'a' argument required"},
        {"f(1, 2, 3)", [] { a[0] = I(1); a[1] = I(2); a[2] = I(3); parse(3, 0, a, vals); },
         "TypeError: extra positional arguments given"},
        {"f(1, a=2)", [] { a[0] = I(1); a[1] = Q(XO_QSTR_a); a[2] = I(2); parse(1, 1, a, vals); },
         "TypeError: unexpected keyword argument 'a'"},
        {"f(1, c=2)", [] { a[0] = I(1); a[1] = Q(XO_QSTR_c); a[2] = I(2); parse(1, 1, a, vals); },
         "TypeError: unexpected keyword argument 'c'"},
        {"f(1, b=2, b=3)", [] { a[0] = I(1); a[1] = Q(XO_QSTR_b); a[2] = I(2); a[3] = Q(XO_QSTR_b); a[4] = I(3); parse(1, 2, a, vals); },
         "TypeError: extra keyword arguments given"},
        {"f(1, count=None)", [] { a[0] = I(1); a[1] = Q(XO_QSTR_count); a[2] = xo_const_none; parse(1, 1, a, vals); },
         "TypeError: can't convert NoneType to int"},
    };
    expect_messages(cases, sizeof cases / sizeof cases[0]);
    // The two-descriptor table of the edge case: one positional and the keyword a.
    static const xo_arg_t two[] = {{XO_QSTR_a, XO_ARG_OBJ, {.u_obj = XO_OBJ_NULL}}, {XO_QSTR_b, XO_ARG_OBJ, {.u_obj = XO_OBJ_NULL}}};
    // One positional and one keyword make two arguments for two descriptors, so a comparison of
    // totals would find nothing wrong. The clash shows only because a is already taken by
    // position, and the message must name it.
    xo_obj_t dup[] = {I(1), Q(XO_QSTR_a), I(2)};
    EXPECT_EQ(exc_text(raised_by([&] { xo_arg_parse_all_kw_array(1, 1, dup, 2, two, vals); })),
              "TypeError: unexpected keyword argument 'a'");
}

TEST_F(Runtime, Validators) {
    // Static so that captureless lambdas can reach it, and assigned separately because an
    // initializer would run only once, leaving a repeated run with the earlier list.
    static xo_obj_t list;
    list = list_of({1});
    // The static is out of the collector's sight; this copy on the stack keeps the list.
    volatile xo_obj_t keep = list;
    // Rows marked ok test twice: the EXPECT inside the lambda checks the returned value, and the
    // null message checks that nothing was raised. Bounds are inclusive, so 3 passes a minimum of
    // 3 and 5 passes 0 to 5, while -1 and 128 both fail 0-127. A float argument may also be an
    // int, and a null object yields the given default of 1.5. An index outside its range raises
    // IndexError without naming the bounds, unlike the ValueError of int_range.
    message_case_t cases[] = {
        {"int_min ok", [] { EXPECT_EQ(xo_arg_validate_int_min(3, 3, XO_QSTR_count), 3); }, nullptr},
        {"int_min", [] { xo_arg_validate_int_min(2, 3, XO_QSTR_count); }, "ValueError: count must be >= 3"},
        {"int_range ok", [] { EXPECT_EQ(xo_arg_validate_int_range(5, 0, 5, XO_QSTR_count), 5); }, nullptr},
        {"int_range low", [] { xo_arg_validate_int_range(-1, 0, 127, XO_QSTR_count); }, "ValueError: count must be 0-127"},
        {"int_range high", [] { xo_arg_validate_int_range(128, 0, 127, XO_QSTR_count); }, "ValueError: count must be 0-127"},
        {"type_float", [] { xo_arg_validate_type_float(list, XO_QSTR_value); },
         "TypeError: value must be of type float, not list"},
        {"type_float of int", [] { EXPECT_EQ(xo_arg_validate_type_float(I(2), XO_QSTR_value), 2.0f); }, nullptr},
        {"float_non_negative default", [] { EXPECT_EQ(xo_arg_validate_obj_float_non_negative(XO_OBJ_NULL, 1.5f, XO_QSTR_value), 1.5f); }, nullptr},
        {"float_non_negative", [] { xo_arg_validate_obj_float_non_negative(xo_obj_new_float(-0.5f), 1.0f, XO_QSTR_value); },
         "ValueError: value must be >= 0"},
        {"length_min", [] { xo_arg_validate_length_min(1, 2, XO_QSTR_key); }, "ValueError: key length must be >= 2"},
        {"length", [] { xo_arg_validate_length(3, 4, XO_QSTR_key); }, "ValueError: key length must be 4"},
        {"length ok", [] { EXPECT_EQ(xo_arg_validate_length(4u, 4u, XO_QSTR_key), 4u); }, nullptr},
        {"index_range", [] { xo_arg_validate_index_range(8, 0, 7, XO_QSTR_index); }, "IndexError: index out of range"},
        {"type", [] { xo_arg_validate_type(tuple_of({}), &xo_type_list, XO_QSTR_value); },
         "TypeError: value must be of type list, not tuple"},
        {"type ok", [] { EXPECT_EQ(xo_arg_validate_type(list, &xo_type_list, XO_QSTR_value), list); }, nullptr},
        {"type_or_none", [] { xo_arg_validate_type_or_none(I(1), &xo_type_list, XO_QSTR_value); },
         "TypeError: value must be of type list or None, not int"},
        {"type_or_none None", [] { EXPECT_EQ(xo_arg_validate_type_or_none(xo_const_none, &xo_type_list, XO_QSTR_value), xo_const_none); }, nullptr},
        {"type_int", [] { xo_arg_validate_type_int(list, XO_QSTR_count); }, "TypeError: count must be of type int, not list"},
        {"type_int ok", [] { EXPECT_EQ(xo_arg_validate_type_int(I(-4), XO_QSTR_count), -4); }, nullptr},
        {"error_invalid", [] { xo_arg_error_invalid(XO_QSTR_key); }, "ValueError: Invalid key"},
        {"error_unimpl_kw", [] { xo_arg_error_unimpl_kw(); },
         "NotImplementedError: keyword argument(s) not implemented - use normal args instead"},
    };
    // The count is taken here, where cases is still an array; inside expect_messages it is only a
    // pointer.
    expect_messages(cases, sizeof cases / sizeof cases[0]);
    (void)keep;
}

}  // namespace
}  // namespace rtest
