# Containers changed by program code while a native loop walks them, and sizes at the
# machine-word limits: each used to read freed memory or give a wrong answer.
# The expected output is the system's own: lengths must fit a small int here (CPython
# prints 4294967295), and a 2**30-item repetition is refused rather than allocated.
a = [3, 1, 2]
try:
    a.sort(key=lambda x: a.append(0) or x)
except ValueError as e:
    print("sort:", type(e).__name__)

class Clears:
    def __init__(self, target):
        self.target = target
    def __eq__(self, other):
        self.target.clear()
        return False
b = [1, 2, 3]
b.append(Clears(b))
try:
    print("index:", b.index(99))
except ValueError as e:
    print("index:", type(e).__name__)

d = {"x": 1, "y": 2}
d.update(d)
print("update:", sorted(d.items()))
print("symmetric:", sorted({1}.symmetric_difference([2, 2])))
try:
    print("range len:", len(range(-2**31, 2**31 - 1)))
except OverflowError as e:
    print("range len:", type(e).__name__)
print("range walk:", list(range(2**30 - 8, 2**30 - 1, 5)))
try:
    x = (1, 2, 3, 4) * 2**28
except (MemoryError, OverflowError) as e:
    print("repeat: refused")
