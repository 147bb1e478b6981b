# Pidigits: the digits of pi from Gibbons' unbounded spigot algorithm on arbitrary-precision
# integers.  Argument: number of digits.
import sys

DIGITS = 3000


def pidigits(n):
    q, r, t, k, m, x = 1, 0, 1, 1, 3, 3
    digits = []
    while len(digits) < n:
        if 4 * q + r - t < m * t:
            digits.append(m)
            q, r, m = 10 * q, 10 * (r - m * t), (10 * (3 * q + r)) // t - 10 * m
        else:
            q, r, t, k, m, x = (q * k, (2 * q + r) * x, t * x, k + 1,
                                (q * (7 * k + 2) + r * x) // (t * x), x + 2)
    return digits


def main():
    n = DIGITS
    if len(sys.argv) > 1:
        n = int(sys.argv[-1])
    digits = pidigits(n)
    head = "".join([str(d) for d in digits[:20]])
    weighted = 0
    for i in range(len(digits)):
        weighted = (weighted * 31 + digits[i]) % 1000003
    print("pidigits", n, head, sum(digits), weighted)


main()
