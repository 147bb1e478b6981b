# bytearray and memoryview: construction, element stores, slices and slice stores that
# resize the receiver or take it as their own source, repetition, views over arrays that
# change, cast lengths and the buffer-based methods. Generated from CPython 3.11, with no
# views alive where CPython would refuse a resize.
def err(f):
    try:
        f()
    except Exception as e:
        return type(e).__name__
    return "no error"

print(bytearray(), bytearray(3), bytearray(b"ab"), bytearray([1, 2, 255]))
print(bytearray("h\u00e9", "utf-8"), bytearray(range(4)), bytearray((x for x in b"gen")))
print(err(lambda: bytearray(3, 1)), err(lambda: bytearray("ab")))
print(err(lambda: bytearray([1.5])), err(lambda: bytearray(["a"])))

b = bytearray(b"abc")
b[1:2] = b"xyz"
print(b)
b[0:1] = b
print(b)
b[1:4] = b""
print(b, len(b))
b[2:2] = bytearray(b"--")
print(b)
b[-2:] = b[:2]
print(b)
b[1] = 66
b[-1] = 0
print(b, b[0], b[-2], b[1:3], b[:100], b[5:1])
def store(obj, key, value):
    obj[key] = value
def load(obj, key):
    return obj[key]
def delete(obj, key):
    del obj[key]
print(err(lambda: load(b, 10)), err(lambda: load(b, "x")), err(lambda: store(b, 0, "x")))

c = bytearray()
for i in range(20):
    c.append(i)
c.extend(c)
c.extend([7, 8])
c += b"zz"
c += memoryview(b"mv")
print(len(c), c[:3], c[18:22], c[-6:])
print(bytearray(b"ab") * 3, bytearray(b"ab") * 0, bytearray(b"ab") + b"cd", bytearray(b"a") + bytearray(b"b"))
d = bytearray(b"xy")
d *= 3
print(d)
d *= 0
print(d, len(d), bool(d), bool(bytearray(1)))

print(bytearray(b"a") == b"a", bytearray(b"a") == bytearray(b"a"), bytearray(b"a") != b"b")
print(bytearray(b"a") < bytearray(b"b"), bytearray(b"ab") <= b"ab", bytearray(b"b") > b"a")
print(b"\x01" in bytearray(b"\x01"), b"bc" in bytearray(b"abc"), b"" in bytearray(b"x"), b"q" in bytearray(b"abc"))
print(list(bytearray(b"hi")), [x for x in memoryview(b"ok")])

e = bytearray(b"  Hello, World  ")
print(e.strip(), e.lower(), e.upper(), e.split(b","), e.replace(b"l", b"L"))
print(e.find(b"o"), e.rfind(bytearray(b"o")), e.count(b"l"), e.startswith(b"  H"), e.endswith(b"x"))
print(bytearray(b"-").join([b"a", bytearray(b"b")]), e.decode(), bytearray(b"\x01\xff").hex())
print(bytearray.fromhex("01 ff"), type(bytearray.fromhex("00")).__name__, type(e.strip()).__name__)
print(e.partition(b","), bytearray(b"a\nb").splitlines(), bytes(bytearray(b"to bytes")))

m = memoryview(bytearray(4))
m[1:3] = b"xy"
print(bytes(m), len(m), m[1], bytes(m[1:3]))
print(err(lambda: store(m, slice(1, 3), b"xyz")), err(lambda: delete(m, 0)))
ro = memoryview(b"abc")
print(err(lambda: store(ro, 0, 1)), ro[0], bytes(ro[1:]), len(ro[5:]))
target = bytearray(b"0123456789")
v = memoryview(target)[2:8]
w = v[1:4]
w[0] = 65
v[4:6] = b"!!"
print(target, bytes(v), bytes(w), len(w))
print(len(memoryview(bytearray(6)).cast("h")), len(memoryview(bytearray(8)).cast("i")))
print(err(lambda: memoryview(bytearray(6)).cast("i")), err(lambda: memoryview(5)))
h = memoryview(bytearray(4)).cast("h")
h[0] = -2
h[1] = 300
print(list(h), bytes(h), memoryview(b"\x01\x02").hex())
