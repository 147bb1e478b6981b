# Generators: a balanced binary tree whose in-order walk is a recursive generator built
# with `yield from`, walked again and again; plus a small generator pipeline.
# Argument: number of tree nodes.
import sys

NODES = 20000
WALKS = 40


class Tree:
    def __init__(self, left, value, right):
        self.left = left
        self.value = value
        self.right = right

    def __iter__(self):
        if self.left:
            yield from self.left
        yield self.value
        if self.right:
            yield from self.right


def tree(items):
    n = len(items)
    if n == 0:
        return None
    i = n // 2
    return Tree(tree(items[:i]), items[i], tree(items[i + 1:]))


def evens(source):
    for x in source:
        if x % 2 == 0:
            yield x


def scaled(source, k):
    for x in source:
        yield x * k


def main():
    n = NODES
    if len(sys.argv) > 1:
        n = int(sys.argv[-1])
    root = tree(list(range(n)))
    total = 0
    ordered = True
    for _ in range(WALKS):
        prev = -1
        for value in root:
            if value <= prev:
                ordered = False
            prev = value
            total += value
    piped = sum(scaled(evens(root), 3))
    print("generators", n, total, piped, ordered)


main()
