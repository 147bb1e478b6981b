# Binary-trees: allocate and walk many complete binary trees of tuples (a stretch tree, a
# long-lived tree and batches of short-lived ones).  Argument: maximum depth.
import sys

MAX_DEPTH = 14
MIN_DEPTH = 4


def make_tree(depth):
    if depth == 0:
        return (None, None)
    depth -= 1
    return (make_tree(depth), make_tree(depth))


def check_tree(node):
    left, right = node
    if left is None:
        return 1
    return 1 + check_tree(left) + check_tree(right)


def main():
    max_depth = MAX_DEPTH
    if len(sys.argv) > 1:
        max_depth = int(sys.argv[-1])
    max_depth = max(MIN_DEPTH + 2, max_depth)
    total = 0
    stretch = max_depth + 1
    c = check_tree(make_tree(stretch))
    print("stretch tree of depth %d\t check: %d" % (stretch, c))
    total += c
    long_lived = make_tree(max_depth)
    for depth in range(MIN_DEPTH, max_depth + 1, 2):
        iterations = 2 ** (max_depth - depth + MIN_DEPTH)
        check = 0
        for _ in range(iterations):
            check += check_tree(make_tree(depth))
        print("%d\t trees of depth %d\t check: %d" % (iterations, depth, check))
        total += check
    c = check_tree(long_lived)
    print("long lived tree of depth %d\t check: %d" % (max_depth, c))
    total += c
    print("binary_trees", max_depth, total)


main()
