# Texts built step by step: += on a growing text while older values are kept and branched
# from, % and f-string fields of ints and strs, splitting, indexing and iterating.

# Every value on the way keeps its text, whatever the later appends do to the block.
kept = []
text = "start"
for i in range(400):
    piece = "%d," % i if i % 3 else "line %d\n" % i
    if i % 50 == 0:
        piece = "\0lead" + "x" * (i * 3)
    text += piece
    kept.append(text)
    if i % 7 == 0:
        branch = kept[i // 2] + "branch"
        print(len(branch), branch[-12:].replace("\0", "<0>"), hash(branch) == hash("" + branch[:]))
for i in range(0, 400, 37):
    k = kept[i]
    print(i, len(k), k[-8:].replace("\0", "<0>").replace("\n", "|"), k == kept[i][:] + "")
print(len(text), text.count("\n"), text.count("\0"), text.find("line 399"))

# A text built by + used as a key and compared with the same text made otherwise.
d = {}
for i in range(20):
    key = "k" + str(i) + "-" + "v" * (i % 4)
    d[key] = i
print(sorted(d.items())[:5], d.get("k7-vvv"), "k7-" + "vvv" in d)
a = "abc" + "def"
b = a + "ghi"
c = a + "xyz"
print(a, b, c, a == "abcdef", b == "abcdefghi", c == "abcdefxyz", a < b, c > b)

# % of ints through every flag combination, strs with widths and precisions.
vals = [0, 1, -1, 7, -42, 12345, -12345, 2**30 - 1, -2**30, 2**31, -2**31 - 5, 10**20, True, 3.7, -3.7]
for f in ["%d", "%i", "%u", "%5d", "%05d", "%-5d|", "%+d", "% d", "%+05d", "%.3d", "%5.3d",
          "%08d", "%-08d|", "%-+08d|", "%x", "%-06x|", "%#o"]:
    print(f, [f % v for v in vals[:-2]] + [f % int(v) for v in vals[-2:]])
for f in ["%s", "%5s|", "%-5s|", "%.2s", "%5.1s|", "%-05s|", "%r"]:
    print(f, [f % v for v in ["", "a", "abc", "hello", "h\xe9llo"]])
print("%05d %s-%s %d" % (7, "alpha", "bravo", 13), "%s%%%s" % ("a", "b"), "%c%c" % (65, "\xe9"))
print("%(x)s=%(y)05d" % {"x": "key", "y": -3})
for i in range(-3, 4):
    print(f"{i},{'w' * (i % 3)},{i * 97 % 5}|{i!r:>4}|{i:03d}|{str(i) + 'x':^6}|")
print("{}{}{}".format("a", 1, None), "{0}{1}{0}".format("x", 2), "{:>6}|{:<4}|".format("ab", -5))

# Splitting, indexing and iteration over ASCII and other text.
s = "00042 alpha-bravo 13"
number, pair, value = s.split(" ")
left, right = pair.split("-")
print(number, pair, value, left, right, int(number) % 3, right.upper() + ":" + left[1:] + left[:1])
u = "h\xe9llo w\u20acrld \U0001f600!"
print([c for c in u], [u[i] for i in range(len(u))], [u[-i] for i in range(1, len(u) + 1)])
print(u.split(), u.split("l"), "a,,b,".split(","), " x  y ".split(None, 1), "x".join(u[:4]))
print(sum(1 for c in "text" * 50 if c == "t"), "".join(reversed("abc\x01\x02")), ord("ab"[1]))

