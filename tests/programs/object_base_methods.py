# object's own methods: super().__init__() in a class without bases (this crashed: the
# lookup answered with the marker of a native base), object.__new__, __setattr__ and
# __delattr__ acting on the instance's own attributes, and their argument checks.


class A:
    def __init__(self, v):
        super().__init__()
        self.v = v


print("super init", A(3).v)


class B(A):
    def __init__(self):
        super().__init__(5)
        object.__init__(self)


print("chain", B().v)

a = object.__new__(A)
print("new without init", type(a).__name__, hasattr(a, "v"))


class Logged:
    def __setattr__(self, name, value):
        object.__setattr__(self, name, (name, value))

    def __delattr__(self, name):
        print("deleting", name)
        object.__delattr__(self, name)


g = Logged()
g.x = 1
print("setattr", g.x)
del g.x
print("deleted", hasattr(g, "x"))
for call in (lambda: object.__new__(int), lambda: object.__delattr__(a, "nothing"),
             lambda: object.__setattr__(a, 5, 1)):
    try:
        call()
    except (TypeError, AttributeError) as e:
        print(type(e).__name__)
