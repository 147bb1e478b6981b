// Named tuples from Python code: construction by position and keyword with its errors,
// printing, field attributes, and the tuple behaviour they inherit, against CPython's
// collections.namedtuple.
#include <cstring>

#include "py/objlist.h"
#include "py/objnamedtuple.h"
#include "py/objstr.h"
#include "tests/vm/vm_support.h"

namespace {

using vmtest::VmTest;

// Each line prints a result or the name of the exception raised; the messages are the
// system's own, so only the types are compared.
const char *kProgram = R"(
def show(f):
    try:
        print(f())
    except Exception as e:
        print(tname(e))
show(lambda: P(1, 2))
show(lambda: P(1, y=2))
show(lambda: P(y='b', x='a'))
show(lambda: repr(P(1, (2,))))
show(lambda: str(P('s', 1.5)))
show(lambda: P(1))
show(lambda: P(1, 2, 3))
show(lambda: P(1, x=2))
show(lambda: P(1, z=2))
p = P(3, 4)
show(lambda: p.x + p.y)
show(lambda: (p[0], p[-1], p[0:1], len(p)))
show(lambda: p == (3, 4))
show(lambda: (3, 4) == p)
show(lambda: p < (3, 5))
show(lambda: hash(p) == hash((3, 4)))
show(lambda: p + (5,))
show(lambda: list(p))
show(lambda: isinstance(p, tuple))
show(lambda: p.count(3))
show(lambda: p.index(4))
show(lambda: p.z)
def store():
    p.x = 5
show(store)
show(lambda: p)
a, b = p
show(lambda: a * b)
show(lambda: Q())
)";

TEST_F(VmTest, NamedTuplesBehaveAsCPythonsDo) {
    xo_obj_dict_t *ns = new_namespace();
    xo_obj_t fields[2] = {XO_OBJ_NEW_QSTR(qstr_from_str("x")), xo_obj_new_str("y", 1)};
    xo_obj_dict_store(ns, XO_OBJ_NEW_QSTR(qstr_from_str("P")),
                      xo_obj_new_namedtuple_type(qstr_from_str("P"), 2, fields));
    xo_obj_dict_store(ns, XO_OBJ_NEW_QSTR(qstr_from_str("Q")),
                      xo_obj_new_namedtuple_type(qstr_from_str("Q"), 0, nullptr));
    std::string expected = cpython(
        "from collections import namedtuple\nP = namedtuple('P', 'x y')\nQ = namedtuple('Q', '')\n" +
        std::string(kProgram));
    EXPECT_EQ(run(kProgram, ns), expected);
}

// The constant form (used by built-in modules) is the same type as the heap form.
const xo_rom_namedtuple_type_t<3> kRomType =
    xo_rom_namedtuple_type(XO_QSTR_tuple, XO_QSTR_x, XO_QSTR_y, XO_QSTR_z);

TEST_F(VmTest, ConstantNamedTupleTypesWorkLikeMadeOnes) {
    const xo_obj_type_t *type = (const xo_obj_type_t *)&kRomType;
    EXPECT_TRUE(xo_type_is_namedtuple(type));
    EXPECT_FALSE(xo_type_is_namedtuple(&xo_type_tuple));
    xo_obj_t items[3] = {xo_obj_new_small_int(1), xo_obj_new_small_int(2), xo_const_none};
    xo_obj_dict_t *ns = new_namespace();
    xo_obj_dict_store(ns, XO_OBJ_NEW_QSTR(qstr_from_str("t")), xo_obj_new_namedtuple(type, items));
    EXPECT_EQ(run("print(t, t.y, t[2], t == (1, 2, None))", ns),
              "tuple(x=1, y=2, z=None) 2 None True\n");
}

