# Big integers through formatting (grouping, bases, padding) and arithmetic: floor division
# and modulo signs, shifts and bitwise operations on negatives, comparisons with floats.
big = 2 ** 100
print(f"{big:,}", "{:x}".format(big), "%d" % big, "{:>40}".format(big), "{:_b}".format(2**20), "%x" % big, "%o" % -big)
print("{:+d}".format(big), "{:040d}".format(-big), f"{-big:,}", "{:#X}".format(big), str(-big)[:5], len(str(3 ** 300)))
print(int(str(7 ** 100)) == 7 ** 100, int("-" + str(big)) == -big, int(" 0x" + "f" * 30, 16) == 16 ** 30 - 1)
print(big // 10 ** 10, big % 10 ** 10, -big // 10 ** 10, -big % 10 ** 10, (big * big) // big == big)
print("{}".format(big), repr(big), hash(big) == hash(2 ** 100))
print(big == 2.0 ** 100, big < 2.0 ** 101, 2 ** 200 > 1e38, -2 ** 200 < -1e38)
print(divmod(big, -7), divmod(-big, 7), pow(big, 2) == big * big, abs(-big) == big, -(-big) == big)
print(big >> 99, big >> 100, big << 1 == 2 * big, (big - 1) & big, (big - 1) | big == 2 * big - 1, big ^ big)
for v in (0, 7, -7, 2 ** 40, -2 ** 40):
    print(v, v // 3, v % 3, v // -3, v % -3, -v >> 2, v << 3, v & -v)
