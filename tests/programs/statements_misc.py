# Statements: star arguments in calls, del of names/items/slices, stacked decorators, assert,
# identity and membership tests, nested unpacking, every augmented assignment, the walrus.
a, b = [1, 2], (3, 4)
def f(**k): return sorted(k.items())
print(f(**{"x": 1}, **{"y": 2}), f(z=0, **{"x": 1}))
def g(*args): return args
print(g(*a, *b), g(*a, 5, *b), g(*(i for i in range(3))))
x = 10
del x
try:
    x
except NameError:
    print("x deleted")
d = {"a": 1, "b": 2, "c": 3}
del d["a"]
print(sorted(d))
l = list(range(10))
del l[2:8]
print(l)
del l[:]
print(l)
def deco1(f):
    return lambda *a: "1(" + f(*a) + ")"
def deco2(f):
    return lambda *a: "2(" + f(*a) + ")"
@deco1
@deco2
def base(s):
    return s
print(base("x"))
try:
    assert isinstance(5, str), "five is not a str"
except AssertionError as e:
    print("assert:", e)
print(None is not None, 1 not in [2], "a" not in "abc", [] is not [], not (1 == 2))
first, second, *rest = "abcde"
*init, last = [1, 2, 3]
print(first, second, rest, init, last)
for i, (k, v) in enumerate(sorted({"p": 1, "q": 2}.items())):
    print(i, k, v)
nested = [(1, (2, 3)), (4, (5, 6))]
for p, (q, r) in nested:
    print(p + q + r, end=" ")
print()
x = y = z = 0
x += 1; y -= 1; z ^= 5
print(x, y, z)
n = 7
n //= 2; n **= 3; n %= 10; n <<= 2; n >>= 1; n |= 1; n &= 0xF
print(n)
s = "ab"; s *= 3; print(s)
t = (1,); t *= 2; print(t)
print(... is Ellipsis, NotImplemented is NotImplemented)
print(int is int, type(1) == int, type("") is str, type(None).__name__)
if (m := len("hello")) > 3:
    print("long", m)
print([y for x in range(3) if (y := x * 2) > 0])
