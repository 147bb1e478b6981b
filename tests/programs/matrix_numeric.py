# Small numeric work with lists: matrices, statistics, fixed-point and integer maths.
def matmul(a, b):
    return [[sum(a[i][k] * b[k][j] for k in range(len(b))) for j in range(len(b[0]))] for i in range(len(a))]

def transpose(m):
    return [list(r) for r in zip(*m)]

def identity(n):
    return [[1 if i == j else 0 for j in range(n)] for i in range(n)]

a = [[1, 2, 3], [4, 5, 6]]
b = [[7, 8], [9, 10], [11, 12]]
print(matmul(a, b), transpose(a), matmul(identity(2), matmul(a, b)) == matmul(a, b))

def det(m):
    if len(m) == 1:
        return m[0][0]
    return sum((-1) ** c * m[0][c] * det([row[:c] + row[c + 1:] for row in m[1:]]) for c in range(len(m)))
print(det([[2, 0, 1], [1, 3, 2], [1, 1, 1]]), det(identity(4)), det([[1, 2], [2, 4]]))

samples = [12, 15, 11, 19, 22, 15, 15, 30, 8, 14]
n = len(samples)
mean = sum(samples) / n
ordered = sorted(samples)
median = (ordered[n // 2 - 1] + ordered[n // 2]) / 2
mode = max(set(samples), key=samples.count)
var = sum((x - mean) ** 2 for x in samples) / n
print(mean, median, mode, round(var, 2), min(samples), max(samples), ordered[-3:])

def to_fixed(x, bits=8):
    return int(round(x * (1 << bits)))
def from_fixed(v, bits=8):
    return v / (1 << bits)
vals = [0.5, 1.25, -3.75, 100.125]
fx = [to_fixed(v) for v in vals]
print(fx, [from_fixed(v) for v in fx], [(v * 3) >> 8 for v in fx])

def isqrt(n):
    x = n
    y = (x + 1) // 2
    while y < x:
        x, y = y, (y + n // y) // 2
    return x
print([isqrt(v) for v in (0, 1, 15, 16, 17, 10 ** 12, 2 ** 100)])
def primes(limit):
    sieve = [True] * (limit + 1)
    sieve[0:2] = [False, False]
    for i in range(2, isqrt(limit) + 1):
        if sieve[i]:
            for j in range(i * i, limit + 1, i):
                sieve[j] = False
    return [i for i, p in enumerate(sieve) if p]
ps = primes(200)
print(len(ps), ps[-5:], sum(ps))
print([bin(x).count("1") for x in range(16)], [x for x in range(1, 30) if x & (x - 1) == 0])
celsius = [-40, 0, 37, 100]
print(["%.1f" % (c * 9 / 5 + 32) for c in celsius], [c * 9 // 5 + 32 for c in celsius])
print(list(map(lambda t: round(t, 1), [1.04, 2.25, 3.375, -0.05])), [int(x) for x in ("7", "-3", " 12 ")])