// Regression guard for the keyword errors' messages, which the system fixes.
TEST_F(VmTest, NamedTupleKeywordErrorsNameTheField) {
    xo_obj_dict_t *ns = new_namespace();
    xo_obj_t fields[2] = {XO_OBJ_NEW_QSTR(qstr_from_str("x")), XO_OBJ_NEW_QSTR(qstr_from_str("y"))};
    xo_obj_dict_store(ns, XO_OBJ_NEW_QSTR(qstr_from_str("P")),
                      xo_obj_new_namedtuple_type(qstr_from_str("P"), 2, fields));
    EXPECT_EQ(run("P(1, x=2)", ns), "! TypeError: function got multiple values for argument 'x'\n");
    EXPECT_EQ(run("P(1, w=2)", ns), "! TypeError: unexpected keyword argument 'w'\n");
    EXPECT_EQ(run("P(1)", ns), "! TypeError: function takes 2 positional arguments but 1 were given\n");
    EXPECT_EQ(run("P(1, 2).x = 3", ns), "! AttributeError: can't set attribute\n");
}

}  // namespace

namespace {

// The field specifications collections.namedtuple takes, against CPython's.
TEST_F(VmTest, NamedTupleFieldsFromTextTupleOrList) {
    xo_obj_dict_t *ns = new_namespace();
    const char *specs[][2] = {{"A", "x y"}, {"B", "  lead\ttab\nnl  "}, {"C", ""}};
    for (auto &spec : specs) {
        xo_obj_dict_store(ns, XO_OBJ_NEW_QSTR(qstr_from_str(spec[0])),
                          xo_obj_namedtuple_type_from_fields(
                              qstr_from_str(spec[0]), xo_obj_new_str(spec[1], std::strlen(spec[1]))));
    }
    xo_obj_t names[2] = {XO_OBJ_NEW_QSTR(qstr_from_str("p")), XO_OBJ_NEW_QSTR(qstr_from_str("q"))};
    xo_obj_dict_store(ns, XO_OBJ_NEW_QSTR(qstr_from_str("D")),
                      xo_obj_namedtuple_type_from_fields(qstr_from_str("D"), xo_obj_new_tuple(2, names)));
    xo_obj_dict_store(ns, XO_OBJ_NEW_QSTR(qstr_from_str("E")),
                      xo_obj_namedtuple_type_from_fields(qstr_from_str("E"), xo_obj_new_list(2, names)));
    const char *program = "print(A(1, 2), B(1, 2, 3), C(), D(q=1, p=2), E(3, 4).q)\n";
    EXPECT_EQ(run(program, ns),
              cpython("from collections import namedtuple as nt\n"
                      "A = nt('A', 'x y'); B = nt('B', '  lead\\ttab\\nnl  '); C = nt('C', '')\n"
                      "D = nt('D', ('p', 'q')); E = nt('E', ['p', 'q'])\n" +
                      std::string(program)));
}

// Attribute tuples: items by index and by name, printed with their names, tuples to
// isinstance and equal to plain ones, read-only.
const qstr kAttrFields[] = {XO_QSTR_x, XO_QSTR_y};

TEST_F(VmTest, AttributeTuplesAreNamedReadOnlyTuples) {
    xo_obj_t items[2] = {xo_obj_new_small_int(7), XO_OBJ_NEW_QSTR(qstr_from_str("s"))};
    xo_obj_dict_t *ns = new_namespace();
    xo_obj_dict_store(ns, XO_OBJ_NEW_QSTR(qstr_from_str("a")), xo_obj_new_attrtuple(kAttrFields, 2, items));
    EXPECT_EQ(run("print(a, a.x, a.y, a[1], len(a), a == (7, 's'), (7, 's') == a, list(a), a[:1])\n"
                  "print(isinstance(a, tuple), hash(a) == hash((7, 's')), a + (1,))\n",
                  ns),
              "(x=7, y='s') 7 s s 2 True True [7, 's'] (7,)\nTrue True (7, 's', 1)\n");
    EXPECT_EQ(run("a.x = 1", ns), "! AttributeError: can't set attribute\n");
    EXPECT_EQ(run("a.z", ns), "! AttributeError: 'tuple' object has no attribute 'z'\n");
}

}  // namespace
