# del on list items by index removes them (the interpreter's fast store path once wrote a
# null item into the slot instead, leaving the length unchanged).
a = [0, 1, 2, 3, 4, 5]
del a[0]
print(len(a), a)
del a[-1]
print(len(a), a)
del a[1], a[-2]
print(len(a), a)
for i in range(len(a)):
    del a[0]
print(a)
b = list(range(10))
i = 3
del b[i]
del b[i * 2]
print(b, len(b))
try:
    del b[100]
except IndexError:
    print("IndexError")
nested = [[1, 2], [3, 4]]
del nested[0][1]
del nested[-1][0]
print(nested)
def trim(xs):
    while len(xs) > 2:
        del xs[len(xs) // 2]
    return xs
print(trim(list("abcdefg")))
t = [1, 2, 3]
t[0] = 9
t[-1] = 7
print(t, sum(t))
