# Report formatting: f-strings with format specs, str.format, % formatting, alignment.
rows = [("apples", 3, 0.5), ("bananas", 12, 0.25), ("cherries", 150, 0.1), ("kiwi", 7, 1.75)]
print(f"{'item':<10}|{'qty':>5}|{'price':>8}|{'total':>9}")
print("-" * 35)
grand = 0
for name, qty, price in rows:
    total = qty * price
    grand += total
    print(f"{name:<10}|{qty:>5d}|{price:>8.2f}|{total:>9.2f}")
print("=" * 35)
print(f"{'sum':<10}|{sum(q for _, q, _ in rows):>5}|{'':>8}|{grand:>9.2f}")
print("{:^20}".format("centred"), "[{:*^9}]".format("mid"), "[{:-<6}]".format("ab"))
print("{0} {1} {0}".format("a", "b"), "{name}={value:04d}".format(name="x", value=42))
print("%5s|%-5s|%05d|%x|%X|%o|%e" % ("r", "l", 42, 255, 255, 8, 12345.678))
print("%(a)s-%(b)03d" % {"a": "key", "b": 7})
print(f"{255:#x} {255:#o} {255:#b} {1234567:,} {1234567:_} {0.125:.1%}")
print(f"{3.14159:.3} {2.5:g} {1e-5:g} {123456789:e} {-7:+d} {7:+d} {7: d}")
width, prec = 10, 3
print(f"[{3.14159:{width}.{prec}f}]", f"[{'x':>{width}}]")
print(repr("it's"), repr('say "hi"'), repr("tab\there"), repr("nl\n"), repr("back\\slash"))
value = 17
print(f"{value!r}", f"{'s'!r}", f"{value:>{4}}")
print("{!r:>8}".format("q"), "{:>8}".format(repr("q")))
print("{:08b}".format(42), "{:x}".format(-42), "{:.0f}".format(3.0), "{:.0f}".format(0.5), "{:.0f}".format(1.5))
print("{:05d}".format(12), "{:05d}".format(-12), "{:.>6}".format("abc"), "{:.<6}".format("abc"))
