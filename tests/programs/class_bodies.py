# Class bodies: globals and earlier attributes in comprehensions, nested and dynamic classes,
# a linked list with __iter__/__len__, in-place reversal, tuple indexes and the @ operator.
RATE = 2
class Outer:
    rate = RATE * 10
    table = {k: k * RATE for k in range(3)}
    class Inner:
        value = 5
        def get(self):
            return Outer.rate + self.value
    def make(self):
        return self.Inner()
    names = ["a", "b"]
    upper = [n.upper() for n in names]
print(Outer.rate, Outer.table, Outer().make().get(), Outer.Inner.value, Outer.upper)
def factory(n):
    class Dyn:
        size = n
        def twice(self):
            return self.size * 2
    return Dyn
D3, D5 = factory(3), factory(5)
print(D3().twice(), D5().twice(), D3 is D5, D3.__name__)
class Node:
    def __init__(self, v, nxt=None):
        self.v, self.nxt = v, nxt
    def __iter__(self):
        node = self
        while node is not None:
            yield node.v
            node = node.nxt
    def __len__(self):
        return sum(1 for _ in self)
lst = Node(1, Node(2, Node(3)))
print(list(lst), len(lst), 2 in lst, sum(lst), [v * 10 for v in lst])
def rev(node):
    prev = None
    while node is not None:
        node.nxt, prev, node = prev, node, node.nxt
    return prev
print(list(rev(lst)))
class Matrix:
    def __init__(self, rows):
        self.rows = rows
    def __getitem__(self, idx):
        r, c = idx
        return self.rows[r][c]
    def __setitem__(self, idx, v):
        r, c = idx
        self.rows[r][c] = v
    def __matmul__(self, o):
        n, m, p = len(self.rows), len(o.rows), len(o.rows[0])
        return Matrix([[sum(self[i, k] * o[k, j] for k in range(m)) for j in range(p)] for i in range(n)])
    def __repr__(self):
        return "Matrix(%r)" % (self.rows,)
m = Matrix([[1, 2], [3, 4]])
m[0, 1] = 5
print(m[0, 1], m @ Matrix([[1, 0], [0, 1]]), m @ m)
