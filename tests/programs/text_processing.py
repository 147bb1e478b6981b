# Text processing: split/join/replace/find, casing, slicing, iteration.
text = "  Hello, World! Hello, Python.  "
s = text.strip()
print(repr(s), s.lower(), s.upper())
print(s.split(), s.split(", "), s.split(",", 1), s.rsplit(" ", 1), "a,,b".split(","))
print(s.replace("Hello", "Bye"), s.replace("l", "L", 2), s.count("l"), s.count("Hello"))
print(s.find("World"), s.find("x"), s.rfind("Hello"), s.index("!"), s.startswith("Hell"), s.endswith("."))
print(s[0], s[-1], s[7:12], "".join(reversed(s)), s[-6:], s[:100], s[5:2])
print("-".join(["a", "b", "c"]), "".join(reversed("stressed")), " ".join(str(i) for i in range(5)))
print("abc".isalpha(), "123".isdigit(), "   ".isspace(), "Ab".isupper(), "ab".islower())
print("x".center(5, "*"), "xy".center(8, "-"), "ab".center(2), "{:^6}".format("ab"))
print("line1\nline2\r\nline3".splitlines())
print("key=value=x".partition("="), "key=value=x".rpartition("="), "novalue".partition("="))
print(ord("A"), chr(97), [ord(c) for c in "hi"], "".join(chr(c + 1) for c in b"HAL"))
vowels = sum(1 for c in s.lower() if c in "aeiou")
print(vowels, sorted(set(s.lower()) & set("aeiou")))
csv = "name,age,city\nann,31,oslo\nbob,27,rome"
header, *records = [line.split(",") for line in csv.split("\n")]
for rec in records:
    print(sorted(dict(zip(header, rec)).items()))
print("abc" * 3, "abc" < "abd", "B" < "a", "apple" in "pineapple", "%s" % "x" * 2)
print("ab".encode(), b"ab".decode(), bytes("hé", "utf-8"), len("hé"), len("hé".encode()))
print(str(b"abc", "ascii"), b"a,b".split(b","), b"xyz".upper(), b"abc"[1], b"abc"[1:])
word = "racecar"
print(word == "".join(reversed(word)), "".join(sorted("banana")), "banana".lstrip("ban"), "xxhixx".strip("x"))
print("Hello World".lower(), "a b  c".split(" "))
print("%-6s|" % "ab", "%6.2s|" % "abc", "{:.2}".format("abc"), f"{'abc':.1}")
