// Interpreter tests: exception blocks crossed by break, continue and return, with blocks,
// generators (send, throw, close, yield from), exception chaining, small-int arithmetic;
// each program's output is compared with CPython's.
#include "tests/vm/vm_support.h"

namespace {

using vmtest::VmTest;

// A context manager with a native type: __enter__ prints "enter"; __exit__ prints "exit"
// and the exception type's name (or None) and suppresses the exception for `cms` only.
xo_obj_t manager_enter(xo_obj_t self) {
    // Appends to the same buffer as the programs' print(), so these lines keep their order among
    // the program's own. The result is what a with statement binds after "as", here the manager
    // itself.
    vmtest::printed += "enter\n";
    return self;
}
XO_DEFINE_CONST_FUN_OBJ_1(manager_enter_obj, manager_enter);

// Declared ahead to break a cycle: manager_exit compares against this object, whose type refers to
// the locals table, which in turn refers to manager_exit.
extern const xo_obj_base_t manager_suppress;

// Takes the manager in args[0] and the exception's type, value and traceback after it. When the
// block is left without an exception, by its end, break, continue or return, the type is None.
xo_obj_t manager_exit(size_t n_args, const xo_obj_t *args) {
    (void)n_args;
    vmtest::printed += "exit ";
    // Anything but None is taken to be a type object, and its bare name is printed, as t.__name__
    // gives it on the CPython side. For a KeyError the line is "exit KeyError".
    vmtest::printed += args[1] == xo_const_none ? "None" : qstr_str(((const xo_obj_type_t *)args[1])->name);
    vmtest::printed += "\n";
    // The two managers share one type and have no fields, so the address is what tells them apart.
    // A true result makes the with statement swallow the exception; for cm it is false and the
    // exception goes on.
    return xo_obj_new_bool(args[0] == (xo_obj_t)&manager_suppress);
}
// Minimum and maximum are both 4, self plus the three exception arguments, so manager_exit can
// read args[1] without checking n_args.
XO_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(manager_exit_obj, 4, 4, manager_exit);

const xo_rom_map_elem_t manager_locals_table[] = {
    {XO_ROM_QSTR(XO_QSTR___enter__), XO_ROM_PTR(&manager_enter_obj)},
    {XO_ROM_QSTR(XO_QSTR___exit__), XO_ROM_PTR(&manager_exit_obj)},
};
XO_DEFINE_CONST_DICT(manager_locals, manager_locals_table);
XO_DEFINE_CONST_OBJ_TYPE(manager_type, XO_QSTR_object, 0, locals_dict, &manager_locals);
// Both objects consist of the header alone. They are static constants outside the collected heap,
// so their addresses stay fixed and the comparison in manager_exit holds for the whole run.
const xo_obj_base_t manager_plain = {&manager_type};
const xo_obj_base_t manager_suppress = {&manager_type};

// The Python twins of the native managers, for the CPython side alone. Their output must match
// manager_enter and manager_exit character for character: print puts one space between its
// arguments, so print('exit', 'None') gives the same "exit None" line as the native code. A change
// to one side's text needs the same change on the other.
const char *kManagerPrelude =
    "class _M:\n"
    "    def __init__(s, sup): s.sup = sup\n"
    "    def __enter__(s): print('enter'); return s\n"
    "    def __exit__(s, t, v, tb): print('exit', 'None' if t is None else t.__name__); return s.sup\n"
    "cm = _M(False)\n"
    "cms = _M(True)\n";

class VmFlowTest : public VmTest {
protected:
    // Output of [src] here and on CPython, with the two context managers defined.
    void expect_like_cpython(const std::string &src) {
        // A new namespace per program keeps the globals of one, such as f, g or x, from hiding a
        // missing name in the next.
        xo_obj_dict_t *ns = new_namespace();
        xo_obj_dict_store(ns, XO_OBJ_NEW_QSTR(qstr_from_str("cm")), (xo_obj_t)&manager_plain);
        xo_obj_dict_store(ns, XO_OBJ_NEW_QSTR(qstr_from_str("cms")), (xo_obj_t)&manager_suppress);
        std::string ours = run(src, ns);
        // The managers are put in front of the program here, and cpython() puts the definition of
        // tname in front of that. On our side the same names come from the namespace instead, so
        // [src] itself is identical for both.
        std::string theirs = cpython(std::string(kManagerPrelude) + src);
        // Two empty outputs would compare equal, so a reference run that printed nothing must not
        // pass as agreement. A program given to this method therefore has to print something.
        EXPECT_FALSE(theirs.empty()) << src;
        // If an exception escapes on our side, run() adds a "! Type: message" line to ours, so it
        // shows up as a difference in the output.
        EXPECT_EQ(ours, theirs) << src;
    }
};

// Adjacent literals join into one program, and the comma ends it; without that comma two programs
// would merge. Take the first: i=0 continues and prints "inner finally 0" and "outer finally 0";
// i=1 raises, so "except 1" comes before its two finally lines; i=2 breaks, still runs both
// finally blocks, and f() returns 2. In the second, g prints six "fin" lines, up to "fin 2 3", and
// then returns 23 from inside two loops whose iterators must be dropped.
const char *const kFlowPrograms[] = {
    // break and continue through nested try/except/finally
    "def f():\n"
    "    for i in range(4):\n"
    "        try:\n"
    "            try:\n"
    "                if i == 0: continue\n"
    "                if i == 2: break\n"
    "                raise ValueError\n"
    "            except ValueError:\n"
    "                print('except', i)\n"
    "            finally:\n"
    "                print('inner finally', i)\n"
    "        finally:\n"
    "            print('outer finally', i)\n"
    "    return i\n"
    "print(f())\n",
    // return through finally inside a for loop over a list drops the iterator
    "def g(xs):\n"
    "    for x in xs:\n"
    "        for y in xs:\n"
    "            try:\n"
    "                if x == 2 and y == 3: return x * 10 + y\n"
    "            finally:\n"
    "                print('fin', x, y)\n"
    "print(g([1, 2, 3]))\n",
    // a return in finally replaces the pending return; break and continue in finally
    // cancel the pending exception
    "def h():\n"
    "    try:\n"
    "        return 1\n"
    "    finally:\n"
    "        return 2\n"
    "print(h())\n"
    "def k():\n"
    "    for i in range(3):\n"
    "        try:\n"
    "            raise ValueError\n"
    "        finally:\n"
    "            break\n"
    "    return i\n"
    "print(k())\n"
    "def c():\n"
    "    for i in range(3):\n"
    "        try:\n"
    "            raise ValueError\n"
    "        finally:\n"
    "            print('c', i)\n"
    "            if i < 2: continue\n"
    "    return 'end'\n"
    "try:\n"
    "    c()\n"
    "except ValueError:\n"
    "    print('escaped')\n",
    // with: break, suppression, return and propagation
    "for i in range(3):\n"
    "    with cm:\n"
    "        if i == 1: break\n"
    "        print('body', i)\n"
    "print('after', i)\n"
    "with cms:\n"
    "    raise KeyError\n"
    "print('suppressed')\n"
    "def w():\n"
    "    for j in [1, 2]:\n"
    "        with cm:\n"
    "            with cm:\n"
    "                return j\n"
    "print(w())\n"
    "try:\n"
    "    with cm:\n"
    "        raise IndexError\n"
    "except IndexError:\n"
    "    print('propagated')\n"
    "while True:\n"
    "    with cm:\n"
    "        try:\n"
    "            break\n"
    "        finally:\n"
    "            print('inner')\n"
    "print('out')\n",
    // an exception in an except clause, caught further out; a bare raise
    "def r(n):\n"
    "    try:\n"
    "        if n: raise KeyError\n"
    "        return 'none'\n"
    "    except KeyError:\n"
    "        try:\n"
    "            raise\n"
    "        except KeyError:\n"
    "            return 'reraised'\n"
    "print(r(0), r(1))\n"
    "try:\n"
    "    raise\n"
    "except RuntimeError:\n"
    "    print('no active exception')\n",
    // small-int fast paths and their overflow into big integers
    "x = 0x3fffffff\n"
    "print(x - 1 + 1, -x - 1, x - x, (x - 5) + 5, x // 7, x % 10, 7 * 9)\n"
    "a = 5\n"
    "print(1 < a < 10, a == 5, a != 5, a >= 6, a <= 5, a > 4, a & 3, a | 8, a ^ 1)\n"
    "n = 0\n"
    "i = 0\n"
    "while i < 1000:\n"
    "    n += i\n"
    "    i += 1\n"
    "print(n)\n"
    "print(not a, -a, ~a)\n",
    // generators: send, throw into a try, close running the finally
    "def gen():\n"
    "    try:\n"
    "        x = yield 1\n"
    "        print('got', x)\n"
    "        y = yield x + 1\n"
    "        print('got', y)\n"
    "    except KeyError:\n"
    "        print('caught KeyError')\n"
    "        yield 99\n"
    "    finally:\n"
    "        print('gen finally')\n"
    "g = gen()\n"
    "print(next(g))\n"
    "print(g.send(10))\n"
    "print(g.throw(KeyError))\n"
    "try:\n"
    "    g.send(None)\n"
    "except StopIteration:\n"
    "    print('stop')\n"
    "g2 = gen()\n"
    "print(next(g2))\n"
    "print(g2.close())\n"
    "print(g2.close())\n"
    "g3 = gen()\n"
    "try:\n"
    "    g3.send(1)\n"
    "except TypeError:\n"
    "    print('TypeError')\n"
    "print(g3.close())\n",
    // yield from: values, return value, throw and close forwarded
    "def sub():\n"
    "    try:\n"
    "        x = yield 1\n"
    "        print('sub got', x)\n"
    "        yield 2\n"
    "    except KeyError:\n"
    "        print('sub caught')\n"
    "        yield 3\n"
    "    finally:\n"
    "        print('sub finally')\n"
    "    return 10\n"
    "def top():\n"
    "    r = yield from sub()\n"
    "    print('r', r)\n"
    "    yield from [7, 8]\n"
    "    return r + 1\n"
    "t = top()\n"
    "print(next(t), t.send('a'))\n"
    "for v in t:\n"
    "    print('v', v)\n"
    "t = top()\n"
    "print(next(t), t.throw(KeyError))\n"
    "t.close()\n"
    "print('closed')\n"
    "def outer():\n"
    "    v = yield from top()\n"
    "    print('outer', v)\n"
    "for v in outer():\n"
    "    print(v)\n",
    // generator faults: ignoring GeneratorExit, StopIteration escaping, re-entry
    "def ign():\n"
    "    try:\n"
    "        yield 1\n"
    "    except GeneratorExit:\n"
    "        yield 2\n"
    "i = ign()\n"
    "next(i)\n"
    "try:\n"
    "    i.close()\n"
    "except RuntimeError:\n"
    "    print('ignored')\n"
    "def stopper():\n"
    "    raise StopIteration\n"
    "    yield\n"
    "try:\n"
    "    next(stopper())\n"
    "except RuntimeError:\n"
    "    print('RuntimeError')\n"
    "def running():\n"
    "    yield r.send(None)\n"
    "r = running()\n"
    "try:\n"
    "    next(r)\n"
    "except ValueError:\n"
    "    print('ValueError')\n"
    "def counter(n):\n"
    "    while n:\n"
    "        yield n\n"
    "        n -= 1\n"
    "print([x for x in counter(4)])\n",
    // __context__ and __cause__
    "try:\n"
    "    try:\n"
    "        1 // 0\n"
    "    except ZeroDivisionError:\n"
    "        raise KeyError\n"
    "except KeyError as e:\n"
    "    print(tname(e.__context__), e.__cause__, e.__suppress_context__)\n"
    "try:\n"
    "    try:\n"
    "        raise ValueError\n"
    "    except ValueError as v:\n"
    "        raise KeyError from v\n"
    "except KeyError as e:\n"
    "    print(tname(e.__cause__), tname(e.__context__), e.__suppress_context__)\n"
    "try:\n"
    "    raise KeyError from None\n"
    "except KeyError as e:\n"
    "    print(e.__cause__, e.__suppress_context__, e.__context__)\n"
    "try:\n"
    "    try:\n"
    "        raise ValueError\n"
    "    except ValueError:\n"
    "        1 // 0\n"
    "except ZeroDivisionError as e:\n"
    "    print(tname(e.__context__))\n"
    "try:\n"
    "    try:\n"
    "        raise ValueError\n"
    "    finally:\n"
    "        raise IndexError\n"
    "except IndexError as e:\n"
    "    print(tname(e.__context__))\n"
    "try:\n"
    "    try:\n"
    "        raise ValueError\n"
    "    except ValueError:\n"
    "        raise\n"
    "except ValueError as e:\n"
    "    print('reraised', e.__context__)\n"
    "def thrower():\n"
    "    raise IndexError\n"
    "try:\n"
    "    try:\n"
    "        raise ValueError\n"
    "    except ValueError:\n"
    "        thrower()\n"
    "except IndexError as e:\n"
    "    print(tname(e.__context__))\n",
    // closures: cells shared between a function and its inner functions
    "def make():\n"
    "    n = 0\n"
    "    def inc(k=1):\n"
    "        nonlocal n\n"
    "        n += k\n"
    "        return n\n"
    "    def get():\n"
    "        return n\n"
    "    return inc, get\n"
    "inc, get = make()\n"
    "inc(); inc(5)\n"
    "print(get(), inc(k=2))\n"
    "def late():\n"
    "    def f():\n"
    "        return v\n"
    "    try:\n"
    "        f()\n"
    "    except NameError:\n"
    "        print('unbound')\n"
    "    v = 3\n"
    "    return f()\n"
    "print(late())\n"
    "def args(a, b=2, *c, d, e=5, **kw):\n"
    "    return a, b, c, d, e, kw\n"
    "print(args(1, d=4), args(1, 2, 3, 4, d=0, e=1, z=9), args(d=1, a=2))\n",
    // slices (on the machine stack where the type allows), unpacking, comprehensions,
    // star arguments, methods, deletion of locals
    "l = [1, 2, 3, 4, 5]\n"
    "print(l[1:3], l[::2], l[-2:], l[:-1:2])\n"
    "l[1:3] = [9]\n"
    "del l[0:1]\n"
    "print(l)\n"
    "a, *b, c = l + [7]\n"
    "print(a, b, c)\n"
    "(p, q), r = (1, 2), 3\n"
    "print(p, q, r)\n"
    "print([x * y for x in (0, 1, 2) for y in (1, 10) if x], {x % 3 for x in [0, 1, 2, 3, 4, 5, 6]}, {k: k * k for k in (2, 3)})\n"
    "def f(*a, **k):\n"
    "    return a, k\n"
    "print(f(*l, *[0]), f(1, *(), x=2, **{'y': 3}) if 0 else f(x=2))\n"
    "l.append(8)\n"
    "l.extend([0], ) if 0 else l.insert(0, -1)\n"
    "print(l, l.index(8), l.pop())\n"
    "def d():\n"
    "    v = 1\n"
    "    del v\n"
    "    try:\n"
    "        return v\n"
    "    except NameError:\n"
    "        return 'deleted'\n"
    "print(d())\n"
    "print(1 if [] else 2, 0 or 5, 3 and 4, not 0, 2 in l, 2 not in l, l is l, l is not l)\n",
};

// The programs share one interpreter, and a mismatch is recorded without stopping the loop, so one
// run reports the failures of several programs. The fixture's TearDown then checks that the Python
// stack is empty, which also catches a frame left behind by a break, a return or an unfinished
// generator.
TEST_F(VmFlowTest, ProgramsPrintWhatCpythonPrints) {
    for (const char *src : kFlowPrograms) {
        expect_like_cpython(src);
    }
}

// A traceback entry names the file, the line of the failing instruction and the function.
TEST_F(VmFlowTest, TracebackHasLinesAndFunctionNames) {
    xo_obj_dict_t *ns = new_namespace();
    const char *src = "def inner():\n    x = 1\n    return x // 0\ndef outer():\n    return inner()\nouter()\n";
    // Called directly because run() turns the exception into text, while this test needs the
    // object to read its traceback. The file name given here is the one expected in values[0].
    xo_obj_t exc = xo_run_source(src, strlen(src), qstr_from_str("t.py"), ns);
    ASSERT_NE(exc, XO_OBJ_NULL);
    // n counts single values, not entries: entry k starts at index 3 * k, with the file at 3k, the
    // line at 3k + 1 and the block name at 3k + 2.
    size_t n, *values;
    xo_obj_exception_get_traceback(exc, &n, &values);
    // An ASSERT, since the reads below go up to index 7 and would run past a shorter traceback.
    ASSERT_EQ(n, 9u);  // three entries of (file, line, block), innermost first
    EXPECT_EQ(values[1], 3u);
    EXPECT_STREQ(qstr_str(values[2]), "inner");
    EXPECT_EQ(values[4], 5u);
    EXPECT_STREQ(qstr_str(values[5]), "outer");
    EXPECT_EQ(values[7], 6u);
    EXPECT_STREQ(qstr_str(values[0]), "t.py");
}

// pend_throw stores an exception that the next resume throws in; storing None cancels.
TEST_F(VmFlowTest, PendThrowDeliversAtTheNextResume) {
    // The first next(x) yields 1. pend_throw(ValueError) returns None, as nothing was pending, and
    // the following next(x) raises it at the yield, so the handler yields 'pending'. That delivery
    // empties the slot, so pend_throw(KeyError) returns None again, and pend_throw(None) returns
    // the KeyError class it replaces. With nothing left to throw, the last next(x) leaves the
    // handler, goes round the loop and yields 1.
    const char *src =
        "def g():\n"
        "    while True:\n"
        "        try:\n"
        "            yield 1\n"
        "        except ValueError:\n"
        "            yield 'pending'\n"
        "x = g()\n"
        "print(next(x), x.pend_throw(ValueError), next(x))\n"
        "print(x.pend_throw(KeyError), x.pend_throw(None), next(x))\n"
        "print(g())\n";
    // The expected text is written out instead of taken from CPython, whose generators have no
    // pend_throw.
    std::string out = run(src);
    // 27 is the length of the expected text: 15 characters for "1 None pending" with its newline
    // and 12 for "None <class ". The comparison stops there, so the way the class name is printed
    // is left open.
    EXPECT_EQ(out.substr(0, 27), "1 None pending\nNone <class ");
    // The leading 1 is the result of the last next(x) and shows that the cancelled KeyError was
    // not raised. A search is used because the generator's address, printed after "at", differs
    // between runs.
    EXPECT_NE(out.find("1\n<generator object 'g' at "), std::string::npos) << out;
}

}  // namespace
