# int.bit_length, int.to_bytes and int.from_bytes over small and big values, both byte
# orders, signed and unsigned, at lengths that fit and that overflow (errors by type).
seed = 12345
def rand(bits):
    global seed
    seed = (seed * 1103515245 + 12345) % 2 ** 31
    return seed % (2 ** bits)

values = [0, 1, -1, 127, 128, -128, -129, 255, 256, 2 ** 30 - 1, -2 ** 30, 2 ** 30, 2 ** 31, -2 ** 31,
          2 ** 32 - 1, 2 ** 32, 2 ** 63, -2 ** 63, 2 ** 64 - 1, 2 ** 100, -2 ** 100 + 1]
for bits in (5, 13, 24, 31):
    for _ in range(3):
        values.append(rand(bits) - 2 ** (bits - 1))
for n in (2, 5, 9):
    big = 0
    for _ in range(n):
        big = big * 2 ** 31 + rand(31)
    values += [big, -big]

for v in values:
    row = [v.bit_length()]
    for length in (1, 2, 3, 4, 5, 8, 9, 13, 17):
        for signed in (False, True):
            try:
                b = v.to_bytes(length, "big", signed=signed)
                little = v.to_bytes(length, "little", signed=signed)
                assert little == bytes(reversed(b))
                back = int.from_bytes(b, "big")
                if signed and v < 0:
                    back -= 2 ** (8 * length)
                row.append(b.hex() if back == v else "MISMATCH")
            except OverflowError:
                row.append("-")
    print(v, row)

print(int.from_bytes(b"\x01\x00", "little"), int.from_bytes(b"\xff" * 8, "big"), int.from_bytes(b"\x80" + b"\x00" * 20))
print(int.from_bytes(bytearray(b"\x12\x34")), int.from_bytes(b""), int.from_bytes(b"\x00\x00\x01", byteorder="little"))
print((300).to_bytes(length=2, byteorder="little"), (5).to_bytes(), (0).to_bytes(0), (-1).to_bytes(2, "big", signed=True))
print(type(int.from_bytes(b"\x05")).__name__, [v.to_bytes(0) for v in (0,)])
for bad in ["(256).to_bytes(1)", "(-1).to_bytes(1)", "(1).to_bytes(-1)", "int.from_bytes(b'1', 'middle')",
            "(128).to_bytes(1, 'big', signed=True)", "(-129).to_bytes(1, signed=True)", "(2**70).to_bytes(8)"]:
    try:
        print(eval(bad))
    except (OverflowError, ValueError) as e:
        print(bad, type(e).__name__)
