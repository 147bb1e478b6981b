# Classes made by type(name, bases, dict): methods from lambdas, inheritance, a list base,
# argument errors, the layout conflict, __set_name__ on descriptors in the dict.
X = type("X", (), {"a": 1, "f": lambda self: self.a + 1})
print(X.__name__, X().f(), type(X).__name__, X.a)
Y = type("Y", (X,), {"a": 10})
print(Y().f(), issubclass(Y, X), isinstance(Y(), X), [b.__name__ for b in Y.__bases__])
Z = type("Z", (Y,), {"__init__": lambda self, v: setattr(self, "v", v), "__repr__": lambda self: "Z(%r)" % self.v})
print(Z(5), Z(5).f())
L = type("L", (list,), {"first": lambda self: self[0]})
print(L([7, 8]).first(), len(L([1, 2, 3])))
for args in [("A", [], {}), ("A", (), []), ("A", (5,), {}), ("A",), ("A", (), {}, 1)]:
    try:
        type(*args)
        print(args, "ok")
    except TypeError:
        print(args, "TypeError")
try:
    type("M", (list, dict), {})
except TypeError:
    print("layout conflict TypeError")
class A:
    pass
class B(A):
    pass
print(type(A) is type, type(type) is type, type(5) is int, type(True) is bool, issubclass(B, (int, A)))
class Desc:
    def __set_name__(self, owner, name):
        self.where = (owner.__name__, name)
    def __get__(self, obj, cls=None):
        return self.where
T = type("T", (), {"d": Desc()})
print(T().d)
