# List and sequence operations: slice assignment, del, in-place ops, copy vs alias, sorting.
a = list(range(10))
a[2:5] = ["x", "y"]
print(a)
a[1:1] = [100, 101]
print(a)
del a[0:2]
print(a)
del a[0], a[-1]
print(a)
a[len(a):] = [7, 8]
print(a, a[-2:], a[:-2], a[-100:2], a[8:100])
b = a
c = a[:]
b.append("end")
print(len(a), len(c), a is b, a == c, c == a[:-1])
m = [[0] * 3] * 2
m[0][0] = 1
n = [[0] * 3 for _ in range(2)]
n[0][0] = 1
print(m, n)
nums = [5, 3, 8, 1, 9, 2]
nums.sort()
print(nums, nums.index(8), nums.count(3), 4 in nums)
nums += [0]
nums *= 2
print(nums, len(nums))
nums.reverse()
print(nums[:4], sorted(nums)[:4], nums.pop(), nums.pop(2), nums)
people = [("ann", 31), ("bob", 27), ("cy", 31), ("dee", 27), ("eve", 40)]
print(sorted(people, key=lambda p: p[1]))
print(sorted(people, key=lambda p: (-p[1], p[0])))
print(sorted(people, key=lambda p: p[0], reverse=True)[:2])
people.sort(key=lambda p: p[1])
print([p[0] for p in people])
print([1, 2] + [3], [0] * 4, [[1]] * 2, list("abc"), list((1, 2)), list({"k": 1}))
t = (1, 2, 3)
print(t + (4,), t * 2, t[1:], t.index(2), t.count(1), len(t), (1,), tuple([1, 2]))
print([1, 2, 3] < [1, 2, 4], [1, 2] < [1, 2, 0], (1, "a") < (1, "b"), [] == [], [1] != [1.0])
stack, queue = [], []
for i in range(4):
    stack.append(i)
    queue.insert(0, i)
print(stack.pop(), queue.pop(), stack, queue)
a = [1, 2, 3, 4, 5, 6]
a[1:4] = [20, 40, 60]
print(a)
print(list(reversed(a)), list(reversed(a)) == a[::-1], a[::2], a[5:1:-2])
try:
    [][0]
except IndexError as e:
    print("IndexError")
try:
    [1, 2].remove(3)
except ValueError:
    print("ValueError")
print(sum([[1], [2, 3]], []), [x for x in [3, 1, 2] if x != 1], list(map(abs, [-1, 2, -3])))
l = [3, 1, 2]
l.extend(range(2))
l.insert(-1, 9)
l.insert(100, 7)
print(l, l.copy() == l, l.clear(), l)
