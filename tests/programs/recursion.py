# Recursive algorithms: permutations, hanoi, quicksort, memoised paths, flood fill.
def permutations(items):
    if len(items) <= 1:
        return [items[:]]
    out = []
    for i in range(len(items)):
        rest = items[:i] + items[i + 1:]
        for p in permutations(rest):
            out.append([items[i]] + p)
    return out

print(permutations([1, 2, 3]), len(permutations(list("abcde"))))

moves = []
def hanoi(n, src, dst, via):
    if n == 0:
        return
    hanoi(n - 1, src, via, dst)
    moves.append((src, dst))
    hanoi(n - 1, via, dst, src)

hanoi(4, "A", "C", "B")
print(len(moves), moves[:5])

def quicksort(xs):
    if len(xs) < 2:
        return xs
    pivot, *rest = xs
    return quicksort([x for x in rest if x < pivot]) + [pivot] + quicksort([x for x in rest if x >= pivot])

data = [(i * 37) % 101 for i in range(30)]
print(quicksort(data) == sorted(data), quicksort(data)[:10])

paths_cache = {}
def paths(r, c):
    if r == 0 or c == 0:
        return 1
    key = (r, c)
    if key not in paths_cache:
        paths_cache[key] = paths(r - 1, c) + paths(r, c - 1)
    return paths_cache[key]
print(paths(16, 16), paths(3, 3))

grid = [list(row) for row in ["..#..", ".##..", "....#", "###..", "....."]]
def fill(r, c):
    if not (0 <= r < len(grid) and 0 <= c < len(grid[0])) or grid[r][c] != ".":
        return 0
    grid[r][c] = "o"
    return 1 + fill(r + 1, c) + fill(r - 1, c) + fill(r, c + 1) + fill(r, c - 1)
print(fill(0, 0))
for row in grid:
    print("".join(row))

def gcd(a, b):
    return a if b == 0 else gcd(b, a % b)
def power_set(s):
    if not s:
        return [[]]
    rest = power_set(s[1:])
    return rest + [[s[0]] + x for x in rest]
print(gcd(1071, 462), gcd(2 ** 40, 6 ** 20), sorted(power_set([1, 2, 3]), key=lambda x: (len(x), x)))
def depth(n):
    return 0 if n == 0 else 1 + depth(n - 1)
print(depth(200))
def ackermann(m, n):
    if m == 0:
        return n + 1
    if n == 0:
        return ackermann(m - 1, 1)
    return ackermann(m - 1, ackermann(m, n - 1))
print(ackermann(2, 3))
