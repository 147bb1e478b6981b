# Larger data: a 20000-key dict with deletions, set intersections, joined text, a 30000-item
# sort, many small objects, string building and recursion 500 deep.
d = {}
for i in range(20000):
    d["key%d" % i] = i * i
print(len(d), d["key19999"], sum(d.values()) % 1000003)
for i in range(0, 20000, 2):
    del d["key%d" % i]
print(len(d), "key2" in d, "key3" in d, min(d.values()), max(d.values()))
s = set(range(0, 50000, 3)) & set(range(0, 50000, 5))
print(len(s), sum(s))
parts = []
for i in range(5000):
    parts.append(str(i))
text = ",".join(parts)
print(len(text), text[:20], text[-20:], text.count(","), len(text.split(",")))
big = [((i * 2654435761) % 4294967296) for i in range(30000)]
big.sort()
print(big[:3], big[-3:], len(big))
class Obj:
    def __init__(self, i):
        self.i = i
        self.children = [i] * 3
objs = [Obj(i) for i in range(20000)]
print(sum(o.i for o in objs), sum(len(o.children) for o in objs))
objs = None
acc = ""
for i in range(2000):
    acc += chr(65 + i % 26)
print(len(acc), acc[:30])
def depth(n):
    return 0 if n == 0 else 1 + depth(n - 1)
print(depth(500))
m = [[i * j for j in range(100)] for i in range(100)]
print(sum(map(sum, m)), m[99][99])
words = ("lorem ipsum dolor sit amet consectetur adipiscing elit sed do " * 500).split()
freq = {}
for w in words:
    freq[w] = freq.get(w, 0) + 1
print(sorted(freq.items())[:3], len(words))
t = tuple(range(10000))
print(t[5000], len(t), t.index(9999), sum(t[0:100]))
