# Dicts and sets through many additions, deletions and re-additions: every table size on
# the way, keys that collide (8-bit string hashes, ints a table size apart), equal keys of
# different types, and deleted slots reused. Plain dicts and sets iterate in hash order
# here, so everything printed is sorted or summed; OrderedDict keeps insertion order.
from collections import OrderedDict


def lcg(n, seed):
    x, out = seed, []
    for _ in range(n):
        x = (x * 75 + 74) % 65537
        out.append(x)
    return out


def words(n):
    syl = ["ka", "lo", "mi", "nu", "pe", "ra", "si", "to"]
    return [syl[i % 8] + syl[(i // 8) % 8] + syl[(i // 64) % 8] for i in range(n)]


def check_dict(name, d, model):
    # model: the same contents as a list of pairs, kept without any hashing.
    assert len(d) == len(model), (name, len(d), len(model))
    for k, v in model:
        assert d[k] == v, (name, k)
    print(name, len(d), sorted(d.items())[:3], sorted(d)[-2:], sum(d.values()))


KEY_SETS = [
    ("ints", range(3000)),
    ("spaced", [i * 691 for i in range(800)] + [i * 54907 for i in range(60)]),
    ("random", lcg(5000, 7)),
    ("strs", words(512)),
    ("negative", [-i * 37 for i in range(1500)]),
]


def unique(keys):
    # Each key once, in first-seen order.
    seen, out = set(), []
    for k in keys:
        if k not in seen:
            seen.add(k)
            out.append(k)
    return out


KEY_SETS = [(name, unique(keys)) for name, keys in KEY_SETS]

for name, keys in KEY_SETS:
    d = {}
    for i, k in enumerate(keys):
        d[k] = i
    model = {}
    for i, k in enumerate(keys):
        model[k] = i
    check_dict(name + " filled", d, list(model.items()))
    # Delete every third key, then look up all of them and some that were never there.
    for k in keys[::3]:
        del d[k]
        del model[k]
    absent = [k for k in keys[::3]] + ["never", -1.5, 10 ** 9]
    assert not any(k in d for k in absent), name
    check_dict(name + " thinned", d, list(model.items()))
    # Re-insert the deleted keys with new values, in reverse, into reused slots.
    for k in reversed(keys[::3]):
        d[k] = -1
        model[k] = -1
    check_dict(name + " refilled", d, list(model.items()))
    # Shrink to nothing one key at a time and fill again.
    for k in keys:
        d.pop(k)
    print(name, "emptied", len(d), d.get(keys[0], "gone"))
    for k in keys[:100]:
        d.setdefault(k, 0)
    print(name, "again", len(d), sum(1 for k in keys[:100] if k in d))

# Equal keys of different types share one entry.
d = {}
for k in [1, 1.0, True, 2, 2.0, 0, False, 0.0, "1", 3]:
    d[k] = d.get(k, 0) + 1
print("equal keys", sorted((str(k), v) for k, v in d.items()))

# Sets: additions, removals, toggles, algebra and comprehensions over the same key sets.
for name, keys in KEY_SETS:
    s = set()
    for k in keys:
        s.add(k)
    half = set(keys[: len(keys) // 2])
    for k in keys[1::2]:
        s.discard(k)
    s ^= half
    s |= set(keys[-10:])
    expect = sorted((set(keys[::2]) ^ half) | set(keys[-10:]))
    assert sorted(s) == expect, name
    print("set", name, len(s), expect[:3], len(s & half), len(s - half), len(s | half))
    t = {k for k in s if k in half}
    for k in list(t):
        t.remove(k)
        t.add(k)
    print("set", name, "comprehension", len(t), t == (s & half), sorted(t)[:3])
    while len(t) > 5:
        t.pop()
    print("set", name, "popped", len(t), t <= s)

# frozenset and dict built from many pairs, copied, updated and compared.
pairs = [(w, len(w) * i) for i, w in enumerate(words(300))]
d1 = dict(pairs)
d2 = d1.copy()
d2.update({w: 0 for w in words(50)})
print("dicts", len(d1), len(d2), d1 == d2, sum(d2.values()), sorted(set(d1) - set(d2))[:2])
f = frozenset(lcg(2000, 3))
print("frozenset", len(f), min(f), max(f), len(f & frozenset(lcg(2000, 5))))

od = OrderedDict()
for k in lcg(40, 11):
    od[k % 97] = k
for k in list(od)[::4]:
    del od[k]
od[5] = "last"
print("ordered", list(od)[:8], list(od)[-2:], len(od))
