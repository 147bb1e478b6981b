# Trees with yield from, chained methods, class attributes shadowed and restored, in-place
# operators on aliases, int parsing, divmod and float printing.
class Node:
    def __init__(self, val, children=None):
        self.val = val
        self.children = children or []
    def __iter__(self):
        yield self.val
        for c in self.children:
            yield from c
    def depth(self):
        return 1 + max([c.depth() for c in self.children] + [0])
tree = Node(1, [Node(2, [Node(4)]), Node(3, [Node(5, [Node(6)])])])
print(list(tree), tree.depth(), sum(tree), max(tree))
class Stack:
    def __init__(self):
        self._items = []
    def push(self, x):
        self._items.append(x)
        return self
    def __len__(self):
        return len(self._items)
    def __repr__(self):
        return "Stack(%s)" % ", ".join(map(repr, self._items))
s = Stack().push(1).push("two").push([3])
print(s, len(s), bool(s))
class A:
    x = 1
    @classmethod
    def make(cls):
        return cls()
    def who(self):
        return type(self).__name__ + str(self.x)
class B(A):
    x = 2
print(A.make().who(), B.make().who(), B().who(), A.x, B.x)
B.x = 5
print(B().who(), A().who())
a = A()
a.x = 10
print(a.who(), A.x)
del a.x
print(a.who())
class Meta:
    def __eq__(self, o): return True
print(Meta() == 1, Meta() != 1, 1 == Meta())
print([i for i in range(3)] == list(range(3)), (1, 2) == (1, 2), {1: [1]} == {1: [1]})
x = [1, 2, 3]
y = x
x += [4]
print(y, x is y)
t = (1, 2)
u = t
t += (3,)
print(u, t, t is u)
s = "ab"
s += "c"
print(s)
print(int("  -42 "), int("1_000"), float("1_0.5"), int("0o17", 0), int("ff", 16))
print(divmod(-7, 2), divmod(7.5, 2), -7 % 3, 7 % -3, -7 // -3, round(-2.5), round(3.5), round(-0.4))
print(str(1e16), str(1.0e-4), 3e-5, 123456.0, 1234567.0, 0.000123, 100.0, -0.0, 2.5e10)
