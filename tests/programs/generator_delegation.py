# Generators driven through chains of `yield from`: values, sent values, thrown exceptions
# and close() reach the innermost generator; return values, exceptions and re-entry come
# back out at the right level; `for` loops over generators end, stop and raise as they
# should.


def leaf(name, n):
    got = []
    try:
        for i in range(n):
            x = yield (name, i)
            if x is not None:
                got.append(x)
    finally:
        print("  leaf", name, "finally, got", got)
    return name + "-done"


def middle(name):
    r1 = yield from leaf(name + "a", 2)
    print("  middle got", r1)
    r2 = yield from leaf(name + "b", 2)
    print("  middle got", r2)
    return [r1, r2]


def top():
    r = yield from middle("m")
    print("  top got", r)
    yield "last"
    return "top-done"


print("-- values and return values through two levels")
print(list(top()))

print("-- send reaches the innermost generator")
g = top()
print(next(g))
print(g.send(10))
print(g.send(11))
print(g.send(12))
print(g.send(13))
try:
    g.send(14)
except StopIteration as e:
    print("StopIteration", e.value)

print("-- the StopIteration value of the whole chain")
g = middle("s")
vals = []
while True:
    try:
        vals.append(next(g))
    except StopIteration as e:
        print(vals, "returned", e.value)
        break


def catcher():
    while True:
        try:
            v = yield "ready"
            print("  catcher got", v)
        except KeyError as e:
            print("  catcher caught KeyError", e.args[0])
            yield "caught"


def relay(depth):
    if depth == 0:
        r = yield from catcher()
    else:
        r = yield from relay(depth - 1)
    return r


print("-- throw reaches the innermost generator and it goes on")
g = relay(5)
print(next(g))
print(g.throw(KeyError("k1")))
print(next(g))
print(g.send("hello"))
print(g.throw(KeyError, KeyError("k2")))
try:
    g.throw(ValueError("not caught"))
except ValueError as e:
    print("ValueError out of the chain:", e)
try:
    next(g)
except StopIteration:
    print("chain finished after the exception")

print("-- close while suspended inside try/finally, three levels down")
g = top()
print(next(g), next(g))
g.close()
print("closed")
try:
    next(g)
except StopIteration:
    print("closed generator: StopIteration")
print("close again:", g.close())


def stubborn():
    try:
        yield 1
    finally:
        yield 2


def over_stubborn():
    yield from stubborn()


print("-- a generator that yields in its finally, below a delegating one")
g = over_stubborn()
next(g)
try:
    g.close()
except RuntimeError:
    print("RuntimeError: generator ignored GeneratorExit")


def swallow():
    try:
        yield 1
    except GeneratorExit:
        return "swallowed"


def over_swallow():
    r = yield from swallow()
    print("  over_swallow must not continue:", r)
    yield "after"


print("-- GeneratorExit swallowed below still closes the delegating generator")
g = over_swallow()
next(g)
print("close:", g.close())


def middle_catches():
    try:
        yield from leaf("c", 3)
    except ZeroDivisionError:
        print("  middle caught ZeroDivisionError")
    yield "middle goes on"
    return "m-done"


def divider():
    yield 1
    1 // 0


def middle_catches_divider():
    try:
        yield from divider()
    except ZeroDivisionError as e:
        print("  caught from below:", type(e).__name__)
    yield "recovered"


print("-- an exception raised below is caught in the middle")
print(list(middle_catches_divider()))
g = middle_catches()
print(next(g))
print(g.throw(ZeroDivisionError))
try:
    next(g)
except StopIteration as e:
    print("StopIteration", e.value)


def raises_stop():
    yield 1
    raise StopIteration("inner")


def over_raises_stop():
    yield from raises_stop()


print("-- StopIteration raised inside a delegated generator")
try:
    print(list(over_raises_stop()))
except RuntimeError:
    print("RuntimeError: generator raised StopIteration")

print("-- re-entry through the chain")
holder = []


def reenter():
    yield 1
    try:
        next(holder[0])
    except ValueError:
        print("  ValueError: generator already executing")
    yield 2


def over_reenter():
    yield from reenter()


g = over_reenter()
holder.append(g)
print(list(g))


def self_next():
    yield next(me)


me = self_next()
try:
    next(me)
except ValueError:
    print("self-resume: ValueError")

g = over_reenter()
holder[0] = g
print(next(g))


def over_over():
    yield from g


oo = over_over()
print(next(oo))  # reenter resumes g, which is running under oo
print(list(oo))

print("-- delegating to a generator finished elsewhere")


def inner_two():
    yield "i1"
    yield "i2"


inner = inner_two()


def outer_of(it):
    r = yield from it
    print("  outer got", r)
    yield "outer-after"


g = outer_of(inner)
print(next(g))
inner.close()
print(next(g))

print("-- send of a value to a fresh generator, through a chain")
g = top()
try:
    g.send(1)
except TypeError:
    print("TypeError: can't send non-None value to a just-started generator")
print(g.send(None))
g.close()

print("-- a deep chain")


def chain(n):
    if n == 0:
        x = yield "bottom"
        yield x
        return n
    r = yield from chain(n - 1)
    return r + 1


g = chain(150)
print(next(g), g.send("sent"))
try:
    next(g)
except StopIteration as e:
    print("depth", e.value)

print("-- exceptions thrown into a suspended generator expression")
ge = (x * 2 for x in range(5))
print(next(ge))
try:
    ge.throw(IndexError("into genexp"))
except IndexError as e:
    print("IndexError:", e)
print(list(ge))
ge = (x for x in range(3))
ge.close()
print("closed genexp:", list(ge))


def over_genexp():
    r = yield from (c * 3 for c in "ab")
    print("  genexp returned", r)


print(list(over_genexp()))
g = over_genexp()
next(g)
try:
    g.throw(OSError)
except OSError:
    print("OSError passed through the genexp")
print("sum of a pipeline", sum(x * x for x in (y + 1 for y in range(10)) if x % 2))

print("-- for loops over generators")


def fails_at(n):
    for i in range(n):
        yield i
    raise KeyError(n)


total = 0
try:
    for v in fails_at(4):
        total += v
except KeyError as e:
    print("KeyError after", total, e)


def returns_value():
    yield 1
    return "ignored by for"


for v in returns_value():
    print("item", v)
for v in returns_value():
    break
print("after break")


def loop_with_finally():
    try:
        yield 1
        yield 2
    finally:
        print("  loop generator finally")


g = loop_with_finally()
for v in g:
    print("first item", v)
    break
g.close()


class Countdown:
    def __init__(self, n):
        self.n = n

    def __iter__(self):
        return self

    def __next__(self):
        if self.n == 0:
            raise StopIteration
        self.n -= 1
        return self.n


def over_class_iter():
    yield from Countdown(3)
    yield from [10, 11]
    yield from iter((20,))


print(list(over_class_iter()))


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
    if not items:
        return None
    i = len(items) // 2
    return Tree(tree(items[:i]), items[i], tree(items[i + 1:]))


t = tree(list(range(50)))
print(list(t) == list(range(50)), sum(t))

print("-- tuples and loops over native iterators")
print(tuple(x * x for x in range(40)))
print(tuple(c for c in "abc"), tuple(iter([1, 2])), tuple(range(17)), tuple(x for x in ()))
acc = []
for x in iter([5, 6]):
    acc.append(x)
for x in reversed(range(3)):
    acc.append(x)
for k in {"only": 1}:
    acc.append(k)
for ch in "hi":
    acc.append(ch)
print(acc)
