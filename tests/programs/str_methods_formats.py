# str methods and both formatting languages on ASCII text: split/strip/find/replace forms,
# format specs with nested widths, % directives, f-strings, joins and index errors.
print("a b  c ".split(" ", 2), " a b ".split(None, 1), "a,b,c".rsplit(",", 1), "x".split("x"), "".split(","), "".split())
print("ab\ncd\r\nef\n".splitlines(True), "ab\ncd".splitlines(keepends=False), "\n".splitlines())
print("xxhixx".strip("x"), "  hi  ".lstrip(), "hi\t\n".rstrip(), "abcba".strip("ab"), "abc".strip(""))
print("hello".find("l", 3), "hello".find("l", 0, 2), "hello".rfind("l", 0, 3), "hello".count("l", 3), "aaa".count("aa"))
print("aaa".replace("a", "b", 2), "abc".replace("", "-"), "abc".replace("x", "y"), "a.b.c".replace(".", ""))
print("hello".startswith(("x", "he")), "hello".endswith(("lo", "z")), "hello".startswith("l", 2), "hello".endswith("l", 0, 3))
class P:
    x = 3
    items = [7, 8]
print("{:>{w}.{p}f}|{:^+8.1e}|{:<06}|{:x}".format(3.14159, 12345.678, 42, 3054, w=9, p=2))
print("%s %s" % ("a", "b"), "%s" % (("t", 1),), "%r" % [1], "%c%c" % (65, "b"), "%%", "%5.1f%%" % 99.44)
print("%-5d|%+d|% d|%05.1f|%.3s|%x|%#o" % (3, 5, 7, 2.25, "abcdef", 255, 8))
print("{{}} {{{0}}}".format(1), "{:,d}".format(-1234567), "{:_x}".format(2**20), "{:#010b}".format(5))
print("{!s:>5}|{!r:<7}|".format("s", "r"), "{0:{1}}".format("x", 4), "[{:^7}]".format("abc"))
print(f"{'nested' + str(1)!r:>12}", f"{3*4:03}", f"{[1,2][1]}", f"{ {'a': 1}['a'] }", f"{'a' 'b'}")
print("abc".upper().lower().isalpha(), "ABC".isupper(), "aBc".islower(), "123".isdigit(), "12a".isdigit(), "".isalpha())
print(" ".isspace(), "\t\n".isspace(), "".isspace(), "a b".isspace())
print(",".join(map(str, range(5))), "".join([]), "-".join("abc"), "ab".join(["1", "2", "3"]))
try:
    ",".join([1, 2])
except TypeError:
    print("join TypeError")
print("abc".index("c"), "abcabc".rindex("b"))
try:
    "abc".index("z")
except ValueError:
    print("index ValueError")
print("a\\b", "tab\tx", len("\x00\x01"), "\u00e9" == "é", "°", "é".encode("utf-8"))
print("%s|%5s|%-5s|" % (None, True, 1.5), "%d" % 2**40, "%x" % -255, "%.2e" % 0.000123)
print("a" < "b" < "c", "abc" > "abd", "Z" < "a", "" < "a", "ab" * 0, -3 * "x", "x" * True)
