# Global and built-in names that the interpreter answers from where it found them before,
# checked after every kind of change that must make it look again: globals rebound, deleted
# and recreated, built-ins shadowed and unshadowed, the globals table grown, emptied and
# refilled, names stored into freed slots, the built-ins themselves replaced, and functions
# that share code but run under different globals dicts.
import builtins

counter = 0


def warm(f, *args):
    r = None
    for _ in range(3):
        r = f(*args)
    return r


def read_counter():
    return counter


def bump():
    global counter
    counter += 1
    return counter


def uses_len():
    return len("abc")


def uses_abs():
    return abs(-7)


print("rebound", warm(read_counter))
counter = 40
print("rebound", read_counter())
print("stored", warm(bump), read_counter())
del counter
try:
    read_counter()
except NameError:
    print("deleted", "NameError")
try:
    bump()
except NameError:
    print("deleted store", "NameError")
counter = 100
print("recreated", read_counter(), bump(), read_counter())

# A global shadows a built-in after the built-in was found, and goes away again.
print("builtin", warm(uses_len))
len = lambda s: "shadow"
print("shadowed", uses_len())
del len
print("unshadowed", uses_len())

# Many built-ins at once, so that a probe started from the wrong place would miss some.
NAMES = ("abs", "len", "min", "max", "sum", "sorted", "repr", "chr", "ord", "hex", "oct",
         "bin", "iter", "next", "zip", "map", "filter", "any", "all", "round", "divmod",
         "hash", "id", "isinstance")
EVERY_THIRD = tuple(n for i, n in enumerate(NAMES) if i % 3 == 0)
real_abs = abs
replaced = None


def seen():
    return (abs, len, min, max, sum, sorted, repr, chr, ord, hex, oct, bin, iter, next, zip,
            map, filter, any, all, round, divmod, hash, id, isinstance)


def shadowed():
    return [n for n, v in builtins.zip(NAMES, seen()) if v is not builtins.getattr(builtins, n)]


def shadow(names, tag):
    for n in names:
        globals()[n] = tag


def unshadow(names):
    for n in names:
        del globals()[n]


print("plain", warm(shadowed))
# The globals table grows between uses; then every name is shadowed.
# (Made by exec, so that the names are interned as a program's own names are.)
for i in range(60):
    exec("filler_%d = %d" % (i, i), globals())
print("after growth", shadowed())
shadow(NAMES, "grown")
print("all shadowed", shadowed() == list(NAMES))
unshadow(NAMES)
print("none shadowed", warm(shadowed))
# Deleting names leaves freed slots; shadowing names may land in them.
for i in range(0, 60, 2):
    exec("del filler_%d" % i, globals())
print("freed", warm(shadowed))
shadow(EVERY_THIRD, "freed slot")
print("freed slot shadows", shadowed())
unshadow(EVERY_THIRD)
print("freed again", warm(shadowed))
for i in range(60):
    exec("other_%d = %d" % (i, -i), globals())
print("refilled", shadowed(), read_counter())


# The built-ins themselves replaced and restored, with no global added meanwhile.
def replace_builtins():
    global replaced
    warm(shadowed)
    for n in NAMES[:4]:
        builtins.setattr(builtins, n, "replaced")
    replaced = seen()[:4] + (seen()[4] is real_sum,)
    builtins.abs = real_abs
    builtins.len = real_len
    builtins.min = real_min
    builtins.max = real_max
    return replaced


real_len, real_min, real_max, real_sum = len, min, max, sum
print("replaced", warm(uses_abs), replace_builtins())
print("restored", uses_abs(), uses_len(), shadowed())

# Code run under its own globals dicts: the same names, different answers.
source = "def get():\n    return value, abs(-2)\n"
d1 = {"value": "first"}
d2 = {"value": "second"}
exec(source, d1)
exec(source, d2)
get1 = d1["get"]
get2 = d2["get"]
print("exec", warm(get1), warm(get2))
d1["value"] = "first changed"
print("exec changed", get1(), get2())
del d2["value"]
try:
    get2()
except NameError:
    print("exec deleted", "NameError")
d2["value"] = "second again"
d1["abs"] = lambda x: "d1 abs"
print("exec shadow", get1(), get2())
saved = dict(d1)
d1.clear()
try:
    get1()
except NameError:
    print("exec cleared", "NameError")
d1["value"] = "refilled"
print("exec refilled", get1(), get2())
d1.update(saved)
print("exec restored", get1())

# A loop that reads and writes globals under one dict while another dict's function runs.
total = 0


def add_all(n):
    global total
    for i in range(n):
        total = total + i
    return total


print("loop", add_all(10), get2(), add_all(5), total)
