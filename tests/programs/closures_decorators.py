# Closures, decorators, nonlocal counters, generators as pipelines.
def counter(start=0):
    count = start
    def step(by=1):
        nonlocal count
        count += by
        return count
    return step

c = counter(10)
print(c(), c(), c(5))
d = counter()
print(d(), c())

def memo(fn):
    cache = {}
    def wrapper(*args):
        if args not in cache:
            cache[args] = fn(*args)
        return cache[args]
    return wrapper, cache

def fib(n):
    return n if n < 2 else fib(n - 1) + fib(n - 2)

fib, fib_cache = memo(fib)
print(fib(60), len(fib_cache))

def trace(label):
    def deco(fn):
        def inner(*args, **kwargs):
            print(">", label, args, sorted(kwargs.items()))
            r = fn(*args, **kwargs)
            print("<", label, r)
            return r
        return inner
    return deco

@trace("add")
def add(a, b=0, *rest, scale=1):
    return (a + b + sum(rest)) * scale

add(1, 2)
add(1, 2, 3, 4, scale=10)
add(a=5)

def pipeline(data):
    def evens(xs):
        for x in xs:
            if x % 2 == 0:
                yield x
    def squares(xs):
        for x in xs:
            yield x * x
    def running(xs):
        total = 0
        for x in xs:
            total += x
            yield total
    return list(running(squares(evens(data))))

print(pipeline(range(11)))
funcs = []
for i in range(3):
    def f():
        return i
    funcs.append(f)
print([f() for f in funcs])
def outer():
    x = "outer"
    def middle():
        def inner():
            return x
        return inner
    x = "changed"
    return middle()()
print(outer())
compose = lambda *fs: (lambda x: [x := f(x) for f in fs][-1])
print(compose(lambda x: x + 1, lambda x: x * 2, str)(4))
