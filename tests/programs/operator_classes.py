# Class hierarchies: special methods, operator overloading, multiple inheritance, __slots__-free.
class Vector:
    def __init__(self, x, y):
        self.x, self.y = x, y
    def __add__(self, o):
        return Vector(self.x + o.x, self.y + o.y)
    def __sub__(self, o):
        return Vector(self.x - o.x, self.y - o.y)
    def __mul__(self, k):
        return Vector(self.x * k, self.y * k)
    def __rmul__(self, k):
        return self * k
    def __neg__(self):
        return Vector(-self.x, -self.y)
    def __eq__(self, o):
        return isinstance(o, Vector) and (self.x, self.y) == (o.x, o.y)
    def __hash__(self):
        return hash((self.x, self.y))
    def __abs__(self):
        return (self.x ** 2 + self.y ** 2) ** 0.5
    def __bool__(self):
        return bool(self.x or self.y)
    def __repr__(self):
        return "Vector(%r, %r)" % (self.x, self.y)
    def __lt__(self, o):
        return abs(self) < abs(o)
    def __gt__(self, o):
        return abs(self) > abs(o)
    def __iter__(self):
        yield self.x
        yield self.y
    def __getitem__(self, i):
        return (self.x, self.y)[i]
    def __len__(self):
        return 2
    def __contains__(self, v):
        return v in (self.x, self.y)

v, w = Vector(3, 4), Vector(1, -2)
print(v + w, v - w, v * 2, 3 * v, -v, abs(v), bool(Vector(0, 0)), v == Vector(3, 4), v != w)
print(sorted([v, w, Vector(0, 1)]), list(v), v[1], len(v), 4 in v, 5 in v, len({v, Vector(3, 4)}))
x, y = v
print(x, y, max([v, w]), min(v, w))
v2 = v
v2 += w
print(v2, v, v2 is v)

class Animal:
    sound = "..."
    def __init__(self, name):
        self.name = name
    def speak(self):
        return "%s says %s" % (self.name, self.sound)
    def __str__(self):
        return "<%s %s>" % (type(self).__name__, self.name)

class Walker:
    def move(self):
        return self.name + " walks"

class Swimmer:
    def move(self):
        return self.name + " swims"
    def dive(self):
        return self.name + " dives"

class Dog(Animal, Walker):
    sound = "woof"

class Duck(Animal, Swimmer, Walker):
    sound = "quack"
    def speak(self):
        return super().speak() + "!"

for a in [Animal("generic"), Dog("rex"), Duck("don")]:
    print(str(a), a.speak(), getattr(a, "move", lambda: "no move")() if hasattr(a, "move") else "static")
print(Duck("d").dive(), isinstance(Duck("d"), Walker), issubclass(Dog, Swimmer))
print([c.__name__ for c in Duck.__bases__], Dog.sound, Animal.sound)

class Temperature:
    def __init__(self):
        self._c = 0
    @property
    def celsius(self):
        return self._c
    @celsius.setter
    def celsius(self, v):
        self._c = v
    @property
    def fahrenheit(self):
        return self._c * 9 / 5 + 32
t = Temperature()
t.celsius = 100
print(t.celsius, t.fahrenheit)
try:
    t.fahrenheit = 3
except AttributeError:
    print("read-only")

class Registry:
    items = []
    def __init_subclass__(cls, **kw):
        pass
class Stack(list):
    def push(self, v):
        self.append(v)
    def peek(self):
        return self[-1]
s = Stack()
s.push(1); s.push(2)
print(s, s.peek(), len(s), isinstance(s, list), s + [3])
class Config(dict):
    def __getattr__(self, k):
        try:
            return self[k]
        except KeyError:
            raise AttributeError(k)
cfg = Config(host="h", port=80)
print(cfg.host, cfg.port, sorted(cfg), hasattr(cfg, "nope"))
