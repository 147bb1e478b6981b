# Literals and layout: raw and escaped strings, bytes, triple quotes with continuation,
# underscores in numbers, complex numbers, bracket continuation, f-string forms.
print(r"raw\n\t", "esc\x41\u00e9\U0001F600", b"\x00\xff\n", br"\x00", "tab\tend", 'single "dq"', "a" "b" 'c')
s = """line1
    line2 \
continued"""
print(s, len(s))
print(1_000_000, 0x_FF, 0o_17, 0b_1010, 1e3, 1.5e-2, .5, 5., 1_0.0_1)
z = 3 + 4j
print(z, abs(z), z.real, z.imag, z * 1j, z + 1, z == complex(3, 4), (1j) * (1j))
print(0xffffffff, 0o777777777777, 0b1 << 40, -0x80000000, ~0)
x = (1 +
     2 +
     3)
y = [
    1,
    2,
]
print(x, y, {
    "k": "v",
}["k"])
if (x > 1 and
        y):
    print("multi-line condition")
print("\\", '\'', "\"", "\a\b\f\v" == "\x07\x08\x0c\x0b", "\0" == "\x00", len("\
"))
print(f"{x!r:>5}", f"{'q'}", f'{"dq"}', f"{{literal}}", f"{x}{y}", f"{x:{'>'}{4}}", rf"\d{x}")
