# Comprehensions over lists, dicts and sets; nested, conditional, with closures.
words = "the quick brown fox jumps over the lazy dog the end".split()
lengths = [len(w) for w in words]
print(lengths)
print([w.upper() for w in words if len(w) > 3])
counts = {}
for w in words:
    counts[w] = counts.get(w, 0) + 1
print(sorted(counts.items()))
inverse = {v: k for k, v in sorted(counts.items())}
print(sorted(inverse.items()))
print(sorted({len(w) for w in words}))
matrix = [[r * 3 + c for c in range(3)] for r in range(3)]
print(matrix, [row[i] for i, row in enumerate(matrix)])
print([[matrix[r][c] for r in range(3)] for c in range(3)])
print([x * y for x in range(1, 4) for y in range(1, 4) if x != y])
flat = [v for row in matrix for v in row if v % 2 == 0]
print(flat, sum(flat), max(flat), min(flat))
adders = [lambda x, n=n: x + n for n in range(3)]
print([f(10) for f in adders])
gen = (x * x for x in range(10) if x % 3)
print(list(gen), list(gen))
print(sorted(dict(zip("abc", range(3))).items()), list(zip(*matrix)))
print(any(w.startswith("q") for w in words), all(len(w) > 1 for w in words))
pairs = sorted(((w, i) for i, w in enumerate(words)), key=lambda p: (len(p[0]), p[0]))
print(pairs[:5])
x = 5
print([x for x in range(3)], x)
nested = {k: [i for i in range(k)] for k in range(4)}
print(nested)
print(sorted(set(words) - {"the", "end"}), sorted(set("hello") & set("world")))
