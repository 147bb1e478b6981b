# Operator overloading: every arithmetic, bitwise and unary special method, reflected forms
# with ints on the left, NotImplemented, in-place operators, __len__/__bool__, slicing objects.
class M:
    def __init__(self, v): self.v = v
    def __add__(self, o):
        if isinstance(o, M): return M(self.v + o.v)
        if isinstance(o, int): return M(self.v + o)
        return NotImplemented
    def __radd__(self, o): return self.__add__(o)
    def __iadd__(self, o):
        self.v += o.v if isinstance(o, M) else o
        return self
    def __mul__(self, k): return M(self.v * k)
    def __rmul__(self, k): return M(self.v * k)
    def __sub__(self, o): return M(self.v - (o.v if isinstance(o, M) else o))
    def __rsub__(self, o): return M(o - self.v)
    def __truediv__(self, k): return M(self.v / k)
    def __floordiv__(self, k): return M(self.v // k)
    def __mod__(self, k): return M(self.v % k)
    def __pow__(self, k): return M(self.v ** k)
    def __eq__(self, o): return isinstance(o, M) and self.v == o.v
    def __lt__(self, o): return self.v < o.v
    def __le__(self, o): return self.v <= o.v
    def __repr__(self): return "M(%r)" % (self.v,)
    def __len__(self): return abs(self.v)
    def __neg__(self): return M(-self.v)
    def __pos__(self): return self
    def __abs__(self): return M(abs(self.v))
    def __invert__(self): return M(~self.v)
    def __and__(self, o): return M(self.v & o)
    def __or__(self, o): return M(self.v | o)
    def __xor__(self, o): return M(self.v ^ o)
    def __lshift__(self, o): return M(self.v << o)
    def __rshift__(self, o): return M(self.v >> o)
a = M(3)
print(a + M(4), a + 1, 1 + a, sum([M(1), M(2), M(3)]), sum([M(1)], M(10)), 2 * a, a * 2, 10 - a, a - 1)
print(a / 2, a // 2, a % 2, a ** 3, -a, +a, abs(M(-5)), ~a, a & 1, a | 4, a ^ 1, a << 2, a >> 1)
b = a
b += 5
print(a, b is a, bool(M(0)), bool(M(2)), len(M(-4)), M(1) == M(1), M(1) != M(2), M(1) < M(2), M(2) <= M(2))
try:
    a + "s"
except TypeError:
    print("TypeError for str")
print(sorted([M(3), M(1), M(2)]), min(M(3), M(1)), M(1) in [M(0), M(1)])
class NoHash:
    def __eq__(self, o): return True
try:
    hash(NoHash())
except TypeError:
    print("unhashable with __eq__ only")
class Seq:
    def __init__(self, n): self.n = n
    def __len__(self): return self.n
    def __getitem__(self, i):
        if isinstance(i, slice):
            return list(range(self.n))[i]
        if i >= self.n: raise IndexError
        return i * 10
s = Seq(5)
print(s[1:3], s[::2], list(s), len(s), bool(Seq(0)), 30 in s, s[4])
class Callable:
    def __call__(self, *a, **k): return (a, sorted(k))
print(Callable()(1, x=2), callable(Callable()))
