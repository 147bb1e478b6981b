# Object protocols: __repr__/__str__, equality and hashing, __getattr__, __setattr__,
# class and instance attributes, __contains__, __len__, descriptors of the program.
class Point:
    count = 0
    def __init__(self, x, y):
        self.x = x
        self.y = y
        Point.count += 1
    def __repr__(self):
        return "Point(%d, %d)" % (self.x, self.y)
    def __str__(self):
        return "(%d|%d)" % (self.x, self.y)
    def __eq__(self, other):
        return isinstance(other, Point) and self.x == other.x and self.y == other.y
    def __hash__(self):
        return hash((self.x, self.y))

p, q = Point(1, 2), Point(1, 2)
print(p, repr(p), [p], str(p), "%s %r" % (p, p), f"{p} {p!r}", p == q, p is q, p != Point(2, 1))
print(len({p, q, Point(3, 4)}), {p: "first"}[q], Point.count, p.count)
p.count = 99
print(p.count, Point.count, q.count)

class Plain:
    pass
a, b = Plain(), Plain()
print(a == a, a == b, a != b, hash(a) == hash(a), len({a, b, a}))

class Lazy:
    def __init__(self):
        self.loaded = {}
    def __getattr__(self, name):
        if name.startswith("_"):
            raise AttributeError(name)
        value = name.upper()
        self.loaded[name] = value
        return value
lz = Lazy()
print(lz.alpha, lz.beta, sorted(lz.loaded), hasattr(lz, "_hidden"), getattr(lz, "_x", "default"))

class Strict:
    def __init__(self):
        object.__setattr__(self, "fields", {})
    def __setattr__(self, name, value):
        if not isinstance(value, int):
            raise TypeError("only ints")
        self.fields[name] = value
    def __getattr__(self, name):
        try:
            return self.fields[name]
        except KeyError:
            raise AttributeError(name)
s = Strict()
s.a = 1
s.b = 2
try:
    s.c = "three"
except TypeError as e:
    print("refused", e)
print(s.a + s.b, sorted(s.fields.items()))

class Positive:
    def __set_name__(self, owner, name):
        self.name = "_" + name
    def __get__(self, obj, objtype=None):
        if obj is None:
            return self
        return getattr(obj, self.name, 0)
    def __set__(self, obj, value):
        if value < 0:
            raise ValueError("negative")
        setattr(obj, self.name, value)

class Order:
    qty = Positive()
    price = Positive()
    def __init__(self, qty, price):
        self.qty = qty
        self.price = price
    @property
    def total(self):
        return self.qty * self.price
o = Order(3, 7)
print(o.qty, o.price, o.total)
try:
    o.qty = -1
except ValueError:
    print("descriptor refused", o.qty)

class Bag:
    def __init__(self, *items):
        self.items = list(items)
    def __len__(self):
        return len(self.items)
    def __contains__(self, x):
        return x in self.items
    def __iter__(self):
        return iter(self.items)
    def __bool__(self):
        return bool(self.items)
    def __getitem__(self, i):
        return self.items[i]
    def __setitem__(self, i, v):
        self.items[i] = v
    def __delitem__(self, i):
        del self.items[i]
bag = Bag(1, 2, 3)
bag[0] = 10
del bag[1]
print(len(bag), 3 in bag, 2 in bag, list(bag), bag[-1], bool(bag), bool(Bag()), sorted(bag, reverse=True))
print(type(p).__name__, type(p) is Point, isinstance(p, object), Point.__name__, p.__class__.__name__)
print(sorted(k for k in p.__dict__), getattr(p, "x"), setattr(p, "z", 5), p.z, delattr(p, "z"), hasattr(p, "z"))
