# super() in class methods, properties and lambdas (two-argument form), equality and hashing
# inherited by subclasses, __init__ chains, class-level defaults overridden by subclasses.
class Base:
    kind = "base"
    @classmethod
    def create(cls):
        return cls.kind + ":" + cls.__name__
    @property
    def label(self):
        return "B-label"
    def greet(self, x):
        return "base greet %s" % x
class Mid(Base):
    kind = "mid"
    @classmethod
    def create(cls):
        return "mid(" + super().create() + ")"
    @property
    def label(self):
        return "M+" + super().label
    def greet(self, x):
        return "mid " + super().greet(x * 2)
class Leaf(Mid):
    def greet(self, x):
        inner = lambda: super(Leaf, self).greet(x)
        return "leaf " + inner()
print(Base.create(), Mid.create(), Leaf.create(), Leaf().label, Leaf().greet(3))
print(super(Mid, Leaf()).greet(1), super(Leaf, Leaf()).label)
class Shape:
    def __init__(self, name):
        self.name = name
    def __eq__(self, other):
        return type(self) is type(other) and self.__dict__ == other.__dict__
    def __hash__(self):
        return hash(self.name)
class Circle(Shape):
    def __init__(self, r):
        super().__init__("circle")
        self.r = r
print(Circle(1) == Circle(1), Circle(1) == Circle(2), Circle(1) == Shape("circle"), len({Circle(1), Circle(1), Circle(2)}))
class A:
    def __init__(self):
        self.log = ["A"]
class B(A):
    def __init__(self):
        super().__init__()
        self.log.append("B")
class C(B):
    def __init__(self):
        super().__init__()
        self.log.append("C")
print(C().log, isinstance(C(), A), [k.__name__ for k in (C.__bases__[0], B.__bases__[0])])
class Config:
    defaults = {"a": 1}
    def __init__(self, **over):
        self.values = dict(self.defaults)
        self.values.update(over)
    def __getitem__(self, k):
        return self.values[k]
    def __contains__(self, k):
        return k in self.values
class Special(Config):
    defaults = {"a": 2, "b": 3}
s = Special(b=4)
print(s["a"], s["b"], "c" in s, Config()["a"])
