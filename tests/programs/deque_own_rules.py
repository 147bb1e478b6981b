# Our own expectations: deque's third argument (flag bit 0: a full deque refuses to grow)
# and the IndexError texts.
from collections import deque
d = deque([1, 2], 2, 1)
for add in (d.append, d.appendleft):
    try:
        add(3)
    except IndexError as e:
        print(e, list(d))
try:
    deque([], 1).pop()
except IndexError as e:
    print(e)
print(deque([], 1))
