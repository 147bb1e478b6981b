# Files and directories through open() and os on the host's tree: writing, reading back in
# text and binary modes, seeking, lines, listing, renaming and the errors with their numbers.
import os

base = '/tmp/tl_files_' + ''.join('%02x' % b for b in os.urandom(6))
os.mkdir(base)
os.chdir(base)
print(os.getcwd() == base)

with open('notes.txt', 'w') as f:
    print(f.write('first line\n'), f.write('second\nthird'))
with open('notes.txt') as f:
    print(repr(f.read()))
with open('notes.txt') as f:
    print(f.readline(), end='')
    print(f.readlines())
with open('notes.txt') as f:
    print([line for line in f])

with open('data.bin', 'wb') as f:
    print(f.write(bytes(range(10))))
with open('data.bin', 'rb') as f:
    print(f.read(4), f.tell(), f.seek(2), f.read(3), f.seek(-2, 2), f.read())
    print(f.seek(1, 0), f.seek(3, 1), f.read(1))
    buf = bytearray(3)
    print(f.seek(0), f.readinto(buf), buf)

with open('data.bin', 'ab') as f:
    f.write(b'\xff')
with open('data.bin', 'r+b') as f:
    f.write(b'AB')
    print(f.read(2))
with open('data.bin', 'rb') as f:
    print(f.read())
print(os.stat('data.bin')[6], os.stat('notes.txt')[6], os.stat(base)[0] & 0x4000 != 0)

os.mkdir('sub')
with open('sub/inner.txt', 'w') as f:
    f.write('x')
print(sorted(os.listdir()), sorted(os.listdir('.')), os.listdir('sub'), os.listdir(base + '/sub'))
print(os.listdir(b'sub'), os.listdir((base + '/sub').encode()))
os.rename('sub/inner.txt', 'moved.txt')
print(sorted(os.listdir(base)))
os.chdir('sub')
print(open('../moved.txt').read(), os.getcwd() == base + '/sub')
os.chdir('..')

def errno_of(f, *args):
    try:
        f(*args)
    except OSError as e:
        return e.errno
    return None

print('missing file', errno_of(open, 'nope.txt'))
print('missing dir', errno_of(open, 'nodir/x.txt', 'w'))
print('exclusive', errno_of(open, 'moved.txt', 'x'))
print('mkdir existing', errno_of(os.mkdir, 'sub'))
print('remove missing', errno_of(os.remove, 'nope.txt'))
print('rmdir missing', errno_of(os.rmdir, 'nope'))
print('stat missing', errno_of(os.stat, 'nope'))
print('listdir missing', errno_of(os.listdir, 'nope'))
print('chdir missing', errno_of(os.chdir, 'nope'), os.getcwd() == base)
for mode in ('rw', 'rr', 'wb+t', 'r++', 'q', 'bt', 'b', ''):
    try:
        open('moved.txt', mode)
        print(mode, 'opened')
    except ValueError:
        print(repr(mode), 'ValueError')

with open('fresh.txt', 'x') as f:
    f.write('new')
print(open('fresh.txt').read())

for name in ('moved.txt', 'fresh.txt', 'notes.txt'):
    os.remove(name)
os.unlink('data.bin')
os.rmdir('sub')
os.chdir('/')
os.rmdir(base)
print('done', os.sep)
