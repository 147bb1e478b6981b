# Character positions in str: indexing, slicing and the position-taking methods agree with
# CPython on ASCII text, on mixed UTF-8 text (2-, 3- and 4-byte characters) and on long
# texts, where the same object answers many position questions in a row.
ASCII = "hello, world"
MIXED = "aé€😀b, zé€😀"
LONG_ASCII = "".join(["%04d," % i for i in range(500)])
LONG_MIXED = "".join(["é%d€" % i for i in range(400)]) + "end😀"
TEXTS = [("ascii", ASCII), ("mixed", MIXED), ("empty", ""), ("long_ascii", LONG_ASCII),
         ("long_mixed", LONG_MIXED)]


def attempt(f):
    try:
        return repr(f())
    except Exception as e:
        return type(e).__name__


def indices(n):
    picks = [0, 1, 2, n // 3, n // 2, n - 2, n - 1, n, n + 1, 10 ** 6]
    return sorted(set(picks + [-p for p in picks]))


for name, s in TEXTS:
    n = len(s)
    print(name, "len", n, "bytes", len(s.encode()))
    print(" items", [attempt(lambda: s[i]) for i in indices(n)])
    # Every character through an index walk, both from the front and from the back.
    print(" walk", "".join([s[i] for i in range(n)]) == s,
          "".join([s[-i] for i in range(n, 0, -1)]) == s)
    bounds = [None, 0, 1, 3, n // 2, n - 1, n, n + 5, -1, -3, -(n // 2), -n, -n - 5]
    pieces = [s[a:b] for a in bounds for b in bounds]
    print(" slices", len(pieces), sum(len(p) for p in pieces), sum(ord(c) for p in pieces for c in p))
    print(" slice_samples", pieces[::17])
    print(" step1", s[::1] == s, s[1:4:1], s[-3::None])

SEARCH_CASES = [
    # (text, needle, start, end)
    (ASCII, "o", None, None), (ASCII, "o", 5, None), (ASCII, "o", -4, None),
    (ASCII, "o", 5, 8), (ASCII, "", 3, None), (ASCII, "", 12, None), (ASCII, "l", -100, 3),
    (ASCII, "xyz", None, None), (ASCII, "world", 7, None), (ASCII, "o", 9, 2),
    (MIXED, "é", None, None), (MIXED, "é", 2, None), (MIXED, "😀", None, None),
    (MIXED, "😀", -2, None), (MIXED, "b", 1, -1), (MIXED, "", 4, None), (MIXED, "€😀", 0, 9),
    (MIXED, "a", 1, None), (MIXED, "z", -5, -1),
    (LONG_ASCII, "0250,", None, None), (LONG_ASCII, "0250,", 1001, None),
    (LONG_ASCII, "9,", -20, None), (LONG_ASCII, ",", 1200, 1300),
    (LONG_MIXED, "é399€", None, None), (LONG_MIXED, "é1", 100, None),
    (LONG_MIXED, "€", -10, None), (LONG_MIXED, "end", 50, -1), (LONG_MIXED, "😀", None, None),
]
for text, sub, a, b in SEARCH_CASES:
    row = []
    for m in ("find", "rfind", "index", "rindex", "count"):
        f = getattr(text, m)
        row.append(attempt(lambda: f(sub, a, b)))
    row.append(attempt(lambda: text.startswith(sub, a, b)))
    row.append(attempt(lambda: text.endswith(sub, a, b)))
    print("search", repr(sub), a, b, row)

# find(sub, pos) walking through a long text: every position must be a character index.
for text, sub in [(LONG_ASCII, "7"), (LONG_MIXED, "€"), (MIXED, "é")]:
    found, pos = [], text.find(sub)
    while pos >= 0:
        found.append(pos)
        assert text[pos:pos + len(sub)] == sub
        pos = text.find(sub, pos + 1)
    back, pos = [], text.rfind(sub)
    while pos >= 0:
        back.append(pos)
        pos = text.rfind(sub, 0, pos)
    print("scan", repr(sub), len(found), found[:6], found[-3:], back[::-1] == found)

METHOD_CASES = [
    ("split", (",",)), ("split", (",", 2)), ("split", ()), ("split", (None, 1)),
    ("rsplit", (",", 1)), ("strip", ()), ("strip", ("aé😀 ",)), ("lstrip", ("é€a",)),
    ("rstrip", ("😀é€",)), ("replace", ("é", "E")), ("replace", ("", "-", 3)),
    ("replace", ("€😀", "")), ("partition", ("€",)), ("rpartition", ("€",)),
    ("splitlines", ()),
]
for name, s in [("ascii", " Hello, World, again "), ("mixed", " aé€😀b, Zé€😀 ,x😀\né ")]:
    for m, args in METHOD_CASES:
        print("method", name, m, attempt(lambda: getattr(s, m)(*args)))
    print("case", name, s.upper() if name == "ascii" else s.lower().encode() == s.encode().lower())
    parts = s.split(",")
    print("join", name, repr("é|".join(parts)), len("é|".join(parts)), "".join(parts) == s.replace(",", ""))

# Pieces cut from mixed text keep their own character counts.
cuts = [LONG_MIXED[i:i + 7] for i in range(0, len(LONG_MIXED), 5)]
print("cuts", len(cuts), sum(len(c) for c in cuts), cuts[3], cuts[-1], [len(c) for c in cuts[-3:]])
built = ""
for c in cuts[:50]:
    built += c
print("built", len(built), built[-9:], built.find("é9"), built[len(built) // 2])
table = {c: i for i, c in enumerate(cuts)}
print("keys", all(table[c[:]] == i for i, c in enumerate(cuts) if cuts.index(c) == i))
for bad in [1.0, "1", None]:
    print("bad index", repr(bad), attempt(lambda: MIXED[bad]))
