# Generators as a board program uses them: sensor readings, windows, send() coroutines.
def readings(seed, n):
    value = seed
    for _ in range(n):
        value = (value * 75 + 74) % 65537
        yield value % 1000

def window(it, size):
    buf = []
    for x in it:
        buf.append(x)
        if len(buf) > size:
            buf.pop(0)
        if len(buf) == size:
            yield tuple(buf)

def averaged(it, size):
    for w in window(it, size):
        yield sum(w) // size

print(list(readings(7, 8)))
print(list(window(range(6), 3)))
print(list(averaged(readings(7, 10), 4)))

def accumulator():
    total = 0
    count = 0
    while True:
        value = yield total / count if count else 0
        if value is None:
            break
        total += value
        count += 1
    return total

acc = accumulator()
print(next(acc), acc.send(10), acc.send(20), acc.send(60))
try:
    acc.send(None)
except StopIteration as e:
    print("finished with", e.value)

def chain(*iterables):
    for it in iterables:
        yield from it

def flatten(tree):
    for node in tree:
        if isinstance(node, list):
            yield from flatten(node)
        else:
            yield node

print(list(chain("ab", [1, 2], range(3))), list(flatten([1, [2, [3, [4]], 5], [[6]]])))

def guarded():
    try:
        yield 1
        yield 2
    finally:
        print("cleanup")

g = guarded()
print(next(g))
g.close()
print("closed", list(g))

def resilient():
    while True:
        try:
            yield "ok"
        except ValueError as e:
            yield "recovered from %s" % e

r = resilient()
print(next(r), r.throw(ValueError("bad")), next(r), next(r))

def take(n, it):
    return [x for _, x in zip(range(n), it)]

def naturals():
    n = 0
    while True:
        yield n
        n += 1

print(take(5, naturals()), take(3, (x * x for x in naturals() if x % 2)))
gen = (c.upper() for c in "hey")
print(next(gen), list(gen), sum(x for x in range(10)), sorted(x % 3 for x in range(7)))
def fib():
    a, b = 0, 1
    while True:
        yield a
        a, b = b, a + b
print(take(15, fib()), [f for f in take(40, fib()) if f > 10 ** 7][:2])
