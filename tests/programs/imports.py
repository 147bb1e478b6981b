# Imports of modules, packages, relative names and the module cache, from files beside
# this program.
import sys
sys.path.insert(0, sys.path[0] + '/importdata')

import plain
import plain as again
print(plain.VALUE, plain.twice(4), plain.__name__, again is plain, 'plain' in sys.modules)

import pkg.sub.deep
print(pkg.sub.deep.COMBINED, pkg.helper.NAME, sorted(k for k in sys.modules if k.startswith('pkg')))
from pkg.sub import deep
print(deep is sys.modules['pkg.sub.deep'], deep.COMBINED)
print(__import__('pkg.sub').__name__, __import__('pkg.sub', None, None, ['x']).__name__)

from nspkg import member
print(member.FROM)
import both
print(both.KIND)

for attempt in range(2):
    try:
        import failing
    except ValueError as e:
        print('attempt', attempt, e, 'failing' in sys.modules)

import circular_a
print(circular_a.A, circular_a.circular_b.SEEN)

import lazy
print(lazy.anything)

from plain import *
print(twice(21), 'VALUE' in dir(), '_hidden' in dir())

for name in ['no_such_module', 'pkg.no_such_child', 'plain.child']:
    try:
        __import__(name)
    except ImportError:
        print('ImportError for', name)
try:
    from plain import no_such_name
except ImportError:
    print('ImportError for from-import of a missing name')
try:
    from . import anything
except ImportError:
    print('ImportError for a relative import at the top level')
for args in [('plain', None, None, None, -1), ('',)]:
    try:
        __import__(*args)
    except ValueError:
        print('ValueError for', args)

import builtins
saved_print = builtins.print
builtins.print = lambda *args: saved_print('patched:', *args)
print('through the replacement')
builtins.print = saved_print
print('restored')

import math, gc
print(math.floor(2.5), callable(gc.collect), sys.exit.__name__ if hasattr(sys.exit, '__name__') else 'exit')
try:
    sys.exit(0)
except SystemExit as e:
    print('SystemExit', e.args)
