# Classes: inheritance, special methods, properties, static and class methods, super().
class A:
    def __init__(self, x):
        self.x = x
    def get(self):
        return self.x
class B(A):
    def get(self):
        return super().get() + 1
b = B(4)
print(b.get(), isinstance(b, A), type(b) is B, issubclass(B, A), B.__bases__ == (A,))

class P:
    def __init__(self):
        self._v = 1
    @property
    def v(self):
        return self._v
    @v.setter
    def v(self, x):
        self._v = x * 10
    @staticmethod
    def s(a):
        return a + 1
    @classmethod
    def c(cls):
        return cls.__name__
p = P()
p.v = 3
print(p.v, P.s(1), p.s(2), P.c(), p.c())

class V:
    def __init__(self, n):
        self.n = n
    def __add__(self, o):
        return V(self.n + o.n)
    def __eq__(self, o):
        return self.n == o.n
    def __lt__(self, o):
        return self.n < o.n
    def __len__(self):
        return self.n
    def __getitem__(self, i):
        return i * 2
    def __call__(self, a):
        return a + self.n
    def __iter__(self):
        return iter([self.n, self.n])
    def __repr__(self):
        return 'V'
print((V(1) + V(2)).n, V(1) == V(1), V(1) == V(2), len(V(4)), V(1)[5], V(3)(4), list(V(7)))
print(V(1), [V(2)], min(V(3), V(1)).n, sorted([V(2), V(1)])[0].n)
try:
    hash(V(1))
except TypeError:
    print('unhashable')

class X:
    def who(self):
        return 'X'
class Y:
    def who(self):
        return 'Y'
    def only_y(self):
        return 'y'
class Z(X, Y):
    pass
z = Z()
print(z.who(), z.only_y(), isinstance(z, Y), issubclass(Z, (int, X)), Z.__name__)

class G:
    def __getattr__(self, name):
        return len(name)
g = G()
g.real = 1
print(g.real, g.abc, hasattr(g, 'anything'))

class I:
    def __init__(self):
        return 1
try:
    I()
except TypeError:
    print('TypeError')

class N:
    def __new__(cls, a):
        if a:
            return 42
        return object.__new__(cls) if False else super().__new__(cls)
print(N(1))

class L(list):
    pass
l = L([1, 2])
print(l[0], len(l), l)
class M(list):
    def __init__(self):
        super().__init__()
        self.append(5)
m = M()
print(len(m), m[0])
try:
    class Bad(list, dict):
        pass
except TypeError:
    print('layout TypeError')

class D:
    def __init__(self):
        self.a = 1
d = D()
setattr(d, 'b', 2)
print(getattr(d, 'b'), sorted(d.__dict__.items()))
delattr(d, 'b')
print(hasattr(d, 'b'))
