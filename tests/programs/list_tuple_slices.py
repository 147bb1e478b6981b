# Slicing lists and tuples with every kind of bound (small ints, negative ones, None, the
# ends of the small-int range, bools), steps of either sign, empty runs, and slice
# assignment and deletion, including a list assigned into itself.


lst = list(range(10))
tup = tuple(range(10))
bounds = [None, 0, 1, 3, 9, 10, 11, 100, -1, -3, -10, -11, -100, 2**29, -(2**30)]
steps = [None, 1, 2, 3, -1, -2, -4, 9, -9, 11, -11]
lines = []
for a in bounds:
    for b in bounds:
        for c in steps:
            got = lst[a:b:c]
            want = [lst[i] for i in range(*slice(a, b, c).indices(10))]
            if got != want:
                lines.append(("list", a, b, c, got, want))
        if tup[a:b] != tuple(lst[a:b]):
            lines.append(("tuple", a, b, tup[a:b]))
print("mismatches", lines)
print(lst[:], lst[::-1], lst[8:2:-2], lst[-3:], lst[:-3], lst[5:5], lst[7:3])
print(tup[:], tup[-3:], tup[:-3], tup[5:5], tup[7:3])
print(lst[1:8:3], lst[True:3], [][::-1], ()[1:], lst[::2**30])
copy = lst[:]
print(copy is lst, copy == lst)

try:
    lst[1:2:0]
except ValueError:
    print("ValueError: slice step cannot be zero")
try:
    lst[1:"x"]
except TypeError:
    print("TypeError: slice bound")


def assign(target, a, b, value):
    t = list(target)
    t[a:b] = value
    return t


base = list(range(6))
for a, b in [(0, 0), (0, 2), (2, 4), (4, 2), (-2, None), (None, -4), (None, None), (6, 6), (9, 12), (-9, 1)]:
    for value in ([], ["x"], ["x", "y", "z"], ("t",), ("t", "u", "v", "w")):
        print(a, b, value, assign(base, a, b, value))
s = list(range(5))
s[1:3] = s
print("self into middle", s)
s = list(range(5))
s[:] = s
print("self whole", s)
s = list(range(5))
s[5:] = s
print("self appended", s)
s = list(range(8))
del s[2:5]
print("del run", s)
del s[-2:]
print("del tail", s)
del s[4:1]
print("del empty run", s)
del s[:]
print("del all", s)
s = list(range(4))
s[True:3] = ("b",)
print("bool bounds", s)


def flips(perm):
    n = 0
    k = perm[0]
    while k:
        perm[:k + 1] = perm[k::-1]
        n += 1
        k = perm[0]
    return n


print("flips", flips([3, 1, 4, 0, 2]), flips([2, 0, 1]), flips([0]))
indices = [0, 1, 2, 3]
for i in (3, 2, 1, 0):
    indices[i:] = indices[i + 1:] + indices[i:i + 1]
    print("rotate", i, indices)
