# Integer + - * // % around the small-int limit (2**30), the 32-bit word and the 48-bit limit
# of three 16-bit digits, where results move between small ints, short and long big ints.
VALUES = [0, 1, -1, 7, -7, 131, 1000000007, 2**30 - 1, 2**30, -2**30, -2**30 - 1,
          2**31 + 5, -2**32, 2**47 - 1, -2**47, 2**48 - 1, -2**48 + 1, 2**48, -2**48,
          2**63 + 3, -2**64]
OPS = [("+", lambda a, b: a + b), ("-", lambda a, b: a - b), ("*", lambda a, b: a * b),
       ("//", lambda a, b: a // b), ("%", lambda a, b: a % b)]

for name, fn in OPS:
    for a in VALUES:
        row = []
        for b in VALUES:
            try:
                row.append(str(fn(a, b)))
            except ZeroDivisionError:
                row.append("Z")
        print(a, name, " ".join(row))

# The in-place forms take the same path; a running hash that overflows into big ints and
# comes back through % each step.
h = 0
for i in range(2000):
    h = (h * 131 + i) % 1000000007
    h -= 3 * 2**30
    h += 3 * 2**30
print("hash", h)
x = 2**30 - 1
x += 1
x *= -3
x //= 7
x %= -1000003
print("inplace", x, type(x).__name__)
