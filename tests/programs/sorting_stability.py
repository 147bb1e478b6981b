# Sorting: stability with keys and reverse, keys of tuples, str.lower, equality-only classes
# in in/index/count/remove, a larger pseudo-random sort checked for order.
class E:
    def __init__(self, v): self.v = v
    def __eq__(self, o): return isinstance(o, E) and o.v == self.v
    def __repr__(self): return "E%d" % self.v
items = [E(1), E(2), E(1)]
print(E(1) in items, items.index(E(2)), items.count(E(1)), E(3) in items)
items.remove(E(1)); print(items)
data = [("b", 2), ("a", 2), ("c", 1), ("d", 1), ("e", 3), ("f", 2)]
print(sorted(data, key=lambda p: p[1]))
print(sorted(data, key=lambda p: p[1], reverse=True))
words = ["bb", "a", "ccc", "dd", "e", "fff"]
print(sorted(words, key=len), sorted(words, key=len, reverse=True))
words.sort(key=len, reverse=True); print(words)
nums = [3, -1, 4, -1, 5, -9, 2, 6]
print(sorted(nums, key=abs), sorted(nums, key=lambda n: (n % 3, -n)), max(nums, key=abs), min(nums, key=abs))
print(sorted("Banana apple Cherry".split(), key=str.lower), sorted(["b", "A", "a", "B"]))
recs = [{"n": "x", "s": 3}, {"n": "y", "s": 1}, {"n": "z", "s": 3}]
recs.sort(key=lambda r: -r["s"])
print([r["n"] for r in recs])
print(sorted([[2, 1], [1, 2], [1, 1]]), sorted([(1, "b"), (1, "a")], reverse=True), sorted(range(10), key=lambda x: x % 3))
big_list = [(i * 7919) % 1000 for i in range(500)]
s1 = sorted(big_list)
print(s1[:5], s1[-5:], all(s1[i] <= s1[i + 1] for i in range(len(s1) - 1)))
s2 = sorted(range(500), key=lambda i: big_list[i] % 10)
print(s2[:10], [big_list[i] % 10 for i in s2[:10]])
