# super() reaching object at the end of the bases: super().__init__() in classes without a
# base (it crashed, calling the native-part marker), super().__new__(cls), and object's
# __init__, __new__, __setattr__ and __delattr__ called directly.
class Base:
    def __init__(self):
        super().__init__()
        self.ready = True

class Child(Base):
    def __init__(self, name):
        super().__init__()
        self.name = name

class Mixin:
    def __init__(self):
        super().__init__()
        self.mixed = True

class Both(Base, Mixin):
    def __init__(self):
        super().__init__()
        Mixin.__init__(self)

c = Child("c")
print(c.name, c.ready, type(c).__name__)
b = Both()
print(getattr(b, "mixed", False), getattr(b, "ready", False))

class Counted:
    instances = 0
    def __new__(cls, *args):
        Counted.instances += 1
        obj = super().__new__(cls)
        obj.serial = Counted.instances
        return obj
    def __init__(self, label):
        self.label = label

x, y = Counted("x"), Counted("y")
print(x.serial, y.serial, x.label, y.label, Counted.instances, type(x) is Counted)

class Singleton:
    _it = None
    def __new__(cls):
        if cls._it is None:
            cls._it = object.__new__(cls)
        return cls._it
print(Singleton() is Singleton())

class Frozen:
    def __init__(self, v):
        object.__setattr__(self, "v", v)
    def __setattr__(self, name, value):
        raise AttributeError("frozen")
    def __delattr__(self, name):
        raise AttributeError("frozen")
    def thaw(self):
        object.__delattr__(self, "v")
f = Frozen(3)
print(f.v)
for action in (lambda: setattr(f, "v", 4), lambda: delattr(f, "v")):
    try:
        action()
    except AttributeError as e:
        print("AttributeError", e)
f.thaw()
print(hasattr(f, "v"))
for bad in (lambda: object.__new__(int),
            lambda: object.__delattr__(Frozen(1), "missing"), lambda: object.__setattr__(f, 5, 1)):
    try:
        bad()
    except (TypeError, AttributeError) as e:
        print(type(e).__name__)
o = object()
print(object.__init__(o), type(o).__name__)
class Plain:
    pass
p = object.__new__(Plain)
object.__init__(p)
print(type(p).__name__, isinstance(p, Plain))
