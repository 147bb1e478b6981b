# Globals past 256 slots: built-ins shadowed by exec after a function warmed its lookups
# must be seen (the cached re-probe must start where the table's own rule does).
for i in range(300):
    exec("g%d = %d" % (i, i))

names = ["len", "abs", "min", "max", "sum", "sorted", "repr", "hash", "ord", "chr", "str", "int"]

def probe():
    return [len([1, 2]), abs(-3), min(4, 5), max(4, 5), sum([1]), sorted([2, 1]), repr(1),
            ord("a"), chr(98), str(7), int("8")]

for _ in range(3):
    probe()
for i in range(40):
    exec("del g%d" % i)
for n in names:
    exec("%s = lambda *a: \"shadow %s\"" % (n, n))
print(probe())
