// Unary and binary operators: the small-int fast paths against CPython over a grid of
// operands, promotion limits, reflected and in-place dispatch on native types, and the
// operator messages.
#include "runtime_support.h"

#include <map>
#include <sstream>

#include "py/objint.h"

namespace rtest {
namespace {

// Runs the runtime's operators directly through xo_binary_op and xo_unary_op and checks the
// results against real CPython output or fixed expectations. The grid test fills each operator's
// Python expression with two ints, runs all of the expressions as a single CPython script and
// compares the printed lines with its own results by position, so both lists must be built in the
// same order. The other tests pin down the edges of the small-int range, error texts, operand
// dispatch, exception matching and the method name tables. Errors are caught by raised_by, which
// gives a null object when nothing was raised.
struct binop_t {
    xo_binary_op_t op;
    const char *python;  // a format with {a} and {b}
};

// Shared by the plain and the in-place row, so both are held to the same Python text. An int can't
// be changed in place, so x <<= y must give what x << y gives.
#define SHIFT "{a} << {b}"
// Negative exponents belong to the float arithmetic and are checked there.
#define POWER "{a} ** {b}"

// In-place operators are paired with the plain expression because the text goes inside a lambda,
// where an assignment such as a += b isn't allowed.
const binop_t kBinops[] = {
    {XO_BINARY_OP_LESS, "{a} < {b}"},         {XO_BINARY_OP_MORE, "{a} > {b}"},
    {XO_BINARY_OP_LESS_EQUAL, "{a} <= {b}"},  {XO_BINARY_OP_MORE_EQUAL, "{a} >= {b}"},
    {XO_BINARY_OP_EQUAL, "{a} == {b}"},       {XO_BINARY_OP_NOT_EQUAL, "{a} != {b}"},
    {XO_BINARY_OP_OR, "{a} | {b}"},           {XO_BINARY_OP_XOR, "{a} ^ {b}"},
    {XO_BINARY_OP_AND, "{a} & {b}"},          {XO_BINARY_OP_LSHIFT, SHIFT},
    {XO_BINARY_OP_RSHIFT, "{a} >> {b}"},      {XO_BINARY_OP_ADD, "{a} + {b}"},
    {XO_BINARY_OP_SUBTRACT, "{a} - {b}"},     {XO_BINARY_OP_MULTIPLY, "{a} * {b}"},
    {XO_BINARY_OP_FLOOR_DIVIDE, "{a} // {b}"}, {XO_BINARY_OP_MODULO, "{a} % {b}"},
    {XO_BINARY_OP_POWER, POWER},
    {XO_BINARY_OP_DIVMOD, "divmod({a}, {b})"},
    {XO_BINARY_OP_INPLACE_ADD, "{a} + {b}"},  {XO_BINARY_OP_INPLACE_LSHIFT, SHIFT},
    {XO_BINARY_OP_INPLACE_FLOOR_DIVIDE, "{a} // {b}"}, {XO_BINARY_OP_INPLACE_POWER, POWER},
};

// The outer values are -2**30 and 2**30 - 1, the ends of the small-int range. 29 and 31 lie on
// either side of the shift that takes 1 out of it: 1 << 29 still fits, 1 << 31 doesn't.
const int kOperands[] = {-1073741824, -1000, -7, -3, -1, 0, 1, 2, 5, 13, 29, 31, 1073741823};

// The parentheses keep a negative operand whole: fill(POWER, -7, 2) gives (-7) ** (2), which is
// 49, while a bare -7 ** 2 would be read as -(7 ** 2), or -49.
std::string fill(std::string fmt, int a, int b) {
    for (const char *key : {"{a}", "{b}"}) {
        std::string v = std::to_string(key[1] == 'a' ? a : b);
        size_t pos;
        // The search restarts from the front after each replacement; it ends because the inserted
        // digits, sign and parentheses can't form the placeholder again.
        while ((pos = fmt.find(key)) != std::string::npos) {
            fmt.replace(pos, 3, "(" + v + ")");
        }
    }
    return fmt;
}

// Our result as CPython would print it; a float as "float"; a raised exception by its
// type name.
std::string ours(xo_binary_op_t op, int a, int b) {
    // Read only after the exception check, so a value left from an earlier call is never returned
    // for one that raised.
    static xo_obj_t result;
    xo_obj_t exc = raised_by([&] { result = xo_binary_op(op, I(a), I(b)); });
    if (exc != XO_OBJ_NULL) {
        // Matches what the script prints for a failure, type(e).__name__, so messages play no part
        // in the grid; OperatorMessages covers those.
        return qstr_str(xo_obj_get_type(exc)->name);
    }
    if (xo_obj_is_float(result)) {
        return "float";
    }
    return text_of(result);
}

// Tries 13 * 13 = 169 operand pairs for each row of kBinops, less the skipped ones. Zero divisors
// and negative shift counts stay in, so the grid also compares which exception type is raised.
TEST_F(Runtime, SmallIntBinaryOpsMatchCPython) {
    std::ostringstream script, expected_keys;
    std::vector<std::string> mine;
    // show takes a lambda so that the expression is evaluated inside the try; passed as a plain
    // value it would raise before show ran and end the script.
    script << "def show(f):\n"
              "    try:\n"
              "        r = f()\n"
              "        print('float' if isinstance(r, float) else r)\n"
              "    except OverflowError: print('OverflowError')\n"
              "    except Exception as e: print(type(e).__name__)\n";
    for (const binop_t &op : kBinops) {
        for (int a : kOperands) {
            for (int b : kOperands) {
                bool power = op.op == XO_BINARY_OP_POWER || op.op == XO_BINARY_OP_INPLACE_POWER;
                bool shift = op.op == XO_BINARY_OP_LSHIFT || op.op == XO_BINARY_OP_INPLACE_LSHIFT;
                // Results of gigabytes are left out, and so are negative exponents.
                if ((power && (b < 0 || (b > 64 && a != 0 && a != 1 && a != -1))) || (shift && b > 64 && a != 0)) {
                    // Skips the pair for the script and for mine alike, which keeps them aligned.
                    // For example, 2 ** 1073741823 is dropped, while (-1) ** 1073741823 and 0 <<
                    // 1073741823 stay because their results are small.
                    continue;
                }
                script << "show(lambda: " << fill(op.python, a, b) << ")\n";
                // The expression after the "  # " mark is a label for failure messages; it is cut
                // off again before the comparison.
                mine.push_back(ours(op.op, a, b) + "  # " + fill(op.python, a, b));
            }
        }
    }
    std::istringstream oracle(cpython_run(script.str()));
    std::string line;
    size_t i = 0;
    // Ends at the shorter of the two lists, so a script that stopped early would pass unnoticed
    // here; the count check after the loop catches it.
    for (; std::getline(oracle, line) && i < mine.size(); i++) {
        std::string got = mine[i].substr(0, mine[i].find("  # "));
        EXPECT_EQ(got, line) << mine[i];
    }
    EXPECT_EQ(i, mine.size()) << "oracle gave too few lines";
}

// Results that stay small are compared as object values with I(...). Those that leave the range
// are compared as text with CPython and then checked for the int object type.
TEST_F(Runtime, PromotionLimits) {
    // Staying small at the edge of the range; crossing it gives a big int.
    EXPECT_EQ(xo_binary_op(XO_BINARY_OP_LSHIFT, I(1), I(29)), I(1 << 29));
    // The range isn't symmetric: -1 << 30 is -2**30, its lowest value, while 1 << 30 is one above
    // its highest.
    EXPECT_EQ(xo_binary_op(XO_BINARY_OP_LSHIFT, I(-1), I(30)), I(XO_SMALL_INT_MIN));
    EXPECT_EQ(xo_binary_op(XO_BINARY_OP_LSHIFT, I(0), I(1000)), I(0));
    // A shift count beyond the word width must leave just the sign: -1 for a negative operand,
    // since the shift rounds down, and 0 for a positive one.
    EXPECT_EQ(xo_binary_op(XO_BINARY_OP_RSHIFT, I(-5), I(100)), I(-1));
    EXPECT_EQ(xo_binary_op(XO_BINARY_OP_RSHIFT, I(5), I(32)), I(0));
    EXPECT_EQ(xo_binary_op(XO_BINARY_OP_POWER, I(0), I(0)), I(1));
    EXPECT_EQ(xo_binary_op(XO_BINARY_OP_POWER, I(-2), I(29)), I(-(1 << 29)));
    xo_obj_t q = xo_binary_op(XO_BINARY_OP_TRUE_DIVIDE, I(7), I(2));
    ASSERT_TRUE(xo_obj_is_float(q));
    EXPECT_EQ(xo_obj_float_get(q), 3.5f);
    // Negating this value, taking its absolute value or dividing it by -1 gives 2**30, one more
    // than a small int can hold.
    const xo_obj_t min = I(XO_SMALL_INT_MIN);
    struct {
        const char *python;
        xo_obj_t ours;
    } big[] = {
        {"1 << 30", xo_binary_op(XO_BINARY_OP_LSHIFT, I(1), I(30))},
        {"3 << 40", xo_binary_op(XO_BINARY_OP_LSHIFT, I(3), I(40))},
        {"-1 << 31", xo_binary_op(XO_BINARY_OP_LSHIFT, I(-1), I(31))},
        {"1 << 31", xo_binary_op(XO_BINARY_OP_LSHIFT, I(1), I(31))},
        {"3 ** 40", xo_binary_op(XO_BINARY_OP_POWER, I(3), I(40))},
        {"(-2) ** 30", xo_binary_op(XO_BINARY_OP_POWER, I(-2), I(30))},
        {"-2**30 // -1", xo_binary_op(XO_BINARY_OP_FLOOR_DIVIDE, min, I(-1))},
        {"divmod(-2**30, -1)", xo_binary_op(XO_BINARY_OP_DIVMOD, min, I(-1))},
        {"-(-2**30)", xo_unary_op(XO_UNARY_OP_NEGATIVE, min)},
        {"abs(-2**30)", xo_unary_op(XO_UNARY_OP_ABS, min)},
        {"65536 * 65536", xo_binary_op(XO_BINARY_OP_MULTIPLY, I(65536), I(65536))},
        {"1073741823 + 1", xo_binary_op(XO_BINARY_OP_ADD, I(XO_SMALL_INT_MAX), I(1))},
        {"-2**30 - 1", xo_binary_op(XO_BINARY_OP_SUBTRACT, min, I(1))},
    };
    std::string script;
    for (auto &c : big) {
        // One print per entry, in table order, so that the second loop can read one line per
        // entry.
        script += std::string("print(") + c.python + ")\n";
    }
    std::istringstream oracle(cpython_run(script));
    for (auto &c : big) {
        std::string line;
        ASSERT_TRUE(std::getline(oracle, line));
        EXPECT_EQ(text_of(c.ours), line) << c.python;
        // divmod(-2**30, -1) is (1073741824, 0): the quotient is the part that outgrows the range,
        // so the tuple's first item is the one checked.
        xo_obj_t r = xo_obj_type_is(c.ours, &xo_type_tuple) ? ((xo_obj_tuple_t *)c.ours)->items[0] : c.ours;
        EXPECT_TRUE(xo_obj_type_is(r, &xo_type_int)) << c.python << " is a big int";
    }
}

// In-place failures name the plain method: += and -= end as __add__ and __sub__. For "in" the name
// is empty, since that operator has no entry in the method name table. 1 in 5 and 'a' in 5 differ
// only in the left operand, yet fail with different messages.
TEST_F(Runtime, OperatorMessages) {
    xo_obj_t list = list_of({1, 2});
    struct {
        const char *what;
        std::function<void()> fn;
        const char *message;
    } cases[] = {
        {"7 // 0", [] { xo_binary_op(XO_BINARY_OP_FLOOR_DIVIDE, I(7), I(0)); }, "ZeroDivisionError: division by zero"},
        {"7 % 0", [] { xo_binary_op(XO_BINARY_OP_MODULO, I(7), I(0)); }, "ZeroDivisionError: division by zero"},
        {"7 / 0", [] { xo_binary_op(XO_BINARY_OP_TRUE_DIVIDE, I(7), I(0)); }, "ZeroDivisionError: division by zero"},
        {"divmod(7, 0)", [] { xo_binary_op(XO_BINARY_OP_DIVMOD, I(7), I(0)); }, "ZeroDivisionError: division by zero"},
        {"1 << -1", [] { xo_binary_op(XO_BINARY_OP_LSHIFT, I(1), I(-1)); }, "ValueError: negative shift count"},
        {"1 >> -1", [] { xo_binary_op(XO_BINARY_OP_RSHIFT, I(1), I(-1)); }, "ValueError: negative shift count"},
        {"1 in 5", [] { xo_binary_op(XO_BINARY_OP_IN, I(1), I(5)); }, "TypeError: unsupported types for : 'int', 'int'"},
        {"'a' in 5", [] { xo_binary_op(XO_BINARY_OP_IN, Q(XO_QSTR_a), I(5)); }, "TypeError: 'int' object isn't iterable"},
        {"1 + 'a'", [] { xo_binary_op(XO_BINARY_OP_ADD, I(1), Q(XO_QSTR_a)); }, "TypeError: unsupported types for __add__: 'int', 'str'"},
        {"x = 1; x += 'a'", [] { xo_binary_op(XO_BINARY_OP_INPLACE_ADD, I(1), Q(XO_QSTR_a)); }, "TypeError: unsupported types for __add__: 'int', 'str'"},
        {"[1, 2] - 1", [=] { xo_binary_op(XO_BINARY_OP_SUBTRACT, list, I(1)); }, "TypeError: unsupported types for __sub__: 'list', 'int'"},
        {"1 - [1, 2]", [=] { xo_binary_op(XO_BINARY_OP_SUBTRACT, I(1), list); }, "TypeError: unsupported types for __sub__: 'int', 'list'"},
        {"x = [1, 2]; x -= 1", [=] { xo_binary_op(XO_BINARY_OP_INPLACE_SUBTRACT, list, I(1)); }, "TypeError: unsupported types for __sub__: 'list', 'int'"},
        {"-[1, 2]", [=] { xo_unary_op(XO_UNARY_OP_NEGATIVE, list); }, "TypeError: unsupported type for __neg__: 'list'"},
        {"~None", [] { xo_unary_op(XO_UNARY_OP_INVERT, xo_const_none); }, "TypeError: unsupported type for __invert__: 'NoneType'"},
    };
    for (auto &c : cases) {
        EXPECT_EQ(exc_text(raised_by(c.fn)), c.message) << c.what;
    }
}

// The steps share one list and depend on their order: the in-place add makes it [1, 2, 3], and the
// later membership and equality checks rely on the added 3.
TEST_F(Runtime, ReflectedAndInPlaceOnNativeTypes) {
    xo_obj_t list = list_of({1, 2});
    // 3 * [1, 2]: int has no answer, so the list's reflected multiply does it.
    EXPECT_EQ(ints_of(xo_binary_op(XO_BINARY_OP_MULTIPLY, I(2), list)), std::vector<int>({1, 2, 1, 2}));
    EXPECT_EQ(ints_of(xo_binary_op(XO_BINARY_OP_MULTIPLY, list, I(2))), std::vector<int>({1, 2, 1, 2}));
    EXPECT_EQ(ints_of(xo_binary_op(XO_BINARY_OP_MULTIPLY, I(2), tuple_of({7}))), std::vector<int>({7, 7}));
    // x += y on a list extends that same list; on a tuple it makes a new one.
    xo_obj_t same = xo_binary_op(XO_BINARY_OP_INPLACE_ADD, list, list_of({3}));
    EXPECT_EQ(same, list);
    EXPECT_EQ(ints_of(list), std::vector<int>({1, 2, 3}));
    xo_obj_t t = tuple_of({1});
    xo_obj_t t2 = xo_binary_op(XO_BINARY_OP_INPLACE_ADD, t, tuple_of({2}));
    // A tuple can't change, so a new object has to come back and t keeps its one item.
    EXPECT_NE(t2, t);
    EXPECT_EQ(ints_of(t2), std::vector<int>({1, 2}));
    // in: the container's own operation, else iteration.
    EXPECT_EQ(xo_binary_op(XO_BINARY_OP_IN, I(3), list), xo_const_true);
    EXPECT_EQ(xo_binary_op(XO_BINARY_OP_IN, I(9), list), xo_const_false);
    EXPECT_EQ(xo_binary_op(XO_BINARY_OP_IN, I(2), set_of({2, 4})), xo_const_true);
    EXPECT_EQ(xo_binary_op(XO_BINARY_OP_IS, list, list), xo_const_true);
    // The left list is a new object, so this passes by comparing items, unlike the identity check
    // before it.
    EXPECT_EQ(xo_binary_op(XO_BINARY_OP_EQUAL, list_of({1, 2, 3}), list), xo_const_true);
    // int against float goes to the float operations.
    EXPECT_EQ(xo_binary_op(XO_BINARY_OP_LESS, I(1), xo_obj_new_float(1.5f)), xo_const_true);
    EXPECT_EQ(xo_binary_op(XO_BINARY_OP_MORE_EQUAL, I(1), xo_obj_new_float(1.5f)), xo_const_false);
}

TEST_F(Runtime, UnaryOps) {
    EXPECT_EQ(xo_unary_op(XO_UNARY_OP_NOT, I(0)), xo_const_true);
    EXPECT_EQ(xo_unary_op(XO_UNARY_OP_NOT, list_of({})), xo_const_true);
    EXPECT_EQ(xo_unary_op(XO_UNARY_OP_NOT, list_of({1})), xo_const_false);
    // The highest small int can be negated within the range, giving -1073741823; the lowest can't,
    // as PromotionLimits shows.
    EXPECT_EQ(xo_unary_op(XO_UNARY_OP_NEGATIVE, I(XO_SMALL_INT_MAX)), I(-XO_SMALL_INT_MAX));
    // Inversion is -x - 1, so 5 gives -6.
    EXPECT_EQ(xo_unary_op(XO_UNARY_OP_INVERT, I(5)), I(-6));
    EXPECT_EQ(xo_unary_op(XO_UNARY_OP_ABS, I(-5)), I(5));
    EXPECT_EQ(xo_unary_op(XO_UNARY_OP_BOOL, I(-5)), xo_const_true);
    EXPECT_EQ(xo_unary_op(XO_UNARY_OP_HASH, I(-5)), I(-5));
    EXPECT_EQ(xo_unary_op(XO_UNARY_OP_HASH, Q(XO_QSTR_keys)), I(qstr_hash(XO_QSTR_keys)));
    // The two MAYBE operators answer null for a type without such a conversion instead of raising,
    // which leaves the choice of error to the caller.
    EXPECT_EQ(xo_unary_op(XO_UNARY_OP_INT_MAYBE, list_of({})), XO_OBJ_NULL);
    EXPECT_EQ(xo_unary_op(XO_UNARY_OP_FLOAT_MAYBE, xo_const_none), XO_OBJ_NULL);
}

// A KeyError is matched first against single classes, where its base LookupError counts as a
// match, and then against tuples, which are searched from left to right.
TEST_F(Runtime, ExceptionMatch) {
    xo_obj_t exc = xo_obj_new_exception(&xo_type_KeyError);
    xo_obj_t lookup = (xo_obj_t)&xo_type_LookupError;
    xo_obj_t good[] = {(xo_obj_t)&xo_type_ValueError, lookup, I(5)};
    EXPECT_EQ(xo_binary_op(XO_BINARY_OP_EXCEPTION_MATCH, exc, lookup), xo_const_true);
    EXPECT_EQ(xo_binary_op(XO_BINARY_OP_EXCEPTION_MATCH, exc, (xo_obj_t)&xo_type_ValueError), xo_const_false);
    // The bad item after a match is never reached; before one it is the error.
    EXPECT_EQ(xo_binary_op(XO_BINARY_OP_EXCEPTION_MATCH, exc, xo_obj_new_tuple(3, good)), xo_const_true);
    // Same items as before with the last two swapped, so the search meets 5 before it can reach
    // LookupError.
    xo_obj_t bad[] = {(xo_obj_t)&xo_type_ValueError, I(5), lookup};
    xo_obj_t t = xo_obj_new_tuple(3, bad);
    // The error names the offending item's type, int, not that of the tuple holding it.
    EXPECT_EQ(exc_text(raised_by([&] { xo_binary_op(XO_BINARY_OP_EXCEPTION_MATCH, exc, t); })),
              "TypeError: unsupported types for : 'KeyError', 'int'");
}

// The tables are indexed by operator value, so reordering the enums without the tables breaks
// these checks. An entry of 0 means that the operator has no method name.
TEST_F(Runtime, MethodNameTables) {
    std::map<int, std::string> named = {{XO_BINARY_OP_LESS, "__lt__"},    {XO_BINARY_OP_INPLACE_ADD, "__iadd__"},
                                        {XO_BINARY_OP_INPLACE_SUBTRACT, "__isub__"}, {XO_BINARY_OP_OR, "__or__"},
                                        {XO_BINARY_OP_POWER, "__pow__"},   {XO_BINARY_OP_DIVMOD, "__divmod__"},
                                        {XO_BINARY_OP_CONTAINS, "__contains__"}, {XO_BINARY_OP_REVERSE_OR, "__ror__"},
                                        {XO_BINARY_OP_REVERSE_POWER, "__rpow__"}};
    for (auto &[op, name] : named) {
        EXPECT_EQ(qstr_str(xo_binary_op_method_name[op]), name) << op;
    }
    for (int op : {XO_BINARY_OP_IN, XO_BINARY_OP_IS, XO_BINARY_OP_EXCEPTION_MATCH, XO_BINARY_OP_INPLACE_OR,
                   XO_BINARY_OP_INPLACE_MULTIPLY, XO_BINARY_OP_INPLACE_POWER}) {
        EXPECT_EQ(xo_binary_op_method_name[op], 0) << op;
    }
    // Each reflected name is "__r" + the plain name's tail.
    for (int op = XO_BINARY_OP_OR; op <= XO_BINARY_OP_POWER; op++) {
        std::string plain = qstr_str(xo_binary_op_method_name[op]);
        // Relies on the reflected operators following in the same order, 15 places after the plain
        // ones. For __or__, substr(2) leaves "or__", which gives "__ror__".
        EXPECT_EQ(qstr_str(xo_binary_op_method_name[op + 15]), "__r" + plain.substr(2)) << op;
    }
    EXPECT_EQ(qstr_str(xo_unary_op_method_name[XO_UNARY_OP_NEGATIVE]), std::string("__neg__"));
    EXPECT_EQ(xo_unary_op_method_name[XO_UNARY_OP_NOT], 0);
    EXPECT_EQ(xo_unary_op_method_name[XO_UNARY_OP_SIZEOF], 0);
}

}  // namespace
}  // namespace rtest
