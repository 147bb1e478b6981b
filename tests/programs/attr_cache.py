# Attribute loads, method calls and stores that the interpreter answers from what it found
# before, checked after every kind of change that must make it look again: class attributes
# and methods replaced or deleted after use, instance attributes shadowing and unshadowing
# the class, bases changed under subclasses, one access site seeing many types, classes
# made at run time, and accessors added to a class after its instances were used.


def get_x(o):
    return o.x


def call_m(o):
    return o.m()


def set_x(o, v):
    o.x = v


def warm(f, *args):
    r = None
    for _ in range(3):
        r = f(*args)
    return r


class A:
    x = "class x"

    def m(self):
        return "A.m"


a = A()
print("warm", warm(get_x, a), warm(call_m, a))
A.x = "class x changed"
A.m = lambda self: "A.m replaced"
print("class changed", warm(get_x, a), warm(call_m, a))
a.x = "own x"
a.m = lambda: "own m"
print("shadowed", warm(get_x, a), warm(call_m, a))
del a.x
del a.m
print("unshadowed", warm(get_x, a), warm(call_m, a))
del A.x
try:
    get_x(a)
except AttributeError:
    print("class x deleted: AttributeError")
set_x(a, 1)
warm(set_x, a, 2)
print("stored", warm(get_x, a), a.__dict__ == {"x": 2})


class Base:
    def m(self):
        return "Base.m"

    def n(self):
        return "Base.n"


class Mid(Base):
    pass


class Leaf(Mid):
    pass


leaf = Leaf()
print("inherited", warm(call_m, leaf), leaf.n())
Base.m = lambda self: "Base.m replaced"
print("base changed", warm(call_m, leaf))
Mid.m = lambda self: "Mid.m"
print("mid shadows", warm(call_m, leaf))
del Mid.m
print("mid unshadowed", warm(call_m, leaf))
del Base.m
try:
    call_m(leaf)
except AttributeError:
    print("base method deleted: AttributeError")


class P:
    def m(self):
        return "P"


class Q:
    def m(self):
        return "Q"


class R(P):
    pass


class S:
    def __init__(self):
        self.m = lambda: "S own"


mixed = [P(), Q(), R(), S(), P(), S(), Q()]
for _ in range(2):
    print("sites", [call_m(o) for o in mixed])
for o in mixed:
    o.x = type(o).__name__
print("one store site", [get_x(o) for o in mixed])


class K:
    count = 0

    @classmethod
    def make(cls):
        cls.count += 1
        return cls

    @staticmethod
    def twice(v):
        return 2 * v


class KK(K):
    pass


k = KK()
for _ in range(3):
    print("class and static", k.make().__name__, KK.make().__name__, k.twice(4), KK.twice(5), KK.count)
K.twice = staticmethod(lambda v: 3 * v)
print("static replaced", k.twice(4), KK.twice(5))
print("class attribute via class", warm(lambda: KK.count), warm(lambda: K.count))
K.count = 100
print("class attribute rebound", warm(lambda: KK.count), warm(lambda: K.count))


def make_class(i):
    class C:
        def m(self):
            return i

    return C()


print("fresh classes", [call_m(make_class(i)) for i in range(5)])


class Late:
    def __init__(self):
        self.v = 1


late = Late()
print("before accessors", warm(lambda: late.v))


def get_w(self):
    return "property w"


Late.w = property(get_w)
print("property added", warm(lambda: late.w))


class Desc:
    def __get__(self, obj, owner):
        return "descriptor for " + type(obj).__name__


Late.d = Desc()
print("descriptor added", warm(lambda: late.d))


class Guarded:
    def __init__(self):
        self.y = 0


g = Guarded()
warm(set_x, g, 1)
log = []


def guarded_setattr(self, name, value):
    log.append(name)
    object.__setattr__(self, name, value * 10)


Guarded.__setattr__ = guarded_setattr
warm(set_x, g, 2)
print("setattr added", g.x, log)


class Fallback:
    def __getattr__(self, name):
        return "fallback " + name


f = Fallback()
f.x = "own"
print("getattr", warm(get_x, f))
del f.x
print("getattr after delete", warm(get_x, f))

ns = {"m": lambda self: "from dict"}
T = type("T", (), ns)
t = T()
print("type()", warm(call_m, t))
ns["m"] = lambda self: "dict changed"
print("dict is the class's own copy", warm(call_m, t))
setattr(T, "m", lambda self: "setattr")
print("setattr on class", warm(call_m, t))
delattr(T, "m")
print("delattr on class", hasattr(t, "m"))


class L(list):
    def total(self):
        return sum(self)


lst = L([1, 2])
for _ in range(3):
    lst.append(len(lst))
print("native base", lst, lst.total(), warm(lambda: lst.count(1)))
plain = []
for i in range(3):
    plain.append(i)
print("native methods", plain, warm(lambda: plain.index(2)), "-".join(["a", "b"]))


class Counted:
    def m(self):
        return "first"


class Churn:
    pass


c = Counted()
print("before churn", warm(call_m, c))
Counted.m = lambda self: "second"
for i in range(65535):
    Churn.x = i  # every class change counts; the answer cached above must stay retired
print("after churn", call_m(c), Churn.x)


class Num:
    def __init__(self, v):
        self.v = v

    def __add__(self, other):
        return Num(self.v + other.v)

    def __len__(self):
        return self.v

    def __getitem__(self, i):
        return self.v * i


class SubNum(Num):
    pass


def ops(x, y):
    return (x + y).v, len(x), x[3]


p, q = SubNum(2), SubNum(5)
print("special methods", warm(ops, p, q))
Num.__add__ = lambda self, other: Num(self.v * other.v)
SubNum.__len__ = lambda self: 100 + self.v
print("special methods changed", warm(ops, p, q))
del SubNum.__len__
Num.__getitem__ = lambda self, i: -i
print("special methods restored", warm(ops, p, q))


class Countdown:
    def __init__(self, n):
        self.n = n

    def __iter__(self):
        return self

    def __next__(self):
        if self.n == 0:
            raise StopIteration
        self.n -= 1
        return self.n


print("iterator", list(Countdown(3)), list(Countdown(2)))


def stop_at_once(self):
    raise StopIteration


Countdown.__next__ = stop_at_once
print("iterator replaced", list(Countdown(3)))
