# Our own expectations (this system's import rules, where they differ from CPython's):
# message texts, module printing, the builtins override, sys attributes and an empty path.
import sys
sys.path.insert(0, sys.path[0] + '/importdata')
import plain

print(repr(sys), repr(plain).startswith("<module 'plain' from '"), repr(plain).endswith("importdata/plain.py'>"))
import usys
print(usys is sys, sys.version)
print(sys.implementation)
for name in ['no_such_module', 'pkg.no_such_child']:
    try:
        __import__(name)
    except ImportError as e:
        print(e)
try:
    from plain import missing
except ImportError as e:
    print(e)
try:
    from . import anything
except ImportError as e:
    print(e)

import builtins
builtins.print = lambda *args: None
print('swallowed by the replacement')
del builtins.print
print('the built-in print is back')

import math
for module, name in [(sys, 'foo'), (math, 'pi')]:
    try:
        setattr(module, name, 1)
    except AttributeError as e:
        print(e)
saved = sys.path
sys.path = ['/nowhere']
print(sys.path)
sys.path = []
try:
    import plain
except ImportError as e:
    print('empty path:', e)
import math
print('built-ins still import:', math.__name__)
del sys.path
try:
    import plain
except ImportError as e:
    print('deleted path:', e)
sys.path = saved
import plain
print('path restored:', plain.VALUE)
