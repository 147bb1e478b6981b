# Our own expectation (CPython has no rainbowio, and its tracebacks show source lines): the
# colour wheel's fixed points and wrap-around, and traceback.print_exception into a file.
import rainbowio
import traceback
import io

for n in (0, 42.5, 85, 127, 170, 212.5, 255, 256, -1, -85, -256, 511.75, 1e9):
    print(n, '%06x' % rainbowio.colorwheel(n))

def fail():
    raise ValueError('into the file')

try:
    fail()
except ValueError as e:
    caught = e
out = io.StringIO()
print(traceback.print_exception(caught, file=out))
# The file name depends on where the tree is checked out: print what follows it.
for line in out.getvalue().split('\r\n'):
    if line.startswith('  File "'):
        line = line[line.index('", line'):]
    print(repr(line))
out = io.StringIO()
traceback.print_exception(caught, file=out, limit=-1, value=KeyError('k'), tb=None)
print(repr(out.getvalue()))
try:
    traceback.print_exception(caught, file=5)
except OSError as e:
    print('OSError', e)
