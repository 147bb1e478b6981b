# The array, struct and io modules imported by name: packing round trips, arrays built
# from packed bytes, print() into an in-memory stream and streams iterated by lines.
# Generated from CPython 3.11.
import array
import io
import struct
from array import array as A

record = struct.pack('<hHi3sxq', -2, 65535, -70000, b'ab', 2**40)
print(record, struct.calcsize('<hHi3sxq'), struct.unpack('<hHi3sxq', record))
words = A('H', record[:4])
print(words, len(words), list(A('b', b'\x80\x7f')))
buf = bytearray(struct.calcsize('>3H'))
struct.pack_into('>3H', buf, 0, 1, 2, 3)
print(buf, struct.unpack_from('>H', buf, 4), array.array('B', buf))

out = io.StringIO()
print('sum', sum(A('i', range(10))), sep=':', end='!\n', file=out)
print(1, 2.5, None, file=out)
out.write('tail')
print(repr(out.getvalue()))
for n, line in enumerate(io.StringIO(out.getvalue())):
    print(n, repr(line))
with io.BytesIO() as b:
    b.write(struct.pack('>I', 0xDEADBEEF))
    b.seek(0)
    print(struct.unpack('>I', b.read(4))[0] == 0xDEADBEEF, b.read())

import traceback
log = io.StringIO()
try:
    struct.unpack('<i', b'')
except Exception as e:
    traceback.print_exception(e, file=log)
print(log.getvalue().splitlines()[0], len(log.getvalue().splitlines()) > 2)
