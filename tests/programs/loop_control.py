# while loops with else, nested breaks, chained comparisons, conditional expressions, walrus in while
data = [3, 8, 1, 9, 4]
i = 0
while i < len(data):
    if data[i] > 8:
        print("found at", i)
        break
    i += 1
else:
    print("not found")
n = 10
while n > 0:
    n -= 3
else:
    print("loop ended with", n)
for a in range(3):
    for b in range(3):
        if a == b == 1:
            break
    else:
        continue
    print("broke at", a, b)
    break
buf = [5, 4, 3, 2, 1, 0, 7]
out = []
while (item := buf.pop(0)) != 0:
    out.append(item)
print(out, buf)
grade = lambda s: "A" if s >= 90 else "B" if s >= 80 else "C" if s >= 70 else "F"
print([grade(s) for s in (95, 85, 75, 10)])
print(1 < 2 <= 2 < 3 != 4, 5 > 4 > 4, 0 <= 5 < 10, "a" < "b" == "b")
print(not [], not [0], [] or "empty", [0] and "nonempty", None or 0 or "", 1 and 2 and 3)
count = 0
for x in range(20):
    if x % 2 == 0:
        continue
    if x > 15:
        break
    count += x
print(count)
matrix = [[1, 2], [3, 4], [5, 6]]
for row in matrix:
    for v in row:
        if v == 4:
            break
    else:
        print("row without 4:", row)
        continue
    print("row with 4:", row)
total = sum(v for row in matrix for v in row if v % 2)
print(total, [v for row in matrix if sum(row) > 3 for v in row])
def find(xs, target):
    for i, x in enumerate(xs):
        if x == target:
            return i
    return -1
print(find("hello", "l"), find("hello", "z"))
assert find([1], 1) == 0
x = 0
while True:
    x += 1
    if x < 5:
        continue
    if x == 7:
        break
print(x)
