# Register-style bit work and buffers: bytearray slices, struct pack/unpack, memoryview
# writes, a CRC-8, packed colours, fixed-point sensor scaling.
import time, struct
buf = bytearray(8)
buf[0] = 0xFF
buf[1:3] = b"\x01\x02"
struct.pack_into("<H", buf, 4, 0xBEEF)
print(buf, buf.hex(), len(buf), buf[4], list(buf[4:6]), bytes(buf[:3]))
mv = memoryview(buf)
mv[7] = 9
print(buf[7], bytes(mv[1:3]), mv[0])
reg = 0
def set_bit(v, n): return v | (1 << n)
def clear_bit(v, n): return v & ~(1 << n)
def get_bit(v, n): return (v >> n) & 1
for n in (0, 3, 7):
    reg = set_bit(reg, n)
print(bin(reg), get_bit(reg, 3), bin(clear_bit(reg, 3)), "{:08b}".format(reg), reg.to_bytes(2, "big"))
def crc8(data):
    crc = 0
    for byte in data:
        crc ^= byte
        for _ in range(8):
            crc = ((crc << 1) ^ 0x07) & 0xFF if crc & 0x80 else (crc << 1) & 0xFF
    return crc
print(crc8(b"123456789"), hex(crc8(b"hello")))
raw = bytes([0x12, 0x34, 0x56, 0x78])
print(struct.unpack(">I", raw), struct.unpack("<I", raw), struct.unpack(">hh", raw), int.from_bytes(raw, "little"))
temp_raw = 0x1A4
print(temp_raw * 0.0625, (temp_raw * 625) // 10000, "%.2f C" % (temp_raw / 16))
t0 = time.monotonic()
time.sleep(0.01)
print(time.monotonic() - t0 >= 0.005)
colors = [(255, 0, 0), (0, 255, 0), (0, 0, 255)]
packed = [(r << 16) | (g << 8) | b for r, g, b in colors]
print([hex(p) for p in packed], [((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF) for p in packed] == colors)
ba = bytearray(b"hello")
ba.extend(b" world")
ba.append(33)
print(ba, ba.decode(), ba.upper(), ba.find(b"o"))
