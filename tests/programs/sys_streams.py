# Our own expectations: the console streams as the board has them (printing, the EPERM
# errors, close that closes nothing).
import sys
print(sys.stdout, sys.stderr, sys.stdin)
n = sys.stdout.write('written\n')
print(n)
sys.stderr.write('to err\n')
line = sys.stdin.readline()
print(repr(line))
print(repr(sys.stdin.read(3)))
try:
    sys.stdin.write('x')
except OSError as e:
    print('OSError', e.args[0])
try:
    sys.stdout.read(1)
except OSError as e:
    print('OSError', e.args[0])
print(sys.stdout.close() is sys.stdout)
with sys.stdout as f:
    f.write('in with\n')
