# Generators with exceptions: close() delivering GeneratorExit, send through yield from,
# throw caught or propagated, return values, finally blocks, closed generators.
def g1():
    try:
        yield 1
        yield 2
    except GeneratorExit:
        print("exit seen")
        raise
    finally:
        print("g1 finally")
x = g1(); next(x); x.close()
def inner():
    r = yield 1
    print("inner got", r)
    return "ret"
def outer():
    v = yield from inner()
    print("outer got", v)
    yield v
o = outer()
print(next(o), o.send("S"))
try:
    next(o)
except StopIteration:
    print("stop")
def thrower():
    try:
        yield
    except KeyError as e:
        yield "caught %r" % (e.args,)
t = thrower(); next(t)
print(t.throw(KeyError("k")))
t2 = thrower(); next(t2)
try:
    t2.throw(ValueError)
except ValueError:
    print("propagated")
def gen_ret():
    yield 1
    return 42
gr = gen_ret(); next(gr)
try:
    next(gr)
except StopIteration as e:
    print("value", e.value, e.args)
def ctx_in_gen():
    for i in range(3):
        try:
            yield i
        finally:
            print("fin", i)
cg = ctx_in_gen()
for v in cg:
    if v == 1:
        break
cg.close()
print("after break")
def running():
    g = (i for i in range(3))
    print(list(g), list(g))
running()
def gen_exc():
    yield 1
    raise ValueError("in gen")
try:
    for v in gen_exc():
        print("v", v)
except ValueError as e:
    print("caught", e)
def delegating():
    try:
        yield from thrower()
    except Exception as e:
        print("delegating saw", type(e).__name__)
d = delegating(); next(d)
print(d.throw(KeyError(1)))
def countdown(n):
    while n:
        got = yield n
        if got:
            n = got
        else:
            n -= 1
c = countdown(3)
print(next(c), next(c), c.send(10), next(c))
c.close()
try:
    next(c)
except StopIteration:
    print("closed gen stops")
print(list(zip(countdown(3), "abc")), dict(enumerate(countdown(2))))
