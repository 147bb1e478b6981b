# collections: deque with a maximum length (items dropped at the other end), indexing,
# iteration, namedtuple and OrderedDict.
from collections import deque, namedtuple, OrderedDict
d = deque((), 3)
for i in range(5):
    d.append(i)
print(list(d), len(d), bool(d), d[0], d[-1])
d.appendleft(9)
print(list(d))
d[1] = 'x'
print(list(d), d.pop(), d.popleft(), list(d))
d.extend([7, 8, 9, 10])
print(list(d), [x * 2 for x in d])
for bad in (lambda: deque([], 1).pop(), lambda: deque([], 1).popleft(), lambda: d[3]):
    try:
        bad()
    except IndexError:
        print('IndexError')
try:
    deque([], -1)
except ValueError:
    print('ValueError')
print(bool(deque([], 2)), len(deque(range(10), 0)))
P = namedtuple('P', 'x y')
print(P(1, y=2), P(3, 4).x)
o = OrderedDict({'b': 1, 'a': 2})
o['c'] = 3
print(list(o.items()))
