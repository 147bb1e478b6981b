# bool is a subclass of int: True and False are the ints 1 and 0 in arithmetic, in
# isinstance/issubclass and in except clauses.
print(issubclass(bool, int), isinstance(True, int), isinstance(False, (str, int)), issubclass(bool, (float, int)))
print(issubclass(int, bool), isinstance(1, bool), type(True) is bool, type(True + 0) is int)
print(True + 1, True * 3, -True, ~False, True << 3, True & 3, True | 2, True ^ 1, 5 - True)
print(True / 2, True // 2, divmod(7, True), True ** 10, 2 ** True, True % 2, abs(-True))
print(1 + True, 1.5 + True, True == 1, False == 0, hash(True) == hash(1))
print({True: "t", 0: "zero"}[1], {1: "one"}[True], [10, 20][True], "ab"[False])
print(sorted([True, 0, 2, False, -1]), sum([True, True, False]), max(False, True), min(True, 2))
print(int(True), float(False), str(True), repr(False), "%d %s %r" % (True, True, False), f"{True:d}")
print("{:>4}|{:<4}|{}".format(True, False, True), "%5d" % True)
print(True > False, False < 0.5, True >= 1, (True, False) < (True, True))
def check(x):
    if isinstance(x, bool):
        return "bool"
    if isinstance(x, int):
        return "int"
    return "other"
print([check(v) for v in (True, 1, 0, False, 1.0, None)])
class Count(int):
    pass
print(Count(300).bit_length(), Count(258).to_bytes(2, "little"), Count.from_bytes(b"\x01\x00", "big"))
