# Context managers and resource handling: with, nested with, suppression, exceptions in exit.
class Resource:
    opened = []
    def __init__(self, name, fail_on_enter=False, suppress=False):
        self.name = name
        self.fail_on_enter = fail_on_enter
        self.suppress = suppress
    def __enter__(self):
        if self.fail_on_enter:
            raise OSError("cannot open " + self.name)
        Resource.opened.append(self.name)
        print("open", self.name)
        return self
    def __exit__(self, exc_type, exc, tb):
        Resource.opened.remove(self.name)
        print("close", self.name, exc_type.__name__ if exc_type else None)
        return self.suppress

with Resource("a") as a, Resource("b") as b:
    print("using", a.name, b.name, Resource.opened)
print(Resource.opened)

try:
    with Resource("c"):
        with Resource("d", suppress=True):
            raise ValueError("inner")
        print("after suppressed")
        raise KeyError("outer")
except KeyError as e:
    print("caught", e.args)

try:
    with Resource("e"), Resource("f", fail_on_enter=True):
        print("never")
except OSError as e:
    print("enter failed:", e, Resource.opened)

def first_line(lines):
    for line in lines:
        with Resource(line):
            if line.startswith("#"):
                continue
            if line == "stop":
                break
            return line
    return None
print(first_line(["#x", "stop", "y"]), first_line(["#a", "data"]))

class Timer:
    def __init__(self):
        self.ticks = 0
    def __enter__(self):
        self.ticks = 1
        return self
    def __exit__(self, *args):
        self.ticks += 1
        return False
with Timer() as t:
    t.ticks += 10
print(t.ticks)
def gen_with():
    with Resource("g"):
        yield 1
        yield 2
for v in gen_with():
    print("got", v)
g = gen_with()
print(next(g))
g.close()
print(Resource.opened)
import io
buf = io.StringIO()
with buf:
    buf.write("hello ")
    buf.write("world")
    print(buf.getvalue())
try:
    buf.write("x")
except ValueError:
    print("closed stream refuses writes")
