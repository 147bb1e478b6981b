# Dictionaries and sets as programs use them (printed sorted: iteration order may differ).
inventory = {"apple": 3, "pear": 0, "fig": 12}
inventory["kiwi"] = 4
inventory.update({"pear": 2, "lime": 1})
inventory.update(plum=9)
print(sorted(inventory.items()), len(inventory), "fig" in inventory, "nut" not in inventory)
print(inventory.get("nut"), inventory.get("nut", 0), inventory.pop("lime"), inventory.pop("x", "gone"))
print(inventory.setdefault("fig", 99), inventory.setdefault("date", 5), sorted(inventory))
for k in sorted(inventory, key=inventory.get, reverse=True)[:3]:
    print(k, inventory[k])
del inventory["date"]
try:
    inventory["date"]
except KeyError as e:
    print("KeyError", e.args)
print(sorted(inventory.keys()), sorted(inventory.values()), sum(inventory.values()))
groups = {}
for word in "one two three four five six seven".split():
    groups.setdefault(len(word), []).append(word)
print(sorted(groups.items()))
nested = {"a": {"b": {"c": 1}}}
print(nested["a"]["b"]["c"], nested.copy() == nested, dict(nested) is nested)
print(dict.fromkeys("abc", 0) == {"a": 0, "b": 0, "c": 0}, dict([("x", 1)]), dict(a=1) == {"a": 1})
s1, s2 = {1, 2, 3, 4}, {3, 4, 5}
print(sorted(s1 | s2), sorted(s1 & s2), sorted(s1 - s2), sorted(s1 ^ s2), s1 <= s1, {3} < s2, s1.isdisjoint({9}))
s1.add(10); s1.discard(1); s1.discard(99)
print(sorted(s1), len(s1), 10 in s1)
try:
    s1.remove(99)
except KeyError:
    print("remove missing")
fs = frozenset([1, 2])
print(sorted({fs: "x"}[frozenset([2, 1])]), sorted(fs | {3}))
t = {(1, 2): "a", (2, 1): "b"}
print(t[(1, 2)], t[2, 1])
counts = {}
for ch in "mississippi":
    counts[ch] = counts.get(ch, 0) + 1
print(sorted(counts.items(), key=lambda kv: (-kv[1], kv[0])))
d = {i: i * i for i in range(5)}
d2 = dict(d)
d2[10] = 100
print(sorted(d2.items()))
print(sorted(k for k, v in d.items() if v > 3), list(d) == sorted(d) or "hash-order")
d.clear(); print(d, bool(d), bool({0: 0}))
popped = {"k": 1}.popitem()
print(popped)
