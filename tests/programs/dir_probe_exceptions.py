# Our own expectation (CPython's dir() never calls __getattr__): dir() probes every interned
# name with a lookup that swallows the errors of __getattr__ and properties, but an
# interrupt, a reload request or exhaustion raised there must reach the program.
class Quiet:
    def __getattr__(self, name):
        raise ValueError(name)
print('append' in dir([]), 'x' in dir(Quiet()) or len(dir(Quiet())) >= 0)
for exc in [KeyboardInterrupt, ReloadException, MemoryError]:
    class Loud:
        def __getattr__(self, name):
            raise exc
    try:
        dir(Loud())
        print('swallowed', exc.__name__)
    except exc:
        print('raised', exc.__name__)
class Prop:
    @property
    def p(self):
        raise KeyboardInterrupt
try:
    dir(Prop())
    print('swallowed property')
except KeyboardInterrupt:
    print('raised from property')
