# time and random from a program (expectation from CPython 3.11 run with TZ=UTC): calendar conversions, struct_time, sleeping, the clocks,
# reproducible random sequences and the argument errors (types only: the texts are ours).
import time
import random

def show(f):
    try:
        print(f())
    except Exception as e:
        print(type(e).__name__)

for s in (946684800, 951782400, 1078012800, 1709164800, 2147483647):
    t = time.localtime(s)
    print(tuple(t)[:8], t.tm_year, t.tm_mon, t.tm_mday, t.tm_wday, t.tm_yday, time.mktime(t) == s)
print(int(time.mktime((2000, 1, 1, 0, 0, 0, 0, 0, -1))))
print(time.mktime((2001, 13, 1, 0, 0, 0, 0, 0, 0)) == time.mktime((2002, 1, 1, 0, 0, 0, 0, 0, 0)))
print(time.mktime((2024, 3, 0, 0, 0, 0, 0, 0, 0)) == time.mktime((2024, 2, 29, 0, 0, 0, 0, 0, 0)))
t = time.struct_time((2024, 2, 29, 1, 2, 3, 3, 60, 0))
print(t.tm_hour, t.tm_min, t.tm_sec, t[0], len(t), isinstance(t, tuple), tuple(t))
show(lambda: time.mktime([2000, 1, 1, 0, 0, 0, 0, 0, 0]))
show(lambda: time.mktime((2000, 1, 1)))
show(lambda: time.sleep(-1))
show(lambda: time.sleep('x'))
print(time.sleep(0), time.sleep(0.01))
a = time.monotonic()
b = time.monotonic_ns()
time.sleep(0.02)
print(time.monotonic() >= a, time.monotonic_ns() > b, type(a).__name__, type(b).__name__)

def draws():
    return ([random.getrandbits(32) for i in range(5)], random.randrange(1000),
            random.randrange(-50, 50, 7), random.randint(1, 6), random.choice('xyz'),
            random.random(), random.uniform(5, 6))
random.seed(12345)
first = draws()
random.seed(12345)
print(first == draws(), first == draws())
random.seed(7)
values = [random.randrange(10, 0, -3) for i in range(200)]
print(sorted(set(values)))
print(sorted(set(random.randint(-2, 2) for i in range(200))))
print(random.getrandbits(0), 0 <= random.getrandbits(32) < 2**32, 0 <= random.random() < 1)
print(5 <= random.uniform(5, 6) <= 6, random.choice([42]))
show(lambda: random.randrange(5, 5))
show(lambda: random.randrange(1, 9, 0))
show(lambda: random.randint(2, 1))
show(lambda: random.choice([]))
show(lambda: random.choice(3))
