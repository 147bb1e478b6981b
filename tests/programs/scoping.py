# Scoping: global, nonlocal through two levels, class-body comprehensions, default-argument
# capture, decorators with arguments, __class__ and super(), late binding of closures.
g = 0
def incr():
    global g
    g += 1
def outer():
    n = 0
    def mid():
        nonlocal n
        def inner():
            nonlocal n
            n += 10
        inner()
        n += 1
    mid(); mid()
    return n
incr(); incr()
print(g, outer())
class C:
    base = 10
    values = [1, 2, 3]
    doubled = [v * 2 for v in values]
    def method(self):
        return self.base
    @staticmethod
    def s(x):
        return x + 1
    @property
    def p(self):
        return "p"
    @p.deleter
    def p(self):
        print("deleting p")
c = C()
print(C.doubled, c.method(), c.s(1), C.s(2), c.p)
del c.p
def make_multipliers():
    return [lambda x, i=i: x * i for i in range(4)]
print([m(10) for m in make_multipliers()])
def deco_with_args(prefix):
    def deco(fn):
        def wrapper(*a, **k):
            return prefix + str(fn(*a, **k))
        return wrapper
    return deco
@deco_with_args(">> ")
def answer():
    return 42
print(answer())
class Parent:
    def hello(self):
        return "parent " + type(self).__name__
class Kid(Parent):
    def hello(self):
        return "kid+" + super().hello()
    def via_class(self):
        return __class__.__name__
print(Kid().hello(), Kid().via_class())
x = 5
def shadow():
    x = 1
    def get():
        return x
    x = 2
    return get()
print(shadow(), x)
def counter_gen():
    count = 0
    def inc():
        nonlocal count
        count += 1
        return count
    return inc, lambda: count
inc, get = counter_gen()
inc(); inc()
print(get())
try:
    def bad():
        print(undefined_name_xyz)
    bad()
except NameError:
    print("NameError")
def local_before():
    try:
        print(y)
        y = 1
    except NameError:
        print("NameError before assignment")
local_before()
print([(lambda a: a * a)(i) for i in range(4)])
funcs = {name: (lambda n: lambda: n)(name) for name in "ab"}
print(sorted((k, f()) for k, f in funcs.items()))
