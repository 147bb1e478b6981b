# The small built-in functions against CPython.
print(len([1, 2, 3]), len(()), len({1: 2}))
print(abs(-5), abs(3), abs(-2.5))
print(min(3, 1, 2), max([1, 3, 2]), max([1, 3, 3.0]))
print(max([], default=5), min([[2, 2], [1], [3, 3, 3]], key=len))
print(sum([1, 2, 3]), sum([[1], [2]], []), sum((), 10))
print(any([0, 1]), any([]), all([1, 0]), all([]))
print(chr(65), chr(0x20ac) == '\u20ac', ord('A'), ord('\u20ac'), ord(b'A'))
print(divmod(7, 2), divmod(-7, 2), pow(2, 10))
print(isinstance(1, int), isinstance(1, (str, int)), isinstance([], object))
print(callable(len), callable(1), hasattr([], 'append'), hasattr(1, 'nope'))
print(getattr(1, 'nope', None), getattr([1], 'count')(1))
print(sorted([3, 1, 2]), sorted([3, 1, 2], reverse=True), sorted([[1, 2], [3], []], key=len))
print(hash(5) == hash(5), id(print) == id(print))
print(repr([1, (2,)]), repr(None))
print(next(iter([7, 8])))
errors = [
    ('min', lambda: min()),
    ('max', lambda: max([])),
    ('chr-1', lambda: chr(-1)),
    ('chr-big', lambda: chr(0x110000)),
    ('ord', lambda: ord('ab')),
    ('next', lambda: next(iter([]))),
    ('getattr', lambda: getattr(1, 'nope')),
    ('issubclass', lambda: issubclass(1, int)),
    ('sorted', lambda: sorted([1], None)),
]
for name, f in errors:
    try:
        f()
        print(name, 'no error')
    except Exception as e:
        print(name, type(e).__name__)
