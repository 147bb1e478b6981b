# Subclasses of native types: dict with a registry and __missing__, list with a limit,
# exceptions with class attributes, tuple, str and int subclasses.
class Registry(dict):
    def register(self, name):
        def deco(fn):
            self[name] = fn
            return fn
        return deco
reg = Registry()
@reg.register("double")
def double(x):
    return 2 * x
@reg.register("neg")
def neg(x):
    return -x
print(sorted(reg), reg["double"](4), len(reg), isinstance(reg, dict), reg.get("neg")(3))
class DefaultDict(dict):
    def __init__(self, factory):
        super().__init__()
        self.factory = factory
    def __missing__(self, key):
        v = self[key] = self.factory()
        return v
    def __getitem__(self, key):
        if key not in self:
            return self.__missing__(key)
        return super().__getitem__(key)
dd = DefaultDict(list)
dd["a"].append(1)
dd["a"].append(2)
dd["b"].append(3)
print(sorted(dd.items()))
class History(list):
    def __init__(self, limit):
        super().__init__()
        self.limit = limit
    def add(self, x):
        self.append(x)
        if len(self) > self.limit:
            del self[0]
h = History(3)
for i in range(6):
    h.add(i)
print(h, len(h), h[0], list(reversed(h)), sum(h), h == [3, 4, 5])
class AppError(Exception):
    code = 1
class NotFound(AppError):
    code = 404
    def __init__(self, what):
        super().__init__("not found: " + what)
        self.what = what
for exc in [AppError("generic"), NotFound("page")]:
    try:
        raise exc
    except AppError as e:
        print(type(e).__name__, e.code, e, e.args, getattr(e, "what", None))
class Money:
    __slots__ = ()
    def __init__(self):
        pass
print(type(Money()).__name__)
class Vec(tuple):
    def __add__(self, o):
        return Vec(a + b for a, b in zip(self, o))
v = Vec((1, 2)) + Vec((3, 4))
print(v, type(v).__name__, len(v), v[0])
class Text(str):
    def shout(self):
        return self.upper() + "!"
t = Text("hi")
print(t.shout(), t + " there", len(t), t == "hi", isinstance(t, str))
class Count(int):
    pass
c = Count(5)
print(c + 1, c * 2, type(c).__name__, c == 5)
