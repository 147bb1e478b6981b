// array.array against CPython 3.11 (construction for every code, printing, slices and slice
// stores that resize or read the receiver itself, growth, comparisons, iteration), and the
// behaviour that is our own: raw extends, half-float arrays, the mended faults of views
// over storage that moves (the old block must stay valid), view offsets past the 24-bit
// field and casts that would misplace a view.
#include "tests/core/array_support.h"

#include "py/gc.h"

namespace {

using atest::ArrayTest;

const char *kErr =
    "def err(f):\n"
    "    try:\n"
    "        f()\n"
    "    except Exception as e:\n"
    "        return type(e).__name__\n"
    "    return 'ok'\n"
    "def store(obj, key, value):\n"
    "    obj[key] = value\n";

TEST_F(ArrayTest, ArraysMatchCpython) {
    expect_like_cpython(std::string(kErr) +
        "for code, vals in [('b', [-128, 0, 127]), ('B', [0, 255]), ('h', [-32768, 32767]),\n"
        "                   ('H', [65535]), ('i', [-2**31, 2**31 - 1]), ('I', [2**32 - 1]),\n"
        "                   ('l', [-5]), ('L', [7]), ('q', [-2**63, 2**63 - 1]), ('Q', [2**64 - 1]),\n"
        "                   ('f', [1.5, -0.25]), ('d', [2.5, 1024.0])]:\n"
        "    a = array(code, vals)\n"
        "    print(a, len(a), a[0], a[-1], list(a) == vals, a == array(code, vals) if code not in 'fd' else 'float')\n"
        "    print(err(lambda: array(code, [vals[0], 'x'])), err(lambda: array(code, [2**64])))\n"
        "print(array('i'), array('h', b'\\x01\\x00\\x02\\x00'), array('B', bytearray(b'ab')))\n"
        "print(err(lambda: array('h', b'\\x01\\x00\\x02')), err(lambda: array('x')), err(lambda: array(5)))\n"
        "print(err(lambda: array('b', [128])), err(lambda: array('B', [-1])), err(lambda: array('H', [65536])))\n"
        "print(err(lambda: array('b', [1.5])), array('f', [1, 2]), array('i', range(5)), array('i', (x * x for x in range(4))))\n"
        "a = array('i', [1, 2, 3, 4, 5])\n"
        "print(a[1:3], a[:10], a[4:2], a[-2:])\n"
        "a[1:3] = array('i', [20, 30, 40])\n"
        "print(a)\n"
        "a[0:2] = array('i')\n"
        "print(a)\n"
        "a[1:1] = a\n"
        "print(a)\n"
        "a[2:] = a[:2]\n"
        "print(a, len(a))\n"
        "a[0] = -7\n"
        "a[-1] = 9\n"
        "print(a, err(lambda: store(a, 5, 1)), err(lambda: store(a, 0, 2**40)))\n"
        "g = array('h')\n"
        "for i in range(20):\n"
        "    g.append(i * 100)\n"
        "g.extend([1, 2])\n"
        "g.extend(array('h', [3]))\n"
        "g.extend(g)\n"
        "g += array('h', [-1])\n"
        "print(len(g), g[19], g[22], g[-1], g[23:26])\n"
        "print(array('b', [1, 2]) + array('b', [3]), array('H', [5]) * 3, array('i', [1]) * 0)\n"
        "m = array('b', [1, 2])\n"
        "m *= 2\n"
        "print(m)\n"
        "print(array('B', [1]) < array('B', [2]), array('B', [1, 2]) <= array('B', [1, 2]), array('b') == array('b'))\n"
        "print(array('b', [1]) == array('b', [2]), array('i', [1, 2]) == array('i', [1, 2]), array('b') == 5)\n"
        "it = array('i', [7, 8])\n"
        "out = []\n"
        "for x in it:\n"
        "    out.append(x)\n"
        "    if len(it) < 4:\n"
        "        it.append(x + 10)\n"
        "print(out, [x for x in memoryview(array('h', [-1, 2]))], sum(array('d', [0.5, 0.25])))\n");
}

// What the design decides where CPython differs: raw extends and comparisons of codes.
TEST_F(ArrayTest, OwnArrayRules) {
    const char *src =
        "def err(f):\n"
        "    try:\n"
        "        f()\n"
        "    except Exception as e:\n"
        "        return type(e).__name__ + (': ' + str(e) if str(e) else '')\n"
        "    return 'ok'\n"
        "def store(obj, key, value):\n"
        "    obj[key] = value\n"
        "a = array('h')\n"
        "a.extend(b'\\x01\\x02\\x03')\n"
        "print(a, array('b', [1]) + b'\\x02', array('h', [1]) + b'\\x02\\x00\\x09')\n"
        "print(err(lambda: array('b', [1]) < array('b', [2])), err(lambda: 1 in bytearray(b'\\x01')))\n"
        "print(err(lambda: array('f') == array('f')), err(lambda: array('h') == array('b')))\n"
        "print(array('b', [1]) == array('B', [1]), b'\\x01' in array('b', [1]), err(lambda: array('')))\n"
        "print(array('ii', [3]), err(lambda: bytearray([256])), err(lambda: array('I', [-1])))\n"
        "print(err(lambda: array('b', [1.5])), err(lambda: bytearray(-1)), err(lambda: bytearray(b'a') * -1))\n"
        "a = array('i', [1, 2])\n"
        "print(err(lambda: store(a, slice(0, 1), [1])), err(lambda: store(a, slice(0, 1), array('h', [1]))))\n"
        "print(err(lambda: a[0:2:2]), err(lambda: store(a, slice(0, 1), b'1234')), a)\n"
        "e = array('e', [1.0, 0.5, 65504.0, 70000.0])\n"
        "print(e, memoryview(e).cast('B')[0:2] == b'\\x00\\x3c', err(lambda: e.append('x')))\n";
    EXPECT_EQ(run_lib(src),
              "array('h', [513])"
              " array('b', [1, 2]) array('h', [1, 2])\n"
              "NotImplementedError NotImplementedError\n"
              "NotImplementedError NotImplementedError\n"
              "True False ValueError: bad typecode\n"
              "array('i', [3]) OverflowError: value must fit in 1 byte(s) OverflowError: value must fit in 4 byte(s)\n"
              "TypeError: can't convert float to int MemoryError: memory allocation failed, allocating 4294967295 bytes"
              " MemoryError: memory allocation failed, allocating 4294967295 bytes\n"
              "NotImplementedError: array/bytes required on right side ValueError: lhs and rhs should be compatible\n"
              "NotImplementedError: only slices with step=1 (aka None) are supported"
              " ValueError: lhs and rhs should be compatible array('i', [1, 2])\n"
              "array('e', [1.0, 0.5, 65504.0, inf]) True TypeError: can't convert str to float\n");
}

// The fault: a view kept only the start of its target's block, and a resize freed that
// block, so stores through the view wrote into freed memory. Now the block a view points at
// stays allocated and unchanged; the resized array lives elsewhere.
TEST_F(ArrayTest, ViewOfResizedArrayKeepsItsBlock) {
    xo_obj_dict_t *ns = lib_namespace();
    std::string first = run(
        "b = bytearray(100)\n"
        "m = memoryview(b)\n"
        "for i in range(100):\n"
        "    m[i] = i\n"
        "b *= 0\n"
        "m[50] = 1\n"
        "c = bytearray(b'xyz')\n"
        "v = memoryview(c)\n"
        "for i in range(300):\n"
        "    c.append(i & 255)\n"
        "c += bytes(1000)\n"
        "c[0:1] = bytes(500)\n"
        "v[1] = 66\n"
        "print(len(b), len(c), m[49], m[50], m[99], v[1], c[-3:] == bytes(3), len(v))\n",
        ns);
    EXPECT_EQ(first, "0 1802 49 1 99 66 True 3\n");
    // Garbage that would reuse a freed block, then a full collection: the views' blocks are
    // still theirs.
    gc_collect();
    std::string second = run(
        "junk = [bytearray(100) for i in range(200)]\n"
        "for j in junk:\n"
        "    j[0:100] = b'\\xee' * 100\n"
        "print(bytes(m[45:55]), v[1], sum(m))\n",
        ns);
    EXPECT_EQ(second, "b'-./01\\x013456' 66 4901\n");
}

// A view of a view adds the offsets; a sum past the 24-bit field used to wrap and point
// elsewhere. The view here is never read, so its length may exceed its (small) block.
TEST_F(ArrayTest, ViewOffsetPastTheFieldIsRefused) {
    xo_obj_dict_t *ns = lib_namespace();
    void *block = m_malloc_without_collect(16);
    xo_obj_dict_store(ns, XO_OBJ_NEW_QSTR(qstr_from_str("huge")),
                      xo_obj_new_memoryview('B', 0x2000000, block));
    xo_obj_dict_store(ns, XO_OBJ_NEW_QSTR(qstr_from_str("huge_i")),
                      xo_obj_new_memoryview('i', 0x2000000, block));
    std::string out = run(
        "def err(f):\n"
        "    try:\n"
        "        f()\n"
        "    except Exception as e:\n"
        "        return type(e).__name__ + ': ' + str(e)\n"
        "    return 'ok'\n"
        "a = huge[0xFFFFF0:]\n"
        "print(len(a), err(lambda: a[0x10:]), err(lambda: a[0x0F:]), err(lambda: huge[0x1000000:]))\n"
        "w = huge_i[0x400000:]\n"
        "print(err(lambda: w.cast('B')), err(lambda: huge_i[0x800000:].cast('h')), len(huge_i[0x100:].cast('h')))\n",
        ns);
    EXPECT_EQ(out,
              "16777232 OverflowError: memoryview offset too large ok"
              " OverflowError: memoryview offset too large\n"
              "OverflowError: memoryview offset too large OverflowError: memoryview offset too large 67108352\n");
}

// A cast counts its offset in new elements: a view whose start is not on one is refused
// instead of silently moving. Aligned casts and casts of unsliced views work.
TEST_F(ArrayTest, MisalignedCastIsRefused) {
    std::string out = run_lib(
        "def err(f):\n"
        "    try:\n"
        "        f()\n"
        "    except Exception as e:\n"
        "        return type(e).__name__ + ': ' + str(e)\n"
        "    return 'ok'\n"
        "b = bytearray(range(8))\n"
        "m = memoryview(b)\n"
        "print(err(lambda: m[1:5].cast('h')), err(lambda: m[2:6].cast('i')), err(lambda: m.cast('i')[1:].cast('h')))\n"
        "h = m[2:6].cast('h')\n"
        "h[1] = -1\n"
        "print(list(h), b, err(lambda: m[0:3].cast('h')), err(lambda: m.cast('x')), err(lambda: m.cast('y')))\n"
        "print(list(m[4:].cast('i')), list(m.cast('i')[1:].cast('B')), list(memoryview(b'ab').cast('B')))\n"
        "def store(obj, key, value):\n"
        "    obj[key] = value\n"
        "r = memoryview(b'abcd').cast('h')\n"
        "print(err(lambda: store(r, 0, 1)), len(r), r[1])\n");
    EXPECT_EQ(out,
              "ValueError: memoryview: offset is not a multiple of itemsize"
              " ValueError: memoryview: offset is not a multiple of itemsize ok\n"
              "[770, -1] bytearray(b'\\x00\\x01\\x02\\x03\\xff\\xff\\x06\\x07')"
              " TypeError: memoryview: length is not a multiple of itemsize"
              " ValueError: bad typecode ValueError: bad typecode\n"
              "[117899263] [255, 255, 6, 7] [97, 98]\n"
              "TypeError: 'memoryview' object doesn't support item assignment 2 25699\n");
}

}  // namespace
