# Calling conventions: defaults, *args, **kwargs, keyword-only, unpacking, mutable defaults.
def f(a, b=2, *args, c, d=4, **kw):
    return (a, b, args, c, d, sorted(kw.items()))

print(f(1, c=3))
print(f(1, 5, 6, 7, c=3, e=9, d=0))
print(f(*[1, 2, 3], **{"c": 5, "z": 0}))
args = (10,)
kwargs = {"c": 1, "b": 20}
print(f(*args, **kwargs))

def append_to(x, target=[]):
    target.append(x)
    return target
print(append_to(1), append_to(2), append_to(3, []))

def safe(x, target=None):
    if target is None:
        target = []
    target.append(x)
    return target
print(safe(1), safe(2))

for call in ["f()", "f(1)", "f(1, 2, c=3, a=4)", "f(1, c=2, **{'c': 3})"]:
    try:
        eval(call)
    except TypeError:
        print(call, "TypeError")

def kwonly(*, key, value=None):
    return key, value
print(kwonly(key=1), kwonly(value=2, key=3))
def varargs(*items, sep=", "):
    return sep.join(str(i) for i in items)
print(varargs(1, 2, 3), varargs("a", sep="-"), varargs())
point = {"x": 1, "y": 2}
def show(x, y, z=0):
    return "(%d, %d, %d)" % (x, y, z)
print(show(**point), show(*(4, 5, 6)), show(*[7], **{"y": 8}))
first, *middle, last = [1, 2, 3, 4, 5]
print(first, middle, last)
nums = [3, 1, 2]
print(max(*nums), min(nums, key=lambda n: -n), sorted(nums, key=None, reverse=True))
compose = lambda f, g: lambda *a, **k: f(g(*a, **k))
inc_then_double = compose(lambda x: x * 2, lambda x, y=1: x + y)
print(inc_then_double(3), inc_then_double(3, y=10))
class Greeter:
    def __init__(self, greeting="Hello"):
        self.greeting = greeting
    def __call__(self, *names, punct="!"):
        return " ".join("%s %s%s" % (self.greeting, n, punct) for n in names)
g = Greeter()
print(g("Ann", "Bob"), Greeter("Hi")("Cy", punct="?"), callable(g), callable(3))
method = g.__call__
print(method("Dee"))
x = 10
def shadow():
    global x
    x += 1
    y = x
    return y
print(shadow(), x)
print((lambda *a: a)(), (lambda **k: sorted(k))(b=1, a=2))
print(1 < 2 < 3, 3 > 2 > 2, 1 < 3 > 2, (n := 5) * 2, n)
