# enumerate, zip, map, filter and reversed.
print(list(enumerate([5, 6])), list(enumerate([5, 6], 10)), list(enumerate([], start=3)))
print(list(zip([1, 2], (7, 8, 9))), list(zip()), list(zip([1, 2, 3])))
print(list(map(lambda x: x * 2, [1, 2])), list(map(lambda a, b: a + b, [1, 2, 3], [10, 20])))
print(list(filter(None, [0, 1, 2, [], [0]])), list(filter(lambda x: x > 1, range(4))))
print(list(reversed([1, 2, 3])), list(reversed(range(4))), list(reversed(())))
class R:
    def __reversed__(self):
        return iter([9, 8])
print(list(reversed(R())))
class S:
    def __len__(self):
        return 3
    def __getitem__(self, i):
        return i * i
print(list(reversed(S())))
print(list(reversed(range(1, 20, 3))), list(reversed(range(10, 0, -3))), list(reversed(range(2**30 - 2, 2**30 + 1))))
class L(list):
    pass
print(list(reversed(L([1, 2]))), list(reversed((4, 5, 6))), list(reversed('ab')))
shrinking = [1, 2, 3, 4]
r = reversed(shrinking)
print(next(r))
del shrinking[1:]
try:
    next(r)
except (IndexError, StopIteration):
    print('stops once the list is shorter')
it = zip([1], [2])
print(iter(it) is it, next(it), list(it))
m = map(abs, [-1, -2])
print(next(m), next(m))
try:
    next(m)
except StopIteration:
    print('StopIteration')
try:
    map(abs)
except TypeError:
    print('TypeError')
