# Class patterns: class decorators, shared class attributes, explicit base calls, class
# methods returning the class, abstract methods raising NotImplementedError, __bases__.
def register(cls):
    cls.registered = True
    return cls
@register
class Plugin:
    shared = []
    def __init__(self, name):
        self.name = name
        self.shared.append(name)
    def run(self, *args):
        return "%s ran %r" % (self.name, args)
class Sub(Plugin):
    def run(self, *args):
        return "sub: " + Plugin.run(self, *args)
p, s = Plugin("p"), Sub("s")
print(Plugin.registered, Sub.registered, Plugin.shared, s.run(1, 2), getattr(p, "run")("x"))
print(isinstance(s, (int, Plugin)), isinstance(3, (str, float)), type(s).shared is Plugin.shared)
print(p.run.__name__ if hasattr(p.run, "__name__") else "run", Plugin.run.__name__, len.__name__ if hasattr(len, "__name__") else "len")
ops = {"add": lambda a, b: a + b, "mul": lambda a, b: a * b}
print({k: f(3, 4) for k, f in sorted(ops.items())} == {"add": 7, "mul": 12})
method_name = "upper"
print(getattr("abc", method_name)(), getattr([1, 2], "index")(2))
class Base:
    def __init__(self, a, b=2):
        self.a, self.b = a, b
class Derived(Base):
    pass
d = Derived(1)
print(d.a, d.b, Derived(5, b=7).b)
class Counter:
    count = 0
    def __init__(self):
        type(self).count += 1
class Sub2(Counter):
    pass
Counter(); Counter(); Sub2()
print(Counter.count, Sub2.count)
class WithClassMethod:
    items = []
    @classmethod
    def add(cls, x):
        cls.items = cls.items + [x]
        return cls
WithClassMethod.add(1).add(2)
print(WithClassMethod.items)
class Shape:
    def area(self):
        raise NotImplementedError("subclass")
    def describe(self):
        return "%s with area %.2f" % (type(self).__name__, self.area())
class Sq(Shape):
    def __init__(self, s): self.s = s
    def area(self): return self.s ** 2
class Circ(Shape):
    def __init__(self, r): self.r = r
    def area(self): return 3.14159 * self.r ** 2
for sh in [Sq(2), Circ(1)]:
    print(sh.describe())
try:
    Shape().describe()
except NotImplementedError as e:
    print("abstract:", e)
print(Sq.__name__, Sq.__bases__[0].__name__, [c.__name__ for c in Circ.__bases__])
