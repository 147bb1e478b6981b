# round(): ties to even for ints and floats; ndigits far beyond single precision leaves the
# float alone or gives a zero of its sign.
print(round(2.5), round(3.5), round(-0.5), round(0.5), round(-2.5))
print(round(1234, -2), round(1250, -2), round(1350, -2), round(-1250, -2), round(5, 2))
print(round(7), round(True))
print(round(1.5, 40), round(-1.5, 39), round(2.0, 1000))
print(round(1.5, -40), round(-1.5, -39), round(-2.0, -1000))
print(round(1e30, 20) == 1e30, round(1.5, 0), round(2.5, 0), round(-2.5, 0))
# Floats beyond the small-int range round to big ints (they raised OverflowError).
print(round(2.0 ** 70) == 2 ** 70, abs(round(1e20) - 10 ** 20) < 10 ** 14, round(-2.0 ** 40), type(round(3e12)).__name__)
for bad in (float("inf"), float("-inf"), float("nan")):
    try:
        round(bad)
    except (OverflowError, ValueError) as e:
        print(type(e).__name__)
