# Sequence and text methods with negative and out-of-range indices, bytes methods, dict
# views, set algebra, list insert/pop edge positions and small built-ins, as one table.
s = "hello world hello"
tests = [
 "s.find('o', -5)", "s.find('o', -100, -3)", "s.rfind('l', -8, -2)", "s.count('l', -6)", "s.startswith('world', 6)", "s.startswith('wor', -11, -6)",
 "s.endswith('hello', -5)", "s.split(' ', 0)", "s.split(' ', -1)", "s.rsplit(' ', 1)", "s.rsplit('l')",
 "s.index('hello', 1)", "s.replace('l', 'L', 0)", "s.replace('l', 'L', -1)", "s.partition(' ')", "s.rpartition('x')",
 "s[-3:]", "s[-100:3]", "s[3:-3]", "s[5:5]", "'a,b,,c'.split(',')", "'  a  b  '.split()", "'a\\tb\\nc'.split()",
 "[1,2,3,4,5][::-2]", "[1,2,3,4,5][-2::-1]", "[1,2,3,4,5][4:1:-1]", "[1,2,3][10:]", "list(range(10))[::3]", "list(range(10))[-3::-3]",
 "b'hello'.find(b'l')", "b'a b'.split()", "b'abc'.replace(b'b', b'B')", "b'abc'.startswith(b'a')", "b'  x '.strip()", "b'abc'.upper()",
 "b'a,b'.partition(b',')", "b'xyz'.hex()", "bytes.fromhex('00ff10')", "b'abc'.decode()", "b'abc' + b'd'", "b'ab' * 2", "b'b' in b'abc'", "98 in b'abc'",
 "sorted({1:2, 3:4}.keys())", "sorted({1:2, 3:4}.values())", "len({1:2}.items())", "list(reversed([1,2,3]))", "list(reversed(range(3)))",
 "sorted({1, 2} | frozenset([3]))", "frozenset([1]) == {1}", "{1, 2} == frozenset([2, 1])", "sorted({x % 3 for x in range(10)})", "{1, 2}.issubset([1, 2, 3])",
 "sorted({1, 2}.union([5]))", "sorted({1, 2, 3}.intersection([2, 3, 4]))", "sorted({1, 2, 3}.difference({1}))", "sorted({1, 2}.symmetric_difference({2, 3}))",
 "[1,2,3].pop(-2)", "(lambda l: (l.insert(-1, 9), l))([1,2,3])[1]", "(lambda l: (l.insert(-10, 9), l))([1,2,3])[1]",
 "' '.join(['a', 'b']).center(9, '*')", "'%s-%s' % ('a', 'b')", "'{:*<7}'.format('ab')", "'x'.join('abc')", "'abc'.lstrip('ba')",
 "tuple(sorted({'b': 1, 'a': 2}))", "dict(sorted({'b': 1, 'a': 2}.items()))", "list(zip([1, 2], 'ab', (True, False)))", "list(enumerate('ab', 5))",
 "sum([1.5, 2.5])", "sum(range(5), 10)", "max('hello')", "min([3, 1], [2, 5])", "any([])", "all([])", "abs(-0.0)", "divmod(7, -2)",
 "chr(65) + chr(0x263A)", "ord('a')", "hex(0)", "oct(-8)", "bin(0)", "bool(None)", "list(map(int, '123'))", "list(filter(None, [0, 1, '', 'a']))",
]
for t in tests:
    try:
        r = eval(t)
    except Exception as e:
        r = type(e).__name__
    print(t, "=>", repr(r))
