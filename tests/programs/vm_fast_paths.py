# The interpreter's quick paths against the general ones: names and attributes found again
# after they change, small-int arithmetic at the edges of the small range, and calls of
# functions with defaults, wrong argument counts and recursion.


def read_len():
    return len("abc")


def read_g():
    return g


g = 1
print("globals", read_g(), read_len())
g = 2
print("rebound", read_g())
len = lambda s: 99
print("builtin shadowed", read_len())
del len
print("shadow gone", read_len())
del g
try:
    read_g()
except NameError:
    print("deleted global: NameError")
for i in range(40):
    globals()["x%d" % i] = i  # the globals table grows and every key moves
g = 3
print("after growth", read_g(), x39)


class Counter:
    step = 1

    def __init__(self):
        self.n = 0

    def bump(self):
        self.n += self.step
        return self.n


c = Counter()
print("method", c.bump(), c.bump())
Counter.step = 10
print("class attribute changed", c.bump())
c.step = 100
print("instance shadows class", c.bump())
del c.step
print("shadow removed", c.bump())
Counter.bump = lambda self: "replaced"
print("method replaced", c.bump())
c.bump = lambda: "instance function"
print("instance attribute wins", c.bump())
del c.bump
print("back to the class", c.bump())


class Base:
    def who(self):
        return "base"


class Derived(Base):
    pass


d = Derived()
print("inherited", d.who())
Derived.who = lambda self: "derived"
print("overridden later", d.who())
del Derived.who
print("override removed", d.who())

# Small ints are 31-bit: results outside -2**30 .. 2**30-1 become big ints.
top, bottom = 2**30 - 1, -2**30
edges = [top, top - 1, bottom, bottom + 1, 0, 1, -1, 46341, -46341, 32768, 65535]
for a in edges:
    row = []
    for b in edges:
        row.append((a + b, a - b, a * b, a < b, a <= b, a == b, a != b, a > b, a >= b,
                    a & b, a | b, a ^ b))
        if b:
            row.append((a // b, a % b))
    print("edge", a, sum([sum(t) for t in row]) % 1000003, row[0], row[-1])
total = 0
i = 0
while i < 2**30 + 5:
    total += i
    i += 2**28
print("loop past the small range", total, i)
n = top
n += 1
print("in-place past the top", n, n - 1, -n, n * n)
m = bottom
m -= 1
print("in-place past the bottom", m, -bottom, bottom * -1, bottom // -1, abs(bottom))
print("shifts", 1 << 29, 1 << 30, -1 << 30, (2**30 - 1) << 1, 5 >> 1, -5 >> 1)


def defaults(a, b=2, c=3):
    return a + b + c


def fib(n):
    return n if n < 2 else fib(n - 1) + fib(n - 2)


print("defaults", defaults(1), defaults(1, 1), defaults(1, 1, 1))
for call in (lambda: defaults(), lambda: defaults(1, 2, 3, 4)):
    try:
        call()
    except TypeError:
        print("wrong count: TypeError")
print("recursion", fib(20))


def thrower(x):
    if x:
        raise ValueError(x)
    return x


def catcher():
    try:
        return thrower(1)
    except ValueError as e:
        return "caught %s" % e


print(catcher(), thrower(0))

# Items of lists and tuples by small-int index, and the cases the general path keeps.
lst, tup = [10, 20, 30], (1, 2, 3)
print("items", lst[0], lst[-1], lst[-3], tup[2], tup[-2])
lst[-1] = 33
lst[0] += 1
print("stored", lst)
for bad in (3, -4):
    try:
        lst[bad]
    except IndexError:
        print("index", bad, "IndexError")
    try:
        lst[bad] = 0
    except IndexError:
        print("store", bad, "IndexError")


class Shifted(list):
    def __getitem__(self, i):
        return "shifted %d" % i


s = Shifted([5, 6, 7])
s[1] = 50
print("subclass", s[1], s[3], len(s))
print("other indexes", lst[True], lst[1:], "abc"[1], {0: "d"}[0])
a, b, c = lst
x, y = (b, a)
print("unpacked", a, b, c, x, y)
for seq in ([1, 2], (1, 2, 3, 4), "ab", range(2)):
    try:
        p, q, r = seq
        print("three", p, q, r)
    except ValueError:
        print("unpack", type(seq).__name__, "ValueError")

# Floats meet floats, ints and the cases the float operation leaves to others.
f, h = 1.5, 0.25
print("floats", f + h, f - h, f * h, f / h, f // h, f % h, f ** 2, f < h, f == 1.5, -f)
fi = f
fi += 2
fi *= h
print("in place", fi, f + 1, 2 * h, 7 / 2, 7 // 2.0)
for op in (lambda: f / 0.0, lambda: f // 0.0, lambda: f % 0.0):
    try:
        op()
    except ZeroDivisionError:
        print("float ZeroDivisionError")
try:
    f & h
except TypeError:
    print("float & float: TypeError")
