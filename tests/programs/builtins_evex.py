# eval, exec and compile with their namespace arguments, the number-text builtins and
# str.center with a fill character, against CPython.
print(eval('1+1'), eval('x', {'x': 3}), eval(b'2 * 21'))
d = {}
exec('y = 5', d)
print(d['y'])
g, l = {'a': 1}, {}
exec('b = a + 1', g, l)
print(sorted(l.items()), 'b' in g)
print(eval('a + b', g, l), eval('a', None, {'a': 7}))
x = 10
print(eval('x'), eval('x * 2', None))
exec('x = 11')
print(x)
print(exec('1 + 1'))

# Code objects: made once, run in the namespace given at each run.
c = compile('a * 2', 'f', 'eval')
print(eval(c, {'a': 21}), eval(c, {'a': 'ab'}))
c = compile('z = 3\nw = z + 1', 'f', 'exec')
ns = {}
exec(c, ns)
print(ns['z'], ns['w'])
c = compile('def sq(n):\n    return n * n\nr = sq(k)', 'f', 'exec')
ns = {'k': 9}
exec(c, ns)
print(ns['r'], ns['sq'](4))
print(eval(compile('1', 'f', 'exec')))
print(compile('x = 1', 'name', 'exec', 0, False, -1) is not None)

# Namespaces come back after an exception inside the code.
try:
    exec('q = 1\n1 / 0', {})
except ZeroDivisionError:
    print('ZeroDivisionError', 'q' in globals())
print(eval('x'))

# The errors of the table.
for call in [lambda: eval('1', 5), lambda: exec('1', {}, 5), lambda: eval('1', [])]:
    try:
        call()
    except TypeError:
        print('TypeError')
try:
    compile('1', 'f', 'bad')
except ValueError:
    print('ValueError')
for src in ['1 +', 'def', 'x = (']:
    try:
        eval(src)
    except SyntaxError:
        print('SyntaxError', repr(src))
try:
    eval('undefined_name')
except NameError:
    print('NameError')

print(bin(5), hex(255), oct(8), hex(-1), bin(-3), bin(0), oct(-8), hex(2**40))
print(bin(True), hex(0), oct(511))
for bad in [1.5, 'a', None]:
    try:
        hex(bad)
    except TypeError:
        print('TypeError', repr(bad))

print('ab'.center(6, '*'), 'abc'.center(8), repr('a'.center(4)), 'x'.center(5, '-'))
print(b'ab'.center(6, b'-'), 'abc'.center(2, '*'), len('ab'.center(12, '*').strip('*')))
for bad in ['', '**', 5]:
    try:
        'ab'.center(6, bad)
    except TypeError:
        print('TypeError', repr(bad))

# Functions made by exec keep the namespace they were made in.
exec("def h():\n    return zz\nzz = 4", globals())
print(h(), type(compile('1', 'f', 'eval')).__name__)
g = {}
exec("def k():\n    return qq\nqq = 5", g)
print(g['k'](), 'qq' in globals())
print(eval('[i * i for i in range(4)]'), eval('(lambda a: a + w)(1)', {'w': 2}))
exec('import sys as s2\nprint(s2.byteorder)')

# One code object run in two namespaces: each run's functions keep their own.
c = compile('def f():\n    return v\n', 'x', 'exec')
g1, g2 = {'v': 1}, {'v': 2}
exec(c, g1)
exec(c, g2)
print(g1['f'](), g2['f']())
