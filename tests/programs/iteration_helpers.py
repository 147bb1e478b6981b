# Iteration helpers: enumerate, zip, sorted with keys, reversed, map/filter, iterators.
names = ["delta", "alpha", "charlie", "bravo", "echo"]
scores = [88, 95, 70, 95, 60]
for i, (n, s) in enumerate(zip(names, scores), start=1):
    print(i, n, s)
print(sorted(names), sorted(names, key=len), sorted(names, key=lambda n: n[-1]))
ranked = sorted(zip(scores, names), key=lambda p: (-p[0], p[1]))
print(ranked)
print(list(reversed(names)), list(reversed(range(5))), names[::-1] == list(reversed(names)))
print(list(map(str.upper, names)), list(filter(lambda s: s > 80, scores)))
print(list(map(lambda a, b: a * b, [1, 2, 3], [4, 5, 6])), list(zip("ab", [1, 2, 3])))
it = iter(scores)
print(next(it), next(it), list(it))
try:
    next(it)
except StopIteration:
    print("done")
class Countdown:
    def __init__(self, n):
        self.n = n
    def __iter__(self):
        return self
    def __next__(self):
        if self.n <= 0:
            raise StopIteration
        self.n -= 1
        return self.n + 1
print(list(Countdown(4)), sum(Countdown(10)), max(Countdown(3)))
class Deck:
    def __init__(self):
        self.cards = [r + s for s in "SH" for r in "A23"]
    def __len__(self):
        return len(self.cards)
    def __getitem__(self, i):
        return self.cards[i]
d = Deck()
print(len(d), d[0], d[-1], d[1:3], list(d)[:3], "2H" in d)
print(list(enumerate("abc")), dict(enumerate("xy")), list(range(10, 0, -3)), range(5)[2], len(range(0, 100, 7)))
total = 0
for x in range(100):
    if x % 7:
        continue
    if x > 50:
        break
    total += x
else:
    total = -1
print(total)
for x in []:
    pass
else:
    print("empty loop else")
a, *b, c = range(6)
print(a, b, c)
(p, q), r = (1, 2), 3
print(p, q, r)
print(min(names, key=len), max(names, key=lambda n: (len(n), n)))
print(sorted([(1, "b"), (1, "a"), (0, "z")]), sorted("hello", reverse=True))
stack = [1, 2, 3]
stack.append(4); stack.extend([5, 6]); stack.insert(0, 0)
print(stack.pop(), stack.pop(0), stack, stack.index(3), stack.count(2))
stack.remove(3); stack.reverse(); print(stack)
stack.sort(key=lambda v: -v); print(stack, stack * 2 if len(stack) < 4 else stack[:2])
