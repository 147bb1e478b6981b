# Integer and float conversions, bases, rounding, big numbers.
print(int("42"), int("-0x1f", 16), int("0b101", 0), int("z", 36), int("  7  "), int(3.99), int(-3.99))
print(hex(255), oct(8), bin(10), hex(-1), bin(-5))
print(float("1.5"), float("-inf"), float(" 2e3 "), float(7), str(0.1), repr(2.0), 1e20, 1.5e-7)
print(round(2.675, 2), round(0.5), round(1.5), round(2.5), round(-0.5), round(123.456, -1), round(7, -1))
print(divmod(17, 5), divmod(-17, 5), divmod(17, -5), -17 // 5, -17 % 5, 17 % -5)
print(2 ** 100, 2 ** -1, (-2) ** 3, pow(3, 4) % 5, pow(2, 100) % 97, 10 ** 20 // 7)
print(abs(-5), abs(-2.5), max(3, 7.5, -1), min([4, 2, 8]), sum([0.5, 0.25]), sum(range(101)))
big = 1
for i in range(1, 31):
    big *= i
print(big, len(str(big)), big % 1000007, big >> 40, big.bit_length())
print((1 << 70) | 1, (1 << 70) & ((1 << 70) - 1), -(1 << 70) >> 3, ~(1 << 65))
print(int.from_bytes(b"\x01\x02", "big"), (258).to_bytes(2, "little"), (-1 & 0xFF))
print(7 / 2, 7 // 2, -7 / 2, 1 / 4, 3 * 1.5, 10 / 5, type(10 / 5).__name__)
print(int(True), 3 + True, True == 1, 0.0 == 0, 1 == 1.0, hash(1) == hash(1.0))
print("%.3f" % 2.0, "%d" % 3.7, "%i" % -2, str(1000000), str(-0.0), 0.5 + 0.25 == 0.75)
n = 12345
digits = []
while n:
    n, r = divmod(n, 10)
    digits.append(r)
print(digits[::-1], int("".join(map(str, digits[::-1]))))
print(sorted([3, -1, 2.5, 0, -7.25]), sorted([3, -1, 2], reverse=True))
print(float("nan") != float("nan"), float("inf") > 10 ** 30, -float("inf") < 0)
print(int("1" * 40) + 1, int("-" + "9" * 30) - 1, 10 ** 30 == int(1e30) or "float-limited")
