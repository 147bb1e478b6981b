# Our own expectations: OrderedDict({...}) compiles to an empty call and one store per item,
# whatever the name is bound to; a target that is not a dict gets its items through its own
# item assignment (never written into as if it were a dict).
class Recorder:
    def __init__(self):
        self.items = []
    def __setitem__(self, key, value):
        self.items.append((key, value))

OrderedDict = Recorder
r = OrderedDict({'a': 1, 'b': 2})
print(type(r).__name__, r.items)

class Sub(dict):
    pass

OrderedDict = Sub
s = OrderedDict({'x': 3})
print(type(s).__name__, s, len(s))

