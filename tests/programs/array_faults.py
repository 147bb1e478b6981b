# Faults of arrays, views, struct and text streams, each of which used to corrupt memory or
# give a wrong answer. The expected output is the system's own (CPython refuses to resize
# a viewed bytearray and has neither the 24-bit view offsets nor these messages).
import array
import io
import struct

def err(f):
    try:
        f()
    except Exception as e:
        return type(e).__name__ + (': ' + str(e) if str(e) else '')
    return 'ok'

# A view kept pointing at a block that a resize had freed; stores went into freed memory.
b = bytearray(100)
m = memoryview(b)
b *= 0
m[50] = 1
c = bytearray(b'abc')
v = memoryview(c)
for i in range(64):
    c.append(i)
c.extend(bytes(200))
c += c
c[0:1] = bytes(300)
v[2] = 90
junk = [bytearray(b'\xee' * 64) for i in range(50)]
print(len(b), m[50], m[49], len(m), len(c), v[2], len(v))

# A cast that could not place the view on whole elements moved it silently.
w = memoryview(bytearray(range(8)))
print(err(lambda: w[1:5].cast('h')), list(w[2:6].cast('h')))

# Half-float arrays read 0 and stored nothing.
h = array.array('e', [1.5, -2.0])
h.append(0.25)
print(h, list(memoryview(h).cast('B')))

# Repeat counts and sizes that overflow, and offsets past the buffer.
print(err(lambda: struct.calcsize('4294967297b')), err(lambda: struct.calcsize('536870912q')))
print(err(lambda: struct.pack_into('<b', bytearray(2), 3, 1)), err(lambda: struct.unpack_from('<b', b'', 1)))

# Text reads made str objects of invalid UTF-8.
print(err(lambda: io.StringIO(b'\xc3').read()), err(lambda: io.StringIO(b'a\x80').readline()))
